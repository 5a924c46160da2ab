// Single-app locks in the main app put together over test doubles: the lockApp shortcut, the
// locked apps kept in the settings across a restart, and the whole-screen lock taking the
// keyboard from an open prompt first.

#include <Kavra/KavraApp.hpp>

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/HotkeyCenter.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FakeAppInstance.hpp"
#include "FakeDesktop.hpp"
#include "FakeDesktopInput.hpp"
#include "FakeFileChanges.hpp"
#include "FakeIdleAlarm.hpp"
#include "FakeServiceJob.hpp"
#include "FakeSleepInhibit.hpp"
#include "FakeWindowCovers.hpp"
#include "LockWorld.hpp"

namespace kavra::test {
namespace {

using torva::Rect;
using torva::WindowCover;

// The app id that `appIdOf` gives for process 100, and so the text expected in the stored
// "lockedApps" list.
constexpr const char* mail = "org.gnome.Evolution";

// Holds the ports the app is built from, with one window of a known app in front. `app` is the
// last member and so goes first on destruction, before the fakes and the store it was built over.
// `folder` comes from the base, which is constructed before `pam` and `defaults` use it.
struct AppLockAppWorld : LockWorld {
    FakeHotkeys hotkeys;
    FakeIdleAlarm idleAlarm;
    FakeSleepInhibit sleepInhibit;
    FakeAppInstance appInstance;
    FakeSessionSignals signals;
    FakeScreenChanges screens;
    FakeServiceJob serviceJob;
    FakeFileChanges fileChanges;
    FakeWindowList windowList;
    FakeDisplays displays;
    FakeWindowCovers windowCovers;
    FakeDesktopInput desktopInput;
    FakePointer pointer;
    // Both paths lie in the test's own folder, where nothing creates them, so the machine's real
    // PAM and faillock files have no say in the result.
    torva::AccountLockout::Files pam{folder / "no-pam.d", "kavra", folder / "no-faillock.conf", {}};
    std::optional<torva::PersistentUserDefaults> defaults;
    std::unique_ptr<KavraApp> app;

    // Opens the settings store and sets up window 10 with process 100, the one process `appIdOf`
    // knows. Both are in place before `make`, so the app finds them when it starts.
    AppLockAppWorld() {
        defaults.emplace(folder / "config", std::string{torva::Brand::bundleIdentifier});
        auto entry = windowEntry(10, 100, 0, Rect{100, 100, 400, 300});
        entry.emplace("x11ClientPID", std::int64_t{100});
        windowList.list = torva::PropertyValue::Array{torva::PropertyValue{std::move(entry)}};
        // Makes window 10 the front one, which is what the lockApp shortcut acts on.
        windowList.focused = 10;
    }

    // Builds the app and also starts it, without a URL. It passes on `*defaults`, so the store
    // must be open, and it can be called again for a second run once the earlier app is gone.
    KavraApp& make() {
        AppOptions options;
        options.clock = clock();
        options.soundBuilder = [](torva::LockSound s) { return std::string{torva::rawValue(s)}; };
        options.pam = pam;
        options.appIdOf = [](std::int64_t pid, std::string_view, std::string_view,
                             std::string_view) -> std::optional<std::string> {
            return pid == 100 ? std::optional<std::string>{mail} : std::nullopt;
        };
        options.ownPID = 4000;
        app = std::make_unique<KavraApp>(
            AppPorts{loop,           cover,         passwordCheck, idleAlarm,    sleepInhibit,
                     appInstance,    hotkeys,       signals,       screens,      screenLock,
                     displayInhibit, account,       bootSession,   soundOutput,  soundSetting,
                     serviceJob,     notifications, fileChanges,   fingerprint,  appearance,
                     windowList,     displays,      windowCovers,  desktopInput, pointer},
            files, *defaults, std::move(options));
        EXPECT_EQ(app->start(std::nullopt).start, KavraApp::Start::running);
        return *app;
    }

