// The private apps' covers, the quick blur and the focus blur over test doubles: what the window
// list says, who has the input focus and which app a process is decide the covers shown.

#include <Kavra/PrivacyController.hpp>

#include <TorvaCore/settings/Looks.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FakeAppearance.hpp"
#include "FakeDesktop.hpp"
#include "FakeIdleAlarm.hpp"
#include "FakeSleepInhibit.hpp"
#include "FakeWindowCovers.hpp"

namespace kavra::test {
namespace {

using namespace torva::test;
using torva::Rect;
using torva::WindowCover;
using Switch = torva::URLCommand::Switch;
using Kind = WindowCover::Kind;

// The `apps` table gives this process the chat's app, so Kavra's own windows would count as
// private if the controller did not leave out windows with its own pid.
constexpr std::int64_t ownPID = 4000;
constexpr const char* chat = "org.telegram.desktop";
constexpr const char* editor = "org.gnome.TextEditor";

/// A window as the X window list describes it: `vouched`, its pid is the server's own.
torva::PropertyValue window(std::int64_t number, std::int64_t pid, Rect bounds,
                            bool vouched = true) {
    // The entry carries `pid` whether or not it is vouched for. An unvouched window therefore
    // still claims a process, and only the missing `x11ClientPID` key tells the two apart.
    auto entry = windowEntry(number, pid, 0, bounds);
    if (vouched) {
        entry.emplace("x11ClientPID", pid);
    }
    return torva::PropertyValue{std::move(entry)};
}

// Builds the expected value for comparison with `covers.current()`. A field of `WindowCover` that
// is not set here keeps its default.
WindowCover cover(Kind kind, std::uint32_t window, Rect rect, torva::OverlayLook look) {
    WindowCover made;
    made.kind = kind;
    made.window = window;
    made.rect = rect;
    made.look = look;
    return made;
}

/// `window` with WM_CLASS `windowClass` (instance and class alike), as any client may set it.
torva::PropertyValue named(torva::PropertyValue entry, const std::string& windowClass) {
    // Works on a copy and erases the owner name first, because `emplace` leaves a key that is
    // already there untouched. With an empty class neither name key is added, which stands for a
    // window that tells no class.
    auto dictionary = *entry.dictionary();
    dictionary.erase("kCGWindowOwnerName");
    if (!windowClass.empty()) {
        dictionary.emplace("kCGWindowOwnerName", windowClass);
        dictionary.emplace("x11ClassInstance", windowClass);
    }
    return torva::PropertyValue{std::move(dictionary)};
}

// A desktop with the editor in front and the chat behind it, which the tests alter before or after
// `start()`. The controller is declared last so that it is destroyed first, while the doubles it
// works on still exist. Its callbacks hold `this`, so a world must stay where it is once started.
struct PrivacyWorld {
    torva::MainLoop loop;
    FakeWindowList windows;
    FakeDisplays displays;
    FakeWindowCovers covers;
    FakeAppearance appearance;
    FakeIdleAlarm idleAlarm;
    FakeSleepInhibit sleepInhibit;
    /// The app of each process; a process not here names none.
    std::map<std::int64_t, std::string> apps{{100, chat}, {200, editor}, {ownPID, chat}};
    /// The app a window's class names, for a process no unit names (the resolver's fallback).
    std::map<std::string, std::string, std::less<>> byClass{{"TelegramDesktop", chat}};
    // Read through a callback whenever the controller asks, so the answer is the value at that
    // moment and not the one at `start()`.
    bool locked = false;
    PrivacySettings settings{{}, torva::PrivateAppList{{chat}, true}, std::nullopt};
    std::unique_ptr<PrivacyController> controller;

    PrivacyWorld() {
        displays.answer = std::vector<torva::Monitor>{{Rect{0, 0, 1920, 1080}, true}};
        // The list runs from the front-most window to the rearmost: the editor's window 20 is
        // above the chat's window 10. The two overlap in none of their pixels, since one ends at x
        // = 500 where the other begins.
        windows.list = torva::PropertyValue::Array{
            window(20, 200, Rect{500, 100, 800, 600}),
            window(10, 100, Rect{100, 100, 400, 300}),
        };
        windows.focused = 20;
    }

    // Tests set the windows, the focus and `settings` before this call. Later changes go through
    // `windows.changed()`, `apply()` or the double concerned.
    PrivacyController& start() {
        controller = std::make_unique<PrivacyController>(
            PrivacyPorts{loop, windows, displays, covers, appearance, idleAlarm, sleepInhibit},
            [this](std::int64_t pid, std::string_view, std::string_view windowClass,
                   std::string_view) { return appOf(pid, windowClass); },
            ownPID, [this] { return locked; }, settings);
        return *controller;
    }

