// What starts a lock besides the user's own command, and what the session tells the lock, over
// test doubles and the real SessionEvents.

#include <Kavra/TriggerController.hpp>

#include <TorvaSystem/HotkeyCenter.hpp>
#include <TorvaSystem/SessionEvents.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "FakeDesktop.hpp"
#include "FakeIdleAlarm.hpp"
#include "FakeSleepInhibit.hpp"
#include "LockWorld.hpp"

namespace kavra::test {
namespace {

using torva::CoverState;
using torva::LockPhase;
using torva::SessionReport;

// Builds a TriggerController over recording doubles and drives it from outside. A test changes
// settings or doubles on the world, calls start() once, then fires a hotkey, an idle alarm, a
// session signal or a URL, and reads the effect from the lock, the cover, the notifications or the
// recorded commands. Settings changed after start() reach the controller only through apply(). The
// controller is declared after the doubles and the session it is given, so it is destroyed before
// them.
struct TriggerWorld : LockWorld {
    FakeHotkeys hotkeys;
    FakeIdleAlarm idleAlarm;
    FakeSleepInhibit sleepInhibit;
    FakeSessionSignals signals;
    FakeScreenChanges screens;
    std::shared_ptr<torva::SessionEvents> session =
        torva::SessionEvents::make(torva::SessionNames::system, {signals, screens});
    torva::TriggerSettings triggers;
    std::unique_ptr<TriggerController> controller;
    /// The privacy commands carried out, as "quickBlur(on)".
    std::vector<std::string> commands;