    /// Presses the registered hot key of `shortcut`.
    void press(const torva::Shortcut& shortcut) {
        // Looks for the key code together with the modifiers, converted to the form hot keys are
        // registered in. The test thus goes through what the app really registered, and a shortcut
        // missing from `live` fails at the end instead of passing unnoticed.
        for (const auto& [key, registered] : hotkeys.live) {
            if (registered.keyCode == shortcut.keyCode &&
                registered.modifiers == torva::HotkeyCenter::carbonModifiers(shortcut.modifiers)) {
                // The loop is left right after the press, so it does not go on over `live` once
                // the app's handler has run.
                hotkeys.press(registered.number);
                return;
            }
        }
        ADD_FAILURE() << "no hot key for " << shortcut.keyboardText();
    }
};

// Follows the locked app from the shortcut into the settings, out to the file and back into a
// second run.
TEST(KavraAppLockTest, TheShortcutLocksTheFrontAppAndARestartCoversItAgain) {
    AppLockAppWorld world;
    world.make();
    world.press(torva::Shortcut::lockApp);
    EXPECT_TRUE(world.windowCovers.covering(WindowCover::Kind::appLock, 10));
    EXPECT_EQ(world.defaults->stringArrayForKey("lockedApps"), std::vector<std::string>{mail});

    // A new run over the same settings file: covered before anything is pressed.
    world.app.reset();
    // The first run's cover has to be gone here, or the cover seen after the second `make` would
    // prove nothing.
    EXPECT_FALSE(world.windowCovers.covering(WindowCover::Kind::appLock));
    // A separate store on the same file shows that the list reached the disk and is not just held
    // in the first store's memory.
    torva::PersistentUserDefaults reread{world.folder / "config",
                                         std::string{torva::Brand::bundleIdentifier}};
    EXPECT_EQ(reread.stringArrayForKey("lockedApps"), std::vector<std::string>{mail});
    // The store is replaced after the app that used it was reset and before `make` hands the new
    // one over, so no app is left with the old one.
    world.defaults.emplace(world.folder / "config", std::string{torva::Brand::bundleIdentifier});
    world.make();
    EXPECT_TRUE(world.windowCovers.covering(WindowCover::Kind::appLock, 10));
    ASSERT_NE(world.app->appLocks(), nullptr);
    EXPECT_EQ(world.app->appLocks()->lockedApps(), (std::set<std::string>{mail}));
}

// Both locks want the keyboard, so the prompt's grab must be gone by the time the whole-screen
// cover is raised, not merely by the end of the lock.
TEST(KavraAppLockTest, TheWholeScreenLockTakesTheKeyboardFromAPromptAndLeavesTheAppLocked) {
    AppLockAppWorld world;
    world.make();
    world.press(torva::Shortcut::lockApp);
    world.windowCovers.click(10);
    ASSERT_EQ(world.windowCovers.grabbed, 10U);

    // Empty until the cover is raised. The comparison with `false` below therefore fails in two
    // cases: the grab was still held, or the cover was not raised at all.
    std::optional<bool> grabbedAtRaise;
    world.cover.onRaise = [&] { grabbedAtRaise = world.windowCovers.grabbed.has_value(); };
    world.press(torva::Shortcut::lockMac);
    ASSERT_TRUE(world.app->lock()->isLocked());
    EXPECT_EQ(grabbedAtRaise, false);
    EXPECT_FALSE(world.app->appLocks()->promptWindow());

    // Unlocked with the password: the app stays locked and covered.
    world.cover.typeText("right");
    world.cover.submit();
    world.passwordCheck.accept();
    ASSERT_FALSE(world.app->lock()->isLocked());
    // The password given here answered the whole-screen lock, and the app's own lock must not be
    // undone by it.
    EXPECT_TRUE(world.windowCovers.covering(WindowCover::Kind::appLock, 10));
    EXPECT_EQ(world.app->appLocks()->lockedApps(), (std::set<std::string>{mail}));
}

}  // namespace
}  // namespace kavra::test
