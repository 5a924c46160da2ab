// Single-app locks over test doubles: the shortcut locks the app in front (by the pid the X
// server vouches for, by app id), every window of it is covered, the focus is kept off it, and a
// prompt on its cover takes the keyboard only while open and unlocks it with the password.

#include <Kavra/AppLockController.hpp>

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/lock/AttemptLog.hpp>
#include <TorvaCore/settings/Looks.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeDesktop.hpp"
#include "FakeWindowCovers.hpp"
#include "LockWorld.hpp"

namespace kavra::test {
namespace {

using torva::Rect;
using torva::WindowCover;
using torva::WindowCoverInput;
using Kind = WindowCover::Kind;
using PhaseKind = torva::AppUnlockMachine::Phase::Kind;

constexpr std::int64_t ownPID = 4000;
constexpr const char* mail = "org.gnome.Evolution";
constexpr const char* editor = "org.gnome.TextEditor";
constexpr const char* panel = "xfce4-panel";

/// A window as the X window list describes it: `vouched`, its pid is the server's own.
torva::PropertyValue window(std::int64_t number, std::int64_t pid, Rect bounds, bool vouched = true,
                            std::int64_t layer = 0) {
    auto entry = windowEntry(number, pid, layer, bounds);
    if (vouched) {
        entry.emplace("x11ClientPID", pid);
    }
    return torva::PropertyValue{std::move(entry)};
}

struct AppLockWorld : LockWorld {
    FakeWindowList windows;
    FakeWindowCovers covers;
    /// The app of each process; a process not here names none. 101 is mail's second process.
    std::map<std::int64_t, std::string> apps{
        {100, mail}, {101, mail}, {200, editor}, {300, panel}, {ownPID, mail}};
    std::vector<std::vector<std::string>> kept;
    bool screenLocked = false;
    std::unique_ptr<AppLockController> controller;

    AppLockWorld() {
        windows.list = torva::PropertyValue::Array{
            window(10, 100, Rect{100, 100, 400, 300}),
            window(20, 200, Rect{500, 100, 800, 600}),
            window(11, 101, Rect{0, 500, 300, 300}),
            window(30, 300, Rect{0, 1040, 1920, 40}, true, 20),
        };
        windows.focused = 10;
    }

    AppLockController& start(const std::vector<std::string>& locked = {}) {
        AppLockOptions options;
        options.appIdOf = [this](std::int64_t pid, std::string_view, std::string_view,
                                 std::string_view) -> std::optional<std::string> {
            const auto found = apps.find(pid);
            return found == apps.end() ? std::nullopt : std::optional{found->second};
        };
        options.faceOf = [](const std::string& id) {
            return id == mail ? AppFace{"Evolution", "/usr/share/icons/evolution.png"} : AppFace{};
        };
        options.ownPID = ownPID;
        options.screenLocked = [this] { return screenLocked; };
        options.clock = clock();
        options.attemptLog = files.attemptLog;
        options.keep = [this](const std::vector<std::string>& ids) { kept.push_back(ids); };
        AppLockSettings s;
        s.backoff = torva::Backoff{2, {30}};
        controller = std::make_unique<AppLockController>(
            AppLockPorts{loop, windows, covers, passwordCheck, notifications, appearance},
            std::move(options), s, locked);
        return *controller;
    }

    std::vector<std::uint32_t> covered(Kind kind = Kind::appLock) const {
        std::vector<std::uint32_t> numbers;
        for (const WindowCover& cover : covers.current()) {
            if (cover.kind == kind) {
                numbers.push_back(cover.window);
            }
        }
        return numbers;
    }

    /// Opens the prompt over `window` with a click and types `password` and Return.
    void submit(std::uint32_t window, const std::string& password) {
        if (controller->promptWindow() != window) {
            covers.click(window);
        }
        covers.type(password);
        covers.key(WindowCoverInput::Kind::submit);
    }
};

TEST(AppLockControllerTest, TheShortcutLocksTheFrontAppAndEveryWindowOfItsProcesses) {
    AppLockWorld world;
    auto& locks = world.start();
    EXPECT_TRUE(world.covers.current().empty());

    locks.shortcut();
    EXPECT_EQ(locks.lockedApps(), (std::set<std::string>{mail}));
    // Both processes of the app, its windows front-most first; the editor stays sharp.
    EXPECT_EQ(world.covered(), (std::vector<std::uint32_t>{10, 11}));
    const auto cover = world.covers.lockCover(10);
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->rect, (Rect{99, 99, 402, 302}));
    EXPECT_EQ(cover->label, "Evolution");
    EXPECT_EQ(cover->iconPath, "/usr/share/icons/evolution.png");
    EXPECT_EQ(cover->look, torva::Looks::lock({}, false, false));
    EXPECT_FALSE(cover->prompt.open);
    EXPECT_EQ(world.kept, (std::vector<std::vector<std::string>>{{mail}}));
    EXPECT_FALSE(world.covers.grabbed);