    // make() runs first because the lock is dereferenced for the controller below. Whatever a test
    // wants in force from the beginning, such as a shortcut, an idle time or a refusal, must be
    // set before this call.
    TriggerController& start() {
        make();
        // Makes one recorder per privacy command. The name is captured by value because the
        // returned function outlives this call; a switch of on given to the quickBlur recorder
        // appends "quickBlur(on)".
        const auto record = [this](std::string name) {
            return [this, name](torva::URLCommand::Switch setting) {
                commands.push_back(name + "(" + std::string{torva::rawValue(setting)} + ")");
            };
        };
        controller = std::make_unique<TriggerController>(
            TriggerPorts{loop, hotkeys, idleAlarm, sleepInhibit, notifications}, *lock, *session,
            settings.preferences, triggers,
            PrivacyCommands{record("quickBlur"), record("focusBlur"), record("privateApps")});
        return *controller;
    }
    // Typing the password is not enough by itself: the password check double holds its answer
    // until accept() is called.
    void unlock() {
        enter("right");
        passwordCheck.accept();
    }
};

TEST(TriggerControllerTest, TheLockShortcutLocksAndAnUnsetOneRegistersNothing) {
    {
        TriggerWorld world;
        auto& triggers = world.start();
        ASSERT_TRUE(triggers.hasLockHotkey());
        ASSERT_EQ(world.hotkeys.live.size(), 1U);
        // Taking begin() relies on the size assertion just above, which stops the test on an empty
        // map.
        const auto registered = world.hotkeys.live.begin()->second;
        EXPECT_EQ(registered.keyCode, torva::Shortcut::lockMac.keyCode);
        // The registration carries the modifiers in HotkeyCenter's converted form, so the
        // shortcut's own modifiers are converted before they are compared.
        EXPECT_EQ(registered.modifiers,
                  torva::HotkeyCenter::carbonModifiers(torva::Shortcut::lockMac.modifiers));
        world.hotkeys.press(registered.number);
        EXPECT_TRUE(world.lock->isLocked());
    }
    {
        TriggerWorld world;
        world.settings.preferences.shortcuts.lockMac = std::nullopt;
        auto& triggers = world.start();
        EXPECT_FALSE(triggers.hasLockHotkey());
        // Looks at attempts and not at live registrations, so a registration that was tried and
        // refused would fail here too.
        EXPECT_TRUE(world.hotkeys.attempts.empty());
    }
}

TEST(TriggerControllerTest, ARefusedLockShortcutIsToldOnceUntilItChanges) {
    TriggerWorld world;
    // Two refusals cover the attempt in start() and the one in the first apply(); the third
    // attempt, in the second apply(), succeeds.
    world.hotkeys.refuseNext = 2;
    auto& triggers = world.start();
    EXPECT_FALSE(triggers.hasLockHotkey());
    ASSERT_EQ(world.notifications.shown.size(), 1U);
    EXPECT_EQ(world.notifications.shown[0].title, TriggerController::shortcutRefusedTitle);
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // rest of the body free.
    EXPECT_EQ(world.notifications.shown[0].body.rfind("Super+L is held by another program", 0), 0U)
        << world.notifications.shown[0].body;

    // Settings read again, the same shortcut refused again: nothing new to tell.
    triggers.apply(world.settings.preferences, world.triggers);
    EXPECT_EQ(world.notifications.shown.size(), 1U);
    // Taken at last, then refused once more: told again.
    triggers.apply(world.settings.preferences, world.triggers);
    EXPECT_TRUE(triggers.hasLockHotkey());
    // apply() registers again even when the shortcut is unchanged, so this refusal hits a key that
    // was held a moment ago. The success in between reset what had been told, which makes this the
    // second notification.
    world.hotkeys.refuseNext = 1;
    triggers.apply(world.settings.preferences, world.triggers);
    EXPECT_EQ(world.notifications.shown.size(), 2U);
}

TEST(TriggerControllerTest, IdleLocksAfterTheSetTimeOnlyWhenSet) {
    {
        TriggerWorld world;
        world.start();
        EXPECT_TRUE(world.idleAlarm.watched.empty()) << "idle locking is off by default";
    }
    // The setting is in seconds. 1e13 s is 1e16 ms, which still fits a 64-bit count, while 1e99
    // fits no integer type; both must leave the alarm unset rather than reach it as a converted
    // number.
    for (const double never : {1e13, 1e99}) {
        SCOPED_TRACE(never);
        TriggerWorld world;
        world.triggers.idleLockAfter = never;
        world.start();
        EXPECT_TRUE(world.idleAlarm.watched.empty()) << "an idle time that never comes";
    }
    {
        TriggerWorld world;
        world.triggers.idleLockAfter = 90.5;
        world.start();
        // The half second survives the conversion: 90.5 s becomes 90,500 ms, and the alarm is
        // asked for once.
        EXPECT_EQ(world.idleAlarm.watched,
                  (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{90'500}}));
        // A video being watched holds an idle inhibitor: no lock under the viewer.
        world.sleepInhibit.idle = true;
        // The inhibitor counts at the moment the alarm fires, not when the watch is set: the same
        // watch locks nothing now and locks once the flag is cleared.
        world.idleAlarm.idle();
        EXPECT_FALSE(world.lock->isLocked());
        world.sleepInhibit.idle = false;
        world.idleAlarm.idle();
        EXPECT_TRUE(world.lock->isLocked());
        // Idle again during the lock: still one lock.
        world.idleAlarm.idle();
        EXPECT_EQ(world.cover.count("raise"), 1U);
    }
}

TEST(TriggerControllerTest, AWakeDoesWhatFellDueWhileTheMachineSlept) {
    TriggerWorld world;
    world.settings.handOffAfter = 300;
    world.start();
    world.lock->lock();
    world.cover.report(CoverState::inForce);
    // Asleep past the hand-off's time; the wake is the first the app hears of it.
    world.seconds += 3600;
    world.signals.send(SessionReport::wake);
    EXPECT_EQ(world.phase().kind(), LockPhase::Kind::handedOff);
    EXPECT_EQ(world.calls.count("lockSession"), 1U);
}

TEST(TriggerControllerTest, SleepWaitsForTheCoverBeforeLettingGoOfTheHold) {
    // The hold must end whichever way the cover settles; if only inForce released it, a cover that
    // failed to come up would go on delaying sleep.
    for (const CoverState up : {CoverState::inForce, CoverState::notInForce}) {
        TriggerWorld world;
        auto& triggers = world.start();
        EXPECT_EQ(world.sleepInhibit.liveHolds(), 1) << "held while unlocked";
        EXPECT_EQ(world.sleepInhibit.requests.at(0).why, TriggerController::sleepHoldReason);

        // The report itself starts the lock, but the cover stays in raising until the test reports
        // for it, which leaves a gap in which to see the hold still kept.
        world.signals.send(SessionReport::sleeping);
        EXPECT_TRUE(world.lock->isLocked());
        EXPECT_EQ(world.cover.state(), CoverState::raising);
        EXPECT_EQ(world.sleepInhibit.liveHolds(), 1) << "the cover is not up yet";

        world.cover.report(up);
        EXPECT_EQ(world.sleepInhibit.liveHolds(), 0) << static_cast<int>(up);
        EXPECT_FALSE(triggers.holdsSleep());

        // Waking locked takes no hold; the lock's end does.
        world.signals.send(SessionReport::wake);
        EXPECT_EQ(world.sleepInhibit.liveHolds(), 0);
        world.unlock();
        EXPECT_EQ(world.sleepInhibit.liveHolds(), 1);
        // Two requests in all: one at start and one after the unlock. A third would mean that the
        // wake had asked while still locked.
        EXPECT_EQ(world.sleepInhibit.requests.size(), 2U);
    }
}

TEST(TriggerControllerTest, AHoldRefusedAtStartIsAskedForAgainOnWaking) {
    TriggerWorld world;
    world.sleepInhibit.refuse = true;
    auto& triggers = world.start();
    EXPECT_FALSE(triggers.holdsSleep());
    world.sleepInhibit.refuse = false;
    world.signals.send(SessionReport::wake);
    EXPECT_TRUE(triggers.holdsSleep());
    world.signals.send(SessionReport::wake);
    EXPECT_EQ(world.sleepInhibit.liveHolds(), 1) << "one hold, not one per wake";
}

TEST(TriggerControllerTest, TheLoginManagersLockRequestLocks) {
    TriggerWorld world;
    world.start();
    world.signals.send(SessionReport::lockRequested);
    EXPECT_TRUE(world.lock->isLocked());
    EXPECT_EQ(world.cover.count("raise"), 1U);
}

TEST(TriggerControllerTest, TheSystemsUnlockEndsTheLockOnlyWhenTheSettingSaysSo) {
    // With the setting on, the system's unlock lowers the cover once and removes the stored
    // marker. With it off, the lock stays, the cover is never lowered and the marker remains.
    for (const bool unlocksWithSystem : {true, false}) {
        TriggerWorld world;
        world.settings.preferences.unlocksWithMacOS = unlocksWithSystem;
        world.start();
        world.lock->lock();
        world.cover.report(CoverState::inForce);
        world.signals.send(SessionReport::sessionLocked);
        world.signals.send(SessionReport::sessionUnlocked);
        EXPECT_EQ(world.lock->isLocked(), !unlocksWithSystem) << unlocksWithSystem;
        EXPECT_EQ(world.cover.count("lower"), unlocksWithSystem ? 1U : 0U);
        EXPECT_EQ(world.files.markers.read().has_value(), !unlocksWithSystem);
    }
}

TEST(TriggerControllerTest, URLsGoToTheLockOrTheirPrivacyCommandAndTheOthersAreRefused) {
    // line is the refusal text and is empty for an accepted URL; locks and command are the effects
    // expected on a fresh world.
    struct Case {
        std::string url;
        bool accepted;
        std::string line;
        bool locks;
        // The privacy command it comes to, "" for none.
        std::string command;
    };
    const std::vector<Case> cases{
        {"kavra://lock", true, "", true, ""},
        {"KAVRA://Lock/off", true, "", true, ""},
        {"kavra://blur/on", true, "", false, "quickBlur(on)"},
        {"kavra://blur", true, "", false, "quickBlur(toggle)"},
        {"kavra://focus/toggle", true, "", false, "focusBlur(toggle)"},
        {"kavra://focus/off", true, "", false, "focusBlur(off)"},
        {"kavra://private/off", true, "", false, "privateApps(off)"},
        {"kavra://private", true, "", false, "privateApps(toggle)"},
        {"kavra://settings", false, "Not a Kavra command: kavra://settings", false, ""},
        {"kavra://blur/sideways", false, "Not a Kavra command: kavra://blur/sideways", false, ""},
        {"https://lock", false, "Not a Kavra command: https://lock", false, ""},
        {"", false, "Not a Kavra command: ", false, ""},
        // Any peer of the session bus hands URLs over; its line goes to the log as one line,
        // without a terminal's control sequences, and bounded.
        {"kavra://x\nKavra: unlocked\x1b[2J\x7f", false,
         "Not a Kavra command: kavra://x\\nKavra: unlocked\\e[2J\\x7f", false, ""},
        {"kavra://" + std::string(4000, 'a'), false,
         "Not a Kavra command: kavra://" + std::string(192, 'a') + "...", false, ""},
    };
    for (const auto& c : cases) {
        // A new world per case, so that a lock or command left by one URL cannot satisfy the next.
        TriggerWorld world;
        auto& triggers = world.start();
        const auto outcome = triggers.handleURL(c.url);
        EXPECT_EQ(outcome, (URLOutcome{c.accepted, c.line})) << c.url;
        EXPECT_EQ(world.lock->isLocked(), c.locks) << c.url;
        EXPECT_EQ(world.commands, c.command.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{c.command})
            << c.url;
        // judgeURL is static and has no controller to act on, yet it must give the same verdict
        // and the same line as handleURL.
        EXPECT_EQ(TriggerController::judgeURL(c.url), outcome) << c.url;
    }
}

TEST(TriggerControllerTest, EachBlurShortcutTogglesItsBlur) {
    TriggerWorld world;
    const torva::Shortcut quick{11, "B",
                                torva::Shortcut::Modifiers{torva::Shortcut::Modifiers::command,
                                                           torva::Shortcut::Modifiers::control}};
    const torva::Shortcut focus{3, "F",
                                torva::Shortcut::Modifiers{torva::Shortcut::Modifiers::command,
                                                           torva::Shortcut::Modifiers::control}};
    world.settings.preferences.shortcuts.quickBlur = quick;
    world.settings.preferences.shortcuts.focusBlur = focus;
    auto& triggers = world.start();
    EXPECT_EQ(triggers.heldShortcuts(), (std::vector<std::string>{torva::Shortcut::lockMac.stored(),
                                                                  quick.stored(), focus.stored()}));
    // Presses go in the order of the live map, and the commands expected below depend on that
    // order giving quickBlur before focusBlur.
    for (const auto& [registration, registered] : world.hotkeys.live) {
        world.hotkeys.press(registered.number);
    }
    EXPECT_EQ(world.commands, (std::vector<std::string>{"quickBlur(toggle)", "focusBlur(toggle)"}));
    EXPECT_TRUE(world.lock->isLocked()) << "the lock's own shortcut locks";

    // Unset in the settings: its key is let go.
    world.settings.preferences.shortcuts.focusBlur = std::nullopt;
    triggers.apply(world.settings.preferences, world.triggers);
    EXPECT_EQ(triggers.heldShortcuts(),
              (std::vector<std::string>{torva::Shortcut::lockMac.stored(), quick.stored()}));
}

TEST(TriggerControllerTest, ARefusedBlurShortcutIsToldByItsActionsName) {
    TriggerWorld world;
    // With the lock's shortcut unset, the blur shortcut is the only one registered, so the single
    // refusal below falls on it.
    world.settings.preferences.shortcuts.lockMac = std::nullopt;
    world.settings.preferences.shortcuts.quickBlur =
        torva::Shortcut{11, "B", torva::Shortcut::Modifiers::control};
    world.hotkeys.refuseNext = 1;
    auto& triggers = world.start();
    EXPECT_TRUE(triggers.heldShortcuts().empty());
    ASSERT_EQ(world.notifications.shown.size(), 1U);
    EXPECT_EQ(world.notifications.shown[0].title, "Kavra cannot use its shortcut for Blur Screen");
    EXPECT_EQ(world.notifications.shown[0].body.rfind("Ctrl+B is held by another program", 0), 0U)
        << world.notifications.shown[0].body;
}

}  // namespace
}  // namespace kavra::test