    /// As the resolver names apps: the process's unit first, else the window's class.
    std::optional<std::string> appOf(std::int64_t pid, std::string_view windowClass) const {
        // A pid of 0 skips the unit and asks the class alone, which the random test relies on.
        // Where both name an app the unit wins: pid 200 with class "TelegramDesktop" gives the
        // editor, pid 300 with that class gives the chat.
        if (const auto unit = apps.find(pid); pid > 0 && unit != apps.end()) {
            return unit->second;
        }
        // The map's transparent comparison, `std::less<>`, lets a `string_view` be looked up
        // without first making a string of it.
        const auto found = byClass.find(windowClass);
        return found == byClass.end() ? std::nullopt : std::optional{found->second};
    }

    /// The windows with a cover of `kind`.
    std::vector<std::uint32_t> covered(Kind kind = Kind::privateApp) const {
        // Keeps the order of the covers, so a test can check which one lies above another as well
        // as which windows are covered.
        std::vector<std::uint32_t> numbers;
        for (const WindowCover& cover : covers.current()) {
            if (cover.kind == kind) {
                numbers.push_back(cover.window);
            }
        }
        return numbers;
    }
};

TEST(PrivacyControllerTest, APrivateWindowIsCoveredUntilItsAppIsInFrontAndAgainAfter) {
    PrivacyWorld world;
    world.start();
    const auto look = torva::Looks::quickBlur({}, false, false);
    // Asserted, not just expected: the next check reads element 0, which an empty list does not
    // have.
    ASSERT_EQ(world.covers.current().size(), 1U);
    // The cover reaches one unit past the window on every side: 100 - 1 = 99 for the left and top
    // edges, 400 + 2 = 402 and 300 + 2 = 302 for the size.
    EXPECT_EQ(world.covers.current()[0], cover(Kind::privateApp, 10, Rect{99, 99, 402, 302}, look));

    // The chat takes the focus: its cover goes in the round that tells of it.
    world.windows.focused = 10;
    // Setting `focused` changes only what the double answers; this call tells the controller to
    // look again. The loop is not run in between, so the cover has to be gone when the call
    // returns.
    world.windows.changed();
    EXPECT_TRUE(world.covers.current().empty());

    world.windows.focused = 20;
    world.windows.changed();
    EXPECT_EQ(world.covered(), (std::vector<std::uint32_t>{10}));
}

TEST(PrivacyControllerTest, OnlyAListedAppThatTheServerVouchesForIsPrivate) {
    struct Case {
        std::string name;
        torva::PropertyValue::Array list;
        std::optional<std::uint32_t> focused;
        std::vector<std::uint32_t> covered;
    };
    // The windows share one frame, far above the smallest size that gets a cover, so neither place
    // nor size decides a case unless it gives its own rectangle.
    const Rect frame{0, 0, 300, 200};
    const std::vector<Case> cases{
        {"no window has the focus: the chat might be in front",
         {window(10, 100, frame)},
         std::nullopt,
         {10}},
        {"the focused window's owner is not the server's word",
         {window(10, 100, frame), window(11, 100, frame, false)},
         11,
         {10, 11}},
        {"a focused window the list does not hold", {window(10, 100, frame)}, 99, {10}},
        {"Kavra's own window in front",
         {window(40, ownPID, frame), window(10, 100, frame)},
         40,
         {10}},
        {"Kavra's own windows, whatever app they seem", {window(40, ownPID, frame)}, 20, {}},
        {"an app that is not listed", {window(20, 200, frame)}, std::nullopt, {}},
        {"a process whose app cannot be told", {window(30, 300, frame)}, std::nullopt, {}},
        // Any client can write `_NET_WM_PID`: a window claiming the chat's process is blurred like
        // the chat's, and its focus lifts no cover (above).
        {"a pid the server does not vouch for",
         {window(12, 100, frame, false), window(20, 200, frame)},
         12,
         {12}},
        {"a window too small to read", {window(10, 100, Rect{0, 0, 20, 20})}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // A fresh world for each case, so no cover or focus is carried over from the one before.
        PrivacyWorld world;
        world.windows.list = c.list;
        world.windows.focused = c.focused;
        world.start();
        EXPECT_EQ(world.covered(), c.covered) << c.name;
    }
}

TEST(PrivacyControllerTest, AnyNameOfAWindowMakesItPrivateOnlyTheServersPidLiftsTheCover) {
    struct Case {
        std::string name;
        torva::PropertyValue::Array list;
        std::optional<std::uint32_t> focused;
        std::vector<std::uint32_t> covered;
    };
    const Rect frame{0, 0, 300, 200};
    const std::string chatClass = "TelegramDesktop";
    // Pids 300, 500 and 600 have no unit, so their class alone can name an app, while pid 400 has
    // the terminal's unit and the chat's class at once. In the fourth case window 14 makes process
    // 600 private, and window 13 is covered with it. In the last, window 12 is itself in front and
    // so bare, but process 500 is not process 100, so window 10 stays covered.
    const std::vector<Case> cases{
        {"the chat started from a terminal runs in the terminal's unit",
         {window(20, 200, frame), named(window(10, 400, frame), chatClass)},
         20,
         {10}},
        {"a window the server cannot name, of the chat by its class",
         {window(20, 200, frame), named(window(11, 300, frame, false), chatClass)},
         20,
         {11}},
        {"the same with the focus: no owner the server vouches for is in front",
         {named(window(11, 300, frame, false), chatClass)},
         11,
         {11}},
        {"a process's windows are the chat's when one of them is",
         {window(13, 600, frame), named(window(14, 600, frame), chatClass)},
         std::nullopt,
         {13, 14}},
        {"a window claiming the chat's name is covered; its focus lifts no chat window",
         {named(window(12, 500, frame), chatClass), window(10, 100, frame)},
         12,
         {10}},
    };
    for (const auto& c : cases) {
        PrivacyWorld world;
        // Has to come before `start()`, which already resolves the apps of the listed windows.
        world.apps.emplace(400, "org.gnome.Terminal");
        world.windows.list = c.list;
        world.windows.focused = c.focused;
        world.start();
        EXPECT_EQ(world.covered(), c.covered) << c.name;
    }
}

// Compares the controller with a second, simpler statement of the rule, `expected()`, on 400 small
// desktops and four rounds of changes to each. A change to the rule has to be made in both places,
// or the two disagree here.
TEST(PrivacyControllerTest, TheCoversAreThoseAPlainReadingOfTheRuleGivesOnRandomDesktops) {
    // In this order: the chat, the editor, a process without a unit, the terminal, and Kavra
    // itself. Among the classes below, "xlogo" and the empty one name no app.
    const std::vector<std::int64_t> pids{100, 200, 300, 400, ownPID};
    const std::vector<std::string> classes{"TelegramDesktop", "Gedit", "xlogo", ""};
    const std::vector<std::string> ids{chat, editor, "org.gnome.Terminal"};
    for (unsigned seed = 0; seed < 400; ++seed) {
        // One generator per seed, so the seed in a failure message is enough to run that desktop
        // again. The standard does not fix how the distributions draw, so another standard library
        // may build other desktops from the same seed.
        std::mt19937 random{seed};
        // `values` must not be empty, as `size() - 1` would wrap round to a huge bound. The
        // element is returned by value, so a temporary vector may be passed in.
        const auto pick = [&random](const auto& values) {
            return values[std::uniform_int_distribution<std::size_t>{0, values.size() - 1}(random)];
        };
        const auto chance = [&random](double p) { return std::bernoulli_distribution{p}(random); };

        PrivacyWorld world;
        world.apps.emplace(400, "org.gnome.Terminal");
        world.byClass.emplace("Gedit", editor);
        std::vector<std::string> listed;
        for (const auto& id : ids) {
            if (chance(0.5)) {
                listed.push_back(id);
            }
        }
        // In about one run of ten the switch is off, and then nothing may be covered whatever the
        // list holds.
        world.settings.privateApps = torva::PrivateAppList{listed, chance(0.9)};

        // The facts about one window that the rule depends on. `describe()` turns them into a
        // window list for the controller, and `expected()` reads them directly.
        struct Plain {
            std::uint32_t number;
            std::int64_t pid;
            bool vouched;
            std::int64_t layer;
            Rect bounds;
            std::string windowClass;
        };
        std::vector<Plain> plain;
        // Rebuilds the whole list from `plain`. It has to run after each change to `plain` and
        // before the controller is started or told, or the two sides would judge different
        // desktops.
        const auto describe = [&] {
            torva::PropertyValue::Array list;
            for (const Plain& w : plain) {
                auto entry = windowEntry(w.number, w.pid, w.layer, w.bounds);
                if (w.vouched) {
                    entry.emplace("x11ClientPID", w.pid);
                }
                list.push_back(named(torva::PropertyValue{std::move(entry)}, w.windowClass));
            }
            world.windows.list = list;
        };
        // Goes over the windows twice. The front process and the private processes must be known
        // before any window is judged, since a window further down the list can make one above it
        // private.
        const auto expected = [&] {
            const auto& privateApps = world.settings.privateApps;
            const auto isPrivate = [&](const Plain& w) {
                // The window's own pid asks for the unit first; pid 0 asks for the class alone. A
                // window of pid 400 with class "TelegramDesktop" is thus private when either the
                // terminal or the chat is listed.
                for (const std::int64_t pid : {w.pid, std::int64_t{0}}) {
                    const auto app = world.appOf(pid, w.windowClass);
                    if (privateApps.enabled && app && privateApps.contains(*app)) {
                        return true;
                    }
                }
                return false;
            };
            std::optional<std::int64_t> front;
            std::set<std::int64_t> privateProcesses;
            for (const Plain& w : plain) {
                // `front` stays empty when nothing has the focus, when the focused number is not
                // in the list, and when the server does not vouch for the focused window's pid.
                if (w.vouched && world.windows.focused == w.number) {
                    front = w.pid;
                }
                // Only a vouched window makes its whole process private. Otherwise any client
                // could have another process's windows covered by claiming its pid.
                if (w.vouched && isPrivate(w)) {
                    privateProcesses.insert(w.pid);
                }
            }
            std::vector<std::uint32_t> covered;
            for (const Plain& w : plain) {
                // Layers 0 to 19 and sides of at least 24 count. The random windows of width 20 or
                // on layer 25 fall outside and must stay bare.
                const bool coverable = w.layer >= 0 && w.layer < 20 && w.bounds.width() >= 24 &&
                                       w.bounds.height() >= 24 && w.pid != ownPID;
                // The process test does not ask whether this window is vouched for: one that
                // merely claims a private process is covered too.
                const bool ofPrivateApp = isPrivate(w) || privateProcesses.contains(w.pid);
                // Being in front needs the server's word for this window as well, so one that only
                // claims the front process's pid keeps its cover.
                const bool inFront = w.vouched && front == w.pid;
                if (coverable && ofPrivateApp && !inFront) {
                    covered.push_back(w.number);
                }
            }
            return covered;
        };
        const auto focusSomewhere = [&] {
            // Windows are numbered from 10 to at most 16, so 99 stands for a focused window that
            // the list does not hold.
            std::vector<std::optional<std::uint32_t>> choices{std::nullopt, 99};
            for (const Plain& w : plain) {
                choices.emplace_back(w.number);
            }
            world.windows.focused = pick(choices);
        };

        // Zero is included, so empty desktops are tried as well.
        const auto count = std::uniform_int_distribution<std::uint32_t>{0, 7}(random);
        for (std::uint32_t i = 0; i < count; ++i) {
            const double side = chance(0.15) ? 20 : 300;
            // Braced initialisers are evaluated from left to right, so the random draws come in a
            // fixed order. Three of the five layer entries are 0, which keeps most windows
            // coverable.
            plain.push_back(Plain{10 + i, pick(pids), chance(0.7),
                                  pick(std::vector<std::int64_t>{0, 0, 0, 3, 25}),
                                  Rect{10.0 * i, 0, side, 200}, pick(classes)});
        }
        describe();
        focusSomewhere();
        world.start();
        ASSERT_EQ(world.covered(), expected()) << "seed " << seed;

        // Rounds of changes: the focus moves, windows are renamed, raised, closed.
        for (int round = 0; round < 4; ++round) {
            // Picks a pointer, not a copy of the window, so the new class lands in `plain` itself.
            // With a single window both pointers are the same.
            if (!plain.empty() && chance(0.5)) {
                pick(std::vector<Plain*>{&plain.front(), &plain.back()})->windowClass =
                    pick(classes);
            }
            // Sends the front-most window to the back, so the second one comes to the front.
            if (plain.size() > 1 && chance(0.3)) {
                std::rotate(plain.begin(), plain.begin() + 1, plain.end());
            }
            if (!plain.empty() && chance(0.2)) {
                plain.pop_back();
            }
            describe();
            // Drawn after the window changes, so the choices hold the numbers of the windows still
            // there.
            focusSomewhere();
            world.windows.changed();
            ASSERT_EQ(world.covered(), expected()) << "seed " << seed << ", round " << round;
        }
    }
}

TEST(PrivacyControllerTest, TheSwitchAndTheListDecideWhetherAnythingIsCovered) {
    PrivacyWorld world;
    auto& controller = world.start();
    // A copy of the controller's settings: editing it has no effect until it is handed to
    // `apply()`, which renews the covers without any news from the window list.
    auto settings = controller.settings();
    settings.privateApps.enabled = false;
    controller.apply(settings);
    EXPECT_TRUE(world.covers.current().empty());

    settings.privateApps.enabled = true;
    controller.apply(settings);
    EXPECT_EQ(world.covered(), (std::vector<std::uint32_t>{10}));

    // The editor put on the list too: both covered but the one in front.
    settings.privateApps.toggle(editor);
    controller.apply(settings);
    // With no focus no app is known to be in front, so neither listed app is spared.
    world.windows.focused = std::nullopt;
    world.windows.changed();
    EXPECT_EQ(world.covered(), (std::vector<std::uint32_t>{20, 10})) << "front-most first";
}

TEST(PrivacyControllerTest, CoversShownLastStayWhileTheWindowListCannotBeHad) {
    PrivacyWorld world;
    world.start();
    const auto before = world.covers.current();
    ASSERT_EQ(before.size(), 1U);
    // No list at all differs from an empty list, which would mean there are no windows to cover.
    // The focus moves to the chat in the same step, which would lift its cover if the list could
    // be read, so unchanged covers show that the round was left alone.
    world.windows.list = std::nullopt;
    world.windows.focused = 10;
    world.windows.changed();
    EXPECT_EQ(world.covers.current(), before);
}

TEST(PrivacyControllerTest, TheQuickBlurCoversEveryDisplayAboveEverythingUntilSwitchedOff) {
    PrivacyWorld world;
    // The second display stands to the right and begins 200 above the first, so the area around
    // both starts at a negative y.
    world.displays.answer = std::vector<torva::Monitor>{{Rect{0, 0, 1920, 1080}, true},
                                                        {Rect{1920, -200, 1280, 1024}, false}};
    world.appearance.appearance = torva::Appearance{true, true};
    auto& controller = world.start();
    controller.quickBlur(Switch::toggle);
    ASSERT_TRUE(controller.quickBlurOn());
    ASSERT_EQ(world.covers.current().size(), 2U);
    // One cover spans both displays: 1920 + 1280 = 3200 wide, and from -200 down to 1080, the
    // lower of the bottoms 1080 and 824, so 1280 high. It belongs to no window, hence the number
    // 0.
    EXPECT_EQ(world.covers.current()[0], cover(Kind::quickBlur, 0, Rect{0, -200, 3200, 1280},
                                               torva::Looks::quickBlur({}, true, true)));
    EXPECT_EQ(world.covers.current()[1].kind, Kind::privateApp)
        << "the private covers stay beneath";

    controller.quickBlur(Switch::on);
    EXPECT_EQ(world.covered(Kind::quickBlur).size(), 1U) << "on twice is one blur";
    controller.quickBlur(Switch::toggle);
    EXPECT_TRUE(world.covered(Kind::quickBlur).empty());
    // Switching off what the toggle has already switched off must leave it off, not turn it back
    // on.
    controller.quickBlur(Switch::off);
    EXPECT_FALSE(controller.quickBlurOn());
}

TEST(PrivacyControllerTest, TheIdleTimePutsUpTheQuickBlurUnlessKeptAwakeOrLocked) {
    struct Case {
        std::string name;
        bool keptAwake;
        bool locked;
        bool blurs;
    };
    const std::vector<Case> cases{
        {"idle", false, false, true},
        {"a video keeps the session awake", true, false, false},
        {"the lock is in force", false, true, false},
    };
    for (const auto& c : cases) {
        PrivacyWorld world;
        // Given in seconds and watched in milliseconds: 90.5 becomes 90'500, so the half second is
        // not lost.
        world.settings.idleBlurAfter = 90.5;
        world.sleepInhibit.idle = c.keptAwake;
        world.locked = c.locked;
        auto& controller = world.start();
        // The watch is set in all three cases. Being kept awake or locked is weighed when the
        // alarm goes off, not when the watch begins.
        EXPECT_EQ(world.idleAlarm.watched,
                  (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{90'500}}));
        world.idleAlarm.idle();
        EXPECT_EQ(controller.quickBlurOn(), c.blurs) << c.name;
        EXPECT_EQ(world.covered(Kind::quickBlur).size(), c.blurs ? 1U : 0U) << c.name;
    }
    // 1e99 seconds is far more than a 64-bit count of milliseconds can hold, so it has to be
    // treated like no time at all before any conversion.
    for (const std::optional<double> off : {std::optional<double>{}, std::optional{1e99}}) {
        PrivacyWorld world;
        world.settings.idleBlurAfter = off;
        world.start();
        EXPECT_EQ(world.idleAlarm.liveWatches(), 0U) << "a time that never comes watches nothing";
    }
}

TEST(PrivacyControllerTest, TheFocusBlurFollowsTheFrontWindow) {
    PrivacyWorld world;
    // With the private covers out of the way, the whole list of covers can be compared with the
    // single focus blur.
    world.settings.privateApps.enabled = false;
    auto& controller = world.start();
    controller.focusBlur(Switch::on);
    const auto look = torva::Looks::focusBlur({}, false, false);
    // The blur fills the display, and its `window` is the front window it goes beneath, not one
    // that it hides.
    EXPECT_EQ(world.covers.current(),
              (std::vector<WindowCover>{cover(Kind::focusBlur, 20, Rect{0, 0, 1920, 1080}, look)}));

    // The other window raised and focused: the blur goes beneath it.
    world.windows.list = torva::PropertyValue::Array{
        window(10, 100, Rect{100, 100, 400, 300}),
        window(20, 200, Rect{500, 100, 800, 600}),
    };
    world.windows.focused = 10;
    world.windows.changed();
    EXPECT_EQ(world.covered(Kind::focusBlur), (std::vector<std::uint32_t>{10}));

    controller.focusBlur(Switch::toggle);
    EXPECT_TRUE(world.covers.current().empty());
}

TEST(PrivacyControllerTest, TheFocusBlurSitsBetweenTheCoversOfWindowsInFrontAndBehind) {
    PrivacyWorld world;
    // Puts the editor on the list beside the chat. Process 300 has no app, so window 30 between
    // them gets no private cover.
    world.settings.privateApps.toggle(editor);
    world.windows.list = torva::PropertyValue::Array{
        window(20, 200, Rect{500, 100, 800, 600}),
        window(30, 300, Rect{0, 0, 600, 400}),
        window(10, 100, Rect{100, 100, 400, 300}),
    };
    world.windows.focused = 30;
    auto& controller = world.start();
    controller.focusBlur(Switch::on);
    std::vector<std::pair<Kind, std::uint32_t>> order;
    for (const WindowCover& cover : world.covers.current()) {
        order.emplace_back(cover.kind, cover.window);
    }
    // Read from the top down: window 20 lies above the focused window and keeps its cover over the
    // blur, while window 10 lies behind and its cover comes after it.
    EXPECT_EQ(order, (std::vector<std::pair<Kind, std::uint32_t>>{
                         {Kind::privateApp, 20}, {Kind::focusBlur, 30}, {Kind::privateApp, 10}}));
}

TEST(PrivacyControllerTest, ANewAppearanceAndNewIntensitiesGiveNewLooks) {
    PrivacyWorld world;
    auto& controller = world.start();
    controller.quickBlur(Switch::on);
    // The double passes the news on by itself, so the covers already shown are renewed without a
    // change in the windows.
    world.appearance.set(torva::Appearance{true, false});
    for (const WindowCover& cover : world.covers.current()) {
        // The flags come in the opposite order here: `Appearance{true, false}` goes with
        // `quickBlur({}, false, true)`. The private cover is checked too, as it shares the quick
        // blur's look.
        EXPECT_EQ(cover.look, torva::Looks::quickBlur({}, false, true));
    }
    auto settings = controller.settings();
    settings.preferences.quickBlurIntensity = 48;
    controller.apply(settings);
    ASSERT_FALSE(world.covers.current().empty());
    EXPECT_EQ(world.covers.current()[0].look.radius, 48);
}

TEST(PrivacyControllerTest, TheCoversGoWithTheController) {
    PrivacyWorld world;
    world.start();
    ASSERT_FALSE(world.covers.current().empty());
    // Destroys the controller while the doubles live on, so that what it leaves behind can be
    // read. A sink still set would call into a destroyed object at the next change of the windows.
    world.controller.reset();
    EXPECT_TRUE(world.covers.current().empty());
    EXPECT_FALSE(world.windows.sink) << "the list's sink is taken back";
}

}  // namespace
}  // namespace kavra::test
