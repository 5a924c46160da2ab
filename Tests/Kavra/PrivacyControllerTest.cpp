// The private apps' covers, the quick blur and the focus blur over test doubles: what the window
// list says, who has the input focus and which app a process is decide the covers shown.

#include <Kavra/PrivacyController.hpp>

#include <TorvaCore/settings/Looks.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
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

constexpr std::int64_t ownPID = 4000;
constexpr const char* chat = "org.telegram.desktop";
constexpr const char* editor = "org.gnome.TextEditor";

/// A window as the X window list describes it: `vouched`, its pid is the server's own.
torva::PropertyValue window(std::int64_t number, std::int64_t pid, Rect bounds,
                            bool vouched = true) {
    auto entry = windowEntry(number, pid, 0, bounds);
    if (vouched) {
        entry.emplace("x11ClientPID", pid);
    }
    return torva::PropertyValue{std::move(entry)};
}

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
    bool locked = false;
    PrivacySettings settings{{}, torva::PrivateAppList{{chat}, true}, std::nullopt};
    std::unique_ptr<PrivacyController> controller;

    PrivacyWorld() {
        displays.answer = std::vector<torva::Monitor>{{Rect{0, 0, 1920, 1080}, true}};
        windows.list = torva::PropertyValue::Array{
            window(20, 200, Rect{500, 100, 800, 600}),
            window(10, 100, Rect{100, 100, 400, 300}),
        };
        windows.focused = 20;
    }

    PrivacyController& start() {
        controller = std::make_unique<PrivacyController>(
            PrivacyPorts{loop, windows, displays, covers, appearance, idleAlarm, sleepInhibit},
            [this](std::int64_t pid, std::string_view, std::string_view,
                   std::string_view) -> std::optional<std::string> {
                const auto found = apps.find(pid);
                return found == apps.end() ? std::nullopt : std::optional{found->second};
            },
            ownPID, [this] { return locked; }, settings);
        return *controller;
    }

    /// The windows with a cover of `kind`.
    std::vector<std::uint32_t> covered(Kind kind = Kind::privateApp) const {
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
    ASSERT_EQ(world.covers.current().size(), 1U);
    EXPECT_EQ(world.covers.current()[0],
              (WindowCover{Kind::privateApp, 10, Rect{99, 99, 402, 302}, look, {}, {}}));

    // The chat takes the focus: its cover goes in the round that tells of it.
    world.windows.focused = 10;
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
        // Any client can write `_NET_WM_PID`: a window claiming the chat's process is no chat.
        {"a pid the server does not vouch for", {window(12, 100, frame, false)}, std::nullopt, {}},
        {"a window too small to read", {window(10, 100, Rect{0, 0, 20, 20})}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        PrivacyWorld world;
        world.windows.list = c.list;
        world.windows.focused = c.focused;
        world.start();
        EXPECT_EQ(world.covered(), c.covered) << c.name;
    }
}

TEST(PrivacyControllerTest, TheSwitchAndTheListDecideWhetherAnythingIsCovered) {
    PrivacyWorld world;
    auto& controller = world.start();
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
    world.windows.focused = std::nullopt;
    world.windows.changed();
    EXPECT_EQ(world.covered(), (std::vector<std::uint32_t>{20, 10})) << "front-most first";
}

TEST(PrivacyControllerTest, CoversShownLastStayWhileTheWindowListCannotBeHad) {
    PrivacyWorld world;
    world.start();
    const auto before = world.covers.current();
    ASSERT_EQ(before.size(), 1U);
    world.windows.list = std::nullopt;
    world.windows.focused = 10;
    world.windows.changed();
    EXPECT_EQ(world.covers.current(), before);
}

TEST(PrivacyControllerTest, TheQuickBlurCoversEveryDisplayAboveEverythingUntilSwitchedOff) {
    PrivacyWorld world;
    world.displays.answer = std::vector<torva::Monitor>{{Rect{0, 0, 1920, 1080}, true},
                                                        {Rect{1920, -200, 1280, 1024}, false}};
    world.appearance.appearance = torva::Appearance{true, true};
    auto& controller = world.start();
    controller.quickBlur(Switch::toggle);
    ASSERT_TRUE(controller.quickBlurOn());
    ASSERT_EQ(world.covers.current().size(), 2U);
    EXPECT_EQ(world.covers.current()[0], (WindowCover{Kind::quickBlur,
                                                0,
                                                Rect{0, -200, 3200, 1280},
                                                torva::Looks::quickBlur({}, true, true),
                                                {},
                                                {}}));
    EXPECT_EQ(world.covers.current()[1].kind, Kind::privateApp) << "the private covers stay beneath";

    controller.quickBlur(Switch::on);
    EXPECT_EQ(world.covered(Kind::quickBlur).size(), 1U) << "on twice is one blur";
    controller.quickBlur(Switch::toggle);
    EXPECT_TRUE(world.covered(Kind::quickBlur).empty());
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
        world.settings.idleBlurAfter = 90.5;
        world.sleepInhibit.idle = c.keptAwake;
        world.locked = c.locked;
        auto& controller = world.start();
        EXPECT_EQ(world.idleAlarm.watched,
                  (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{90'500}}));
        world.idleAlarm.idle();
        EXPECT_EQ(controller.quickBlurOn(), c.blurs) << c.name;
        EXPECT_EQ(world.covered(Kind::quickBlur).size(), c.blurs ? 1U : 0U) << c.name;
    }
    for (const std::optional<double> off : {std::optional<double>{}, std::optional{1e99}}) {
        PrivacyWorld world;
        world.settings.idleBlurAfter = off;
        world.start();
        EXPECT_EQ(world.idleAlarm.liveWatches(), 0U) << "a time that never comes watches nothing";
    }
}

TEST(PrivacyControllerTest, TheFocusBlurFollowsTheFrontWindow) {
    PrivacyWorld world;
    world.settings.privateApps.enabled = false;
    auto& controller = world.start();
    controller.focusBlur(Switch::on);
    const auto look = torva::Looks::focusBlur({}, false, false);
    EXPECT_EQ(
        world.covers.current(),
        (std::vector<WindowCover>{{Kind::focusBlur, 20, Rect{0, 0, 1920, 1080}, look, {}, {}}}));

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
    EXPECT_EQ(order, (std::vector<std::pair<Kind, std::uint32_t>>{
                         {Kind::privateApp, 20}, {Kind::focusBlur, 30}, {Kind::privateApp, 10}}));
}

TEST(PrivacyControllerTest, ANewAppearanceAndNewIntensitiesGiveNewLooks) {
    PrivacyWorld world;
    auto& controller = world.start();
    controller.quickBlur(Switch::on);
    world.appearance.set(torva::Appearance{true, false});
    for (const WindowCover& cover : world.covers.current()) {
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
    world.controller.reset();
    EXPECT_TRUE(world.covers.current().empty());
    EXPECT_FALSE(world.windows.sink) << "the list's sink is taken back";
}

}  // namespace
}  // namespace kavra::test