    // A window the app maps later is covered in the round that tells of it.
    auto list = *world.windows.list;
    list.insert(list.begin(), window(12, 101, Rect{50, 50, 200, 200}));
    world.windows.list = list;
    world.windows.changed();
    EXPECT_EQ(world.covered(), (std::vector<std::uint32_t>{12, 10, 11}));
}

TEST(AppLockControllerTest, TheShortcutLeavesAloneWhatMayNotBeLocked) {
    struct Case {
        std::string name;
        torva::PropertyValue::Array list;
        std::optional<std::uint32_t> focused;
    };
    const Rect frame{0, 0, 300, 200};
    const std::vector<Case> cases{
        {"no window has the focus", {window(10, 100, frame)}, std::nullopt},
        {"the focused window's owner is not the server's word",
         {window(10, 100, frame, false)},
         10},
        {"Kavra's own window", {window(40, ownPID, frame)}, 40},
        {"a panel", {window(30, 300, frame, true, 20)}, 30},
        // A panel's settings dialog is a normal window of a process that shows a dock.
        {"a normal window of the panel's process",
         {window(31, 300, frame), window(30, 300, frame, true, 20)},
         31},
        {"a process whose app cannot be told", {window(50, 500, frame)}, 50},
        {"a focused window the list does not hold", {window(10, 100, frame)}, 99},
    };
    for (const auto& c : cases) {
        AppLockWorld world;
        world.windows.list = c.list;
        world.windows.focused = c.focused;
        auto& locks = world.start();
        locks.shortcut();
        EXPECT_TRUE(locks.lockedApps().empty()) << c.name;
        EXPECT_TRUE(world.covers.current().empty()) << c.name;
        EXPECT_TRUE(world.kept.empty()) << c.name;
    }
}

TEST(AppLockControllerTest, TheFocusIsKeptOffALockedApp) {
    AppLockWorld world;
    auto& locks = world.start();
    locks.shortcut();
    // Locked while in front: the focus goes onto its cover at once.
    EXPECT_EQ(world.covers.focusTakenFrom, (std::vector<std::uint32_t>{10}));

    // The window manager gives it to the editor, then to the app's other window.
    world.windows.focused = 20;
    world.windows.changed();
    EXPECT_EQ(world.covers.focusTakenFrom, (std::vector<std::uint32_t>{10}));
    world.windows.focused = 11;
    world.windows.changed();
    EXPECT_EQ(world.covers.focusTakenFrom, (std::vector<std::uint32_t>{10, 11}));
}

TEST(AppLockControllerTest, TheFocusIsKeptOffALockedAppsWindowsWithoutACover) {
    struct Case {
        std::string name;
        torva::PropertyValue window;
    };
    const std::vector<Case> cases{
        {"too small to cover", window(12, 100, Rect{0, 0, 20, 20})},
        {"on a layer above the covered ones", window(12, 101, Rect{0, 0, 300, 300}, true, 25)},
    };
    for (const Case& c : cases) {
        AppLockWorld world;
        auto& locks = world.start();
        locks.shortcut();
        ASSERT_EQ(locks.lockedApps(), (std::set<std::string>{mail})) << c.name;
        // The locked app shows that window and gives it the focus: the focus goes off it, as
        // off the app's covered windows.
        world.windows.list->push_back(c.window);
        world.windows.focused = 12;
        world.windows.changed();
        EXPECT_EQ(world.covered(), (std::vector<std::uint32_t>{10, 11})) << c.name;
        EXPECT_EQ(world.covers.focusTakenFrom, (std::vector<std::uint32_t>{10, 12})) << c.name;
    }
}

TEST(AppLockControllerTest, APromptTakesTheKeyboardAndTheRightPasswordUnlocks) {
    AppLockWorld world;
    auto& locks = world.start();
    locks.shortcut();

    // Keys reach nothing while no prompt is open.
    world.covers.type("early");
    EXPECT_TRUE(world.passwordCheck.checkedLengths.empty());

    world.covers.click(11);
    EXPECT_EQ(locks.promptWindow(), 11U);
    EXPECT_EQ(world.covers.grabbed, 11U);
    ASSERT_TRUE(world.covers.lockCover(11));
    EXPECT_TRUE(world.covers.lockCover(11)->prompt.open);
    EXPECT_FALSE(world.covers.lockCover(10)->prompt.open);

    world.covers.type("hunter2");
    EXPECT_EQ(world.covers.lockCover(11)->prompt.typedCharacters, 7U);
    world.covers.key(WindowCoverInput::Kind::erase);
    world.covers.type("2");
    world.covers.key(WindowCoverInput::Kind::submit);
    EXPECT_EQ(world.passwordCheck.checkedLengths, (std::vector<std::size_t>{7}));
    EXPECT_TRUE(world.covers.lockCover(11)->prompt.checking);
    EXPECT_EQ(world.covers.lockCover(11)->prompt.typedCharacters, 0U);

    world.passwordCheck.accept();
    EXPECT_TRUE(locks.lockedApps().empty());
    EXPECT_TRUE(world.covers.current().empty());
    EXPECT_FALSE(world.covers.grabbed);
    EXPECT_EQ(world.covers.releases, 1);
    EXPECT_EQ(world.kept.back(), std::vector<std::string>{});
    // No failure: nothing to tell.
    EXPECT_TRUE(world.notifications.shown.empty());
}

TEST(AppLockControllerTest, AWrongPasswordCostsTheBackoffAndIsLogged) {
    AppLockWorld world;
    auto& locks = world.start();
    locks.shortcut();

    // One free attempt, then 30 s.
    world.submit(10, "wrong");
    world.passwordCheck.reject();
    EXPECT_EQ(world.covers.lockCover(10)->prompt.notice, LockController::wrongPasswordText);
    EXPECT_EQ(locks.machine(mail)->phase().kind(), PhaseKind::ready);
    world.submit(10, "wrong again");
    world.passwordCheck.reject();
    EXPECT_EQ(locks.machine(mail)->phase().kind(), PhaseKind::cooldown);
    EXPECT_FALSE(world.covers.lockCover(10)->prompt.countdown.empty());
    EXPECT_EQ(torva::AttemptLog::load(world.files.attemptLog).since(world.date).size(), 2U);

    // Keys wait for the countdown.
    world.submit(10, "third");
    EXPECT_EQ(world.passwordCheck.checkedLengths.size(), 2U);
    world.seconds += 31;
    locks.tick();
    EXPECT_EQ(locks.machine(mail)->phase().kind(), PhaseKind::ready);
    EXPECT_TRUE(world.covers.lockCover(10)->prompt.countdown.empty());

    world.submit(10, "right");
    world.passwordCheck.accept();
    EXPECT_TRUE(locks.lockedApps().empty());
    ASSERT_EQ(world.notifications.shown.size(), 1U);
}

TEST(AppLockControllerTest, EscapeClosesThePromptAndLetsTheKeyboardGo) {
    struct Case {
        std::string name;
        bool checking;
    };
    for (const Case& c : {Case{"while typing", false}, Case{"while checking", true}}) {
        AppLockWorld world;
        auto& locks = world.start();
        locks.shortcut();
        world.covers.click(10);
        world.covers.type("half");
        if (c.checking) {
            world.covers.key(WindowCoverInput::Kind::submit);
            ASSERT_TRUE(world.passwordCheck.busy()) << c.name;
        }
        world.covers.key(WindowCoverInput::Kind::cancel);
        EXPECT_FALSE(locks.promptWindow()) << c.name;
        EXPECT_FALSE(world.covers.grabbed) << c.name;
        EXPECT_FALSE(world.passwordCheck.busy()) << c.name;
        EXPECT_FALSE(world.covers.lockCover(10)->prompt.open) << c.name;
        EXPECT_EQ(locks.lockedApps(), (std::set<std::string>{mail})) << c.name;
        // An abandoned check is no failure, and the next prompt starts empty.
        EXPECT_EQ(locks.machine(mail)->failures(), 0) << c.name;
        world.covers.click(10);
        EXPECT_EQ(world.covers.lockCover(10)->prompt.typedCharacters, 0U) << c.name;
        EXPECT_EQ(locks.machine(mail)->phase().kind(), PhaseKind::ready) << c.name;
    }
}

TEST(AppLockControllerTest, AGrabTheServerRefusesShowsWhyAndTakesNoKeys) {
    AppLockWorld world;
    auto& locks = world.start();
    locks.shortcut();
    world.covers.grantGrabs = false;
    world.covers.click(10);
    EXPECT_EQ(locks.promptWindow(), 10U);
    EXPECT_FALSE(locks.holdsKeyboard());
    EXPECT_EQ(world.covers.lockCover(10)->prompt.notice, AppLockController::noKeyboardText);

    // A second click tries again.
    world.covers.grantGrabs = true;
    world.covers.click(10);
    EXPECT_TRUE(locks.holdsKeyboard());
    EXPECT_TRUE(world.covers.lockCover(10)->prompt.notice.empty());
    EXPECT_EQ(world.covers.grabsAsked, (std::vector<std::uint32_t>{10, 10}));
}

TEST(AppLockControllerTest, AGrabTheServerEndedIsTakenAgainAtTheNextClick) {
    AppLockWorld world;
    auto& locks = world.start();
    locks.shortcut();
    world.covers.click(10);
    world.covers.type("pa");
    ASSERT_EQ(world.covers.grabbed, 10U);

    // Another client destroyed the cover: the server ended the grab with its window, and a new
    // cover took its place. The prompt stays open; keys reach no one until it is clicked.
    world.covers.grabbed.reset();
    world.covers.type("x");
    world.covers.click(10);
    EXPECT_EQ(world.covers.grabbed, 10U);
    EXPECT_EQ(world.covers.grabsAsked, (std::vector<std::uint32_t>{10, 10}));
    world.covers.type("ss");
    EXPECT_EQ(world.covers.lockCover(10)->prompt.typedCharacters, 4U);
    world.covers.key(WindowCoverInput::Kind::cancel);
    EXPECT_FALSE(locks.promptWindow());
    EXPECT_FALSE(world.covers.grabbed);
}

TEST(AppLockControllerTest, TheShortcutOverALockedAppOpensItsPrompt) {
    AppLockWorld world;
    auto& locks = world.start();
    locks.shortcut();
    // The focus went onto the cover: the window list names no window now.
    world.windows.focused = std::nullopt;
    world.windows.changed();
    locks.shortcut();
    EXPECT_EQ(locks.promptWindow(), 10U);
    EXPECT_EQ(world.covers.grabbed, 10U);
    EXPECT_EQ(locks.lockedApps(), (std::set<std::string>{mail}));
}

TEST(AppLockControllerTest, TheWholeScreenLockClosesThePromptAndLeavesTheAppLocked) {
    AppLockWorld world;
    auto& locks = world.start();
    locks.shortcut();
    world.covers.click(10);
    ASSERT_TRUE(world.covers.grabbed);

    locks.screenLocking();
    world.screenLocked = true;
    EXPECT_FALSE(world.covers.grabbed);
    EXPECT_FALSE(locks.promptWindow());
    // No prompt opens beneath the lock.
    world.covers.click(10);
    locks.shortcut();
    EXPECT_FALSE(locks.promptWindow());

    // Unlocked: the app is still locked, its covers still up.
    world.screenLocked = false;
    world.windows.changed();
    EXPECT_EQ(locks.lockedApps(), (std::set<std::string>{mail}));
    EXPECT_EQ(world.covered(), (std::vector<std::uint32_t>{10, 11}));
}

TEST(AppLockControllerTest, AppsLockedByAnEarlierRunAreCoveredAtOnce) {
    AppLockWorld world;
    // Kavra's own id never locks, whatever the settings hold.
    auto& locks = world.start({mail, std::string{torva::Brand::bundleIdentifier}});
    EXPECT_EQ(locks.lockedApps(), (std::set<std::string>{mail}));
    EXPECT_EQ(world.covered(), (std::vector<std::uint32_t>{10, 11}));
    EXPECT_EQ(world.covers.showCount(), 1U);
}

TEST(AppLockControllerTest, PrivateCoversGoOutWithTheLocksInOneShow) {
    AppLockWorld world;
    auto& locks = world.start({mail});
    const auto before = world.covers.showCount();
    // What the private apps' controller shows: the editor, and mail's window too.
    WindowCover editorCover;
    editorCover.window = 20;
    editorCover.rect = Rect{499, 99, 802, 602};
    WindowCover mailCover = editorCover;
    mailCover.window = 10;
    mailCover.rect = Rect{99, 99, 402, 302};
    locks.privacyCovers().show({editorCover, mailCover});
    EXPECT_EQ(world.covers.showCount(), before + 1);
    EXPECT_EQ(world.covered(), (std::vector<std::uint32_t>{10, 11}));
    // A locked window has the lock's cover only.
    EXPECT_EQ(world.covered(Kind::privateApp), (std::vector<std::uint32_t>{20}));

    // A round of changes is one show, however many plans it makes.
    int heard = 0;
    locks.privacyWindowList().setChangeSink([&] {
        ++heard;
        locks.privacyCovers().show({editorCover});
    });
    world.windows.list->erase(world.windows.list->begin() + 2);
    const auto during = world.covers.showCount();
    world.windows.changed();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(world.covers.showCount(), during + 1);
    EXPECT_EQ(world.covered(), (std::vector<std::uint32_t>{10}));
}

}  // namespace
}  // namespace kavra::test
