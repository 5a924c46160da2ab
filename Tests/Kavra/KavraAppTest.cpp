// The main app put together over test doubles: one instance per session, the guard started, the
// settings from the user-defaults domain, a launch that resumes a lock of this boot; and the
// executable's own refusals, run as a process.

#include <Kavra/KavraApp.hpp>

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>
#include <TorvaSystem/GuardService.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>

#include <gtest/gtest.h>

#include <systemd/sd-event.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "FakeAppInstance.hpp"
#include "FakeDesktop.hpp"
#include "FakeDesktopInput.hpp"
#include "FakeFileChanges.hpp"
#include "FakeIdleAlarm.hpp"
#include "FakeServiceJob.hpp"
#include "FakeSleepInhibit.hpp"
#include "FakeWindowCovers.hpp"
#include "LockWorld.hpp"
#include "RunProcess.hpp"

namespace kavra::test {
namespace {

using torva::AppInstancePort;
using torva::CoverState;
using torva::LaunchScreen;

// Holds the ports as fakes, plus a record of what the app said and how often it asked to quit. A
// test arranges the fakes, calls `make`, and then starts the app itself, since the outcome of
// `start` is often what is being tested. `app` is declared last, so it is destroyed before the
// things it uses.
struct AppWorld : LockWorld {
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
    std::vector<std::string> said;
    int quits = 0;
    // No faillock unless a test says so.
    torva::AccountLockout::Files pam{folder / "no-pam.d", "kavra", folder / "no-faillock.conf", {}};
    // Optional so that a test can open the store anew on the same file, as a fresh process would.
    std::optional<torva::PersistentUserDefaults> defaults;
    std::unique_ptr<KavraApp> app;

    AppWorld() { defaults.emplace(folder / "config", std::string{torva::Brand::bundleIdentifier}); }

    // Builds the app without starting it. `pam` and `*defaults` are taken as they stand at this
    // call, so a test that changes either does so first.
    KavraApp& make() {
        AppOptions options;
        options.clock = clock();
        options.soundBuilder = [](torva::LockSound s) { return std::string{torva::rawValue(s)}; };
        options.say = [this](std::string_view line) { said.emplace_back(line); };
        // Counted in place of ending anything, so a test can tell a quit that was carried out from
        // one that was merely allowed.
        options.quit = [this] { ++quits; };
        options.pam = pam;
        // Process 100 is a chat app's; this process is 4000.
        options.appIdOf = [](std::int64_t pid, std::string_view, std::string_view,
                             std::string_view) -> std::optional<std::string> {
            return pid == 100 ? std::optional<std::string>{"org.telegram.desktop"} : std::nullopt;
        };
        options.ownPID = 4000;
        app = std::make_unique<KavraApp>(
            AppPorts{loop,           cover,         passwordCheck, idleAlarm,    sleepInhibit,
                     appInstance,    hotkeys,       signals,       screens,      screenLock,
                     displayInhibit, account,       bootSession,   soundOutput,  soundSetting,
                     serviceJob,     notifications, fileChanges,   fingerprint,  appearance,
                     windowList,     displays,      windowCovers,  desktopInput, pointer},
            files, *defaults, std::move(options));
        return *app;
    }
};

// A marker written in this boot means the session was locked when the app went away, so the launch
// must lock again. One from another boot must not lock, and the launch goes on to onboarding.
TEST(KavraAppTest, ALaunchResumesAMarkerOfThisBootOnlyWithTheCoverUpAtOnceAndNoWindow) {
    struct Case {
        std::string name;
        bool thisBoot;
        bool resumes;
        LaunchScreen screen;
    };
    const std::vector<Case> cases{
        {"this boot", true, true, LaunchScreen::nothing},
        {"another boot", false, false, LaunchScreen::onboarding},
    };
    for (const auto& c : cases) {
        AppWorld world;
        const torva::LockMarker marker{torva::dateFromUnixSeconds(1'700'000'000),
                                       c.thisBoot ? world.bootID() : "another-boot", 2};
        // Written before the app is built, as if left behind by an earlier run.
        world.files.markers.write(marker);
        auto& app = world.make();

        const auto outcome = app.start(std::nullopt);
        EXPECT_EQ(outcome.start, KavraApp::Start::running) << c.name;
        EXPECT_EQ(app.resumedLock(), c.resumes) << c.name;
        EXPECT_EQ(app.lock()->isLocked(), c.resumes) << c.name;
        // The loop has not been run, so this count shows that the cover went up inside `start`
        // itself, with no moment in between when the screen is open.
        EXPECT_EQ(world.cover.count("raise"), c.resumes ? 1U : 0U) << c.name;
        EXPECT_EQ(app.launchScreen(), c.screen) << c.name;
        // The marker keeps its start and failures; a stale one is left as it is.
        EXPECT_EQ(world.files.markers.read(), marker) << c.name;
    }
}

// The cover alone is enough evidence of a lock. Starting unlocked here would open a screen that
// was covered when the earlier run ended.
TEST(KavraAppTest, ACoverLeftUpByACrashWithoutAMarkerIsALockToo) {
    AppWorld world;
    world.cover.retained = true;
    auto& app = world.make();
    app.start(std::nullopt);
    EXPECT_TRUE(app.lock()->isLocked());
    EXPECT_EQ(app.launchScreen(), LaunchScreen::nothing);
    // The lock writes a marker carrying this boot's id, so one more restart would find it and
    // resume.
    EXPECT_EQ(world.files.markers.read()->bootSession, world.bootID());
}

// Shows the split in how a handed-over URL is treated: it is judged while the caller waits, and
// carried out later from the loop. An empty answer means taken, and a text is the refusal.
TEST(KavraAppTest, AStartOwnsTheNameStartsTheGuardAndTakesURLsHandedOver) {
    AppWorld world;
    auto& app = world.make();
    const auto outcome = app.start(std::nullopt);
    EXPECT_EQ(outcome.exitCode(), 0);
    EXPECT_TRUE(world.appInstance.owned());
    EXPECT_EQ(world.serviceJob.startedUnits,
              (std::vector<std::string>{torva::GuardService::unitName()}));
    EXPECT_EQ(world.sleepInhibit.liveHolds(), 1);
    EXPECT_FALSE(app.lock()->isLocked());

    // A URL it cannot carry out: the caller hears why.
    EXPECT_EQ(world.appInstance.receive("kavra://unlock"), "Not a Kavra command: kavra://unlock");
    EXPECT_FALSE(app.lock()->isLocked());
    // The refusal goes to the app's own output too, with the "Kavra: " prefix that the caller's
    // answer lacks.
    EXPECT_EQ(world.said, (std::vector<std::string>{"Kavra: Not a Kavra command: kavra://unlock"}));

    // Taken at once; carried out from the loop, after the caller has its answer.
    EXPECT_EQ(world.appInstance.receive("kavra://lock"), "");
    // Still unlocked: the answer has been given, but the lock waits for the loop's next turn.
    EXPECT_FALSE(app.lock()->isLocked());
    world.loop.dispatchPending();
    EXPECT_TRUE(app.lock()->isLocked());
}

// Runs the peek through the whole app, from key report to timer to cover, so the real loop has to
// turn. The controller's own timing is tested without it in the hot corner tests.
TEST(KavraAppTest, APeekShowsThePrivateWindowUnderThePointerWhileTheKeyIsHeld) {
    AppWorld world;
    // Stored before `make`, so the window is already covered when `start` returns.
    world.defaults->setObject("privateApps", torva::PropertyValue::Array{"org.telegram.desktop"});
    world.defaults->synchronize();
    world.windowList.list = torva::PropertyValue::Array{torva::PropertyValue{[] {
        auto entry = windowEntry(10, 100, 0, torva::Rect{100, 100, 400, 300});
        entry.emplace("x11ClientPID", std::int64_t{100});
        return entry;
    }()}};
    // The point (200, 200) lies inside the window's rectangle, which starts at (100, 100), so this
    // is the window the peek should show.
    world.pointer.answer = torva::PointerSample{torva::Point{200, 200}, 0};
    auto& app = world.make();
    ASSERT_EQ(app.start(std::nullopt).exitCode(), 0);
    const auto covered = [&world] { return !world.windowCovers.current().empty(); };
    ASSERT_TRUE(covered());

    // The peek key held alone for its hold time: the window under the pointer shows.
    world.desktopInput.hold({true, false});
    // Two clocks are involved: this one tells the controller that the hold is over, while the
    // loop's timer runs in real time and still has to fire.
    world.seconds += 0.3;
    // A limit in real time, so a peek that does not come fails the test after five seconds instead
    // of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // `sd_event_run` takes microseconds, so a turn waits at most 10 ms for an event before the
    // covers and the deadline are looked at again.
    while (covered() && std::chrono::steady_clock::now() < deadline) {
        (void)sd_event_run(world.loop.native(), 10'000);
    }
    EXPECT_FALSE(covered()) << "the peek did not show the window";
    // Let go: covered again at once.
    world.desktopInput.hold({false, false});
    world.loop.dispatchPending();
    EXPECT_TRUE(covered());
}

TEST(KavraAppTest, PrivateAppsAreSwitchedByURLAndTheSwitchIsSaved) {
    AppWorld world;
    world.defaults->setObject("privateApps", torva::PropertyValue::Array{"org.telegram.desktop"});
    world.defaults->synchronize();
    world.windowList.list = torva::PropertyValue::Array{torva::PropertyValue{[] {
        auto entry = windowEntry(10, 100, 0, torva::Rect{100, 100, 400, 300});
        entry.emplace("x11ClientPID", std::int64_t{100});
        return entry;
    }()}};
    auto& app = world.make();
    ASSERT_EQ(app.start(std::nullopt).exitCode(), 0);
    // Gives the numbers of the covered windows, read afresh at each call.
    const auto covered = [&world] {
        std::vector<std::uint32_t> windows;
        for (const auto& cover : world.windowCovers.current()) {
            windows.push_back(cover.window);
        }
        return windows;
    };
    EXPECT_EQ(covered(), (std::vector<std::uint32_t>{10})) << "nothing is in front";

    struct Step {
        std::string url;
        bool enabled;
    };
    // The steps build on one another, starting from switched on: off, on, off, on. The bare URL is
    // met while the switch is off and the toggle while it is on, so each step changes the state
    // and a URL that did nothing would be noticed.
    const std::vector<Step> steps{
        {"kavra://private/off", false},
        {"kavra://private", true},
        {"kavra://private/toggle", false},
        {"kavra://private/on", true},
    };
    for (const auto& step : steps) {
        // Handed over by a second start, carried out from the loop.
        EXPECT_EQ(world.appInstance.receive(step.url), "") << step.url;
        world.loop.dispatchPending();
        EXPECT_EQ(covered().empty(), !step.enabled) << step.url;
        // Opened anew in each step, so the value comes from the file and shows that the switch was
        // saved by then.
        const torva::PersistentUserDefaults stored{world.folder / "config",
                                                   std::string{torva::Brand::bundleIdentifier}};
        EXPECT_EQ(torva::PrivateAppList::load(stored).enabled, step.enabled) << step.url;
    }

    // The whole-screen lock leaves the covers where they are, beneath its own.
    EXPECT_EQ(world.appInstance.receive("kavra://lock"), "");
    world.loop.dispatchPending();
    ASSERT_TRUE(app.lock()->isLocked());
    EXPECT_EQ(covered(), (std::vector<std::uint32_t>{10}));
    EXPECT_EQ(world.appInstance.receive("kavra://blur/on"), "");
    world.loop.dispatchPending();
    // The blur adds its cover to the private window's instead of replacing it, which makes two,
    // with the blur first in the list.
    ASSERT_EQ(world.windowCovers.current().size(), 2U);
    EXPECT_EQ(world.windowCovers.current()[0].kind, torva::WindowCover::Kind::quickBlur);
}

// A locked app that quit would take its cover away, so a quit is allowed then only when the
// session itself is ending. The request is answered first and the quit follows from the loop.
TEST(KavraAppTest, AQuitWhileLockedIsRefusedUnlessTheSessionIsEnding) {
    struct Case {
        const char* name;
        bool locked;
        // Empty stands for a login manager that gives no state. That must count as a session that
        // goes on, so the quit is refused.
        std::optional<std::string> sessionState;
        bool shuttingDown;
        bool quits;
    };
    const Case cases[] = {
        {"unlocked", false, "active", false, true},
        {"locked", true, "active", false, false},
        {"locked, the login manager cannot say", true, std::nullopt, false, false},
        {"locked while logging out", true, "closing", false, true},
        {"locked while shutting down", true, "active", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppWorld world;
        // State and shutdown flag are separate signs of an ending session, and either is enough:
        // the last case still says "active" but is shutting down.
        world.screenLock.state = c.sessionState;
        world.screenLock.shuttingDown = c.shuttingDown;
        auto& app = world.make();
        ASSERT_EQ(app.start(std::nullopt).exitCode(), 0);
        if (c.locked) {
            app.lock()->lock();
            // The lock is brought into force first, so the quit is asked of a lock that has its
            // cover, not of one still being set up.
            world.cover.report(CoverState::inForce);
        }
        // Asked over the bus (kavra --quit); a signal asks the same.
        const std::string answer = world.appInstance.askedToQuit();
        EXPECT_EQ(world.quits, 0) << "the caller is answered before the app ends";
        world.loop.dispatchPending();
        EXPECT_EQ(world.quits, c.quits ? 1 : 0);
        // An empty answer means the quit was allowed; a refusal comes back as text for the caller.
        EXPECT_EQ(answer.empty(), c.quits) << answer;
        EXPECT_EQ(app.lock()->isLocked(), c.locked) << "a quit never unlocks";
    }
    // A quit allowed while unlocked, with a lock carried out before it: the app keeps running.
    AppWorld world;
    auto& app = world.make();
    ASSERT_EQ(app.start(std::nullopt).exitCode(), 0);
    // The lock is taken but not yet carried out, so the quit request that follows still finds the
    // app unlocked and is allowed.
    EXPECT_EQ(world.appInstance.receive("kavra://lock"), "");
    EXPECT_EQ(world.appInstance.askedToQuit(), "");
    // The loop runs the lock first and the quit after it. The quit has to look at the lock again
    // at that point, because the answer given earlier no longer fits.
    world.loop.dispatchPending();
    EXPECT_TRUE(app.lock()->isLocked());
    EXPECT_EQ(world.quits, 0);
}

// With the name already taken, `start` becomes a messenger: it passes its URL on, reports the
// result as an exit code and builds no lock of its own. A start without a URL hands over nothing
// and still succeeds.
TEST(KavraAppTest, ASecondStartHandsItsURLToTheRunningApp) {
    struct Case {
        std::optional<std::string> url;
        bool takes;
        KavraApp::Start start;
        int exitCode;
        std::vector<std::string> handedOver;
        // Has a default so that the rows without a refusal can leave it out.
        std::string refusal = {};
    };
    const std::vector<Case> cases{
        {"kavra://lock", true, KavraApp::Start::handedOver, 0, {"kavra://lock"}},
        {std::nullopt, true, KavraApp::Start::handedOver, 0, {}},
        {"kavra://lock", false, KavraApp::Start::failed, 1, {"kavra://lock"}},
        // The running app answered with a refusal: the start says it and fails as refused.
        {"kavra://lock", false, KavraApp::Start::refused, 2, {"kavra://lock"}, "Not now"},
    };
    for (const auto& c : cases) {
        AppWorld world;
        // Makes the claim of the name find another owner, which is what sends `start` down the
        // hand-over path.
        world.appInstance.answer = AppInstancePort::Claim::taken;
        world.appInstance.takesHandOver = c.takes;
        world.appInstance.refusal = c.refusal;
        auto& app = world.make();
        const auto outcome = app.start(c.url);
        EXPECT_EQ(outcome.start, c.start);
        EXPECT_EQ(outcome.exitCode(), c.exitCode);
        EXPECT_EQ(world.appInstance.handedOver, c.handedOver);
        // True on both sides for `handedOver`, false on both for `refused` and `failed`: a start
        // that went well prints nothing, the other two must give a line.
        EXPECT_EQ(outcome.line.empty(),
                  c.start != KavraApp::Start::refused && c.start != KavraApp::Start::failed);
        if (!c.refusal.empty()) {
            EXPECT_EQ(outcome.line, c.refusal);
        }
        EXPECT_TRUE(world.serviceJob.startedUnits.empty()) << "the running app keeps the guard";
        // Null because a second start has no lock controller. Code that calls `lock()` has to
        // allow for this unless the app is known to be running.
        EXPECT_EQ(app.lock(), nullptr);
        EXPECT_EQ(world.cover.count("raise"), 0U);
    }
}

// The URL is judged before the name is claimed, so a mistyped command disturbs neither a running
// app nor the disk.
TEST(KavraAppTest, ARefusedURLEndsTheStartBeforeAnythingIsClaimedOrWritten) {
    for (const std::string url : {"kavra://blur/sideways", "kavra://nonsense"}) {
        AppWorld world;
        auto& app = world.make();
        const auto outcome = app.start(url);
        EXPECT_EQ(outcome.start, KavraApp::Start::refused) << url;
        EXPECT_EQ(outcome.exitCode(), 2);
        EXPECT_EQ(outcome.line, TriggerController::judgeURL(url).line);
        EXPECT_EQ(world.appInstance.claims, 0);
        // Not even a settings file is there, although AppWorld opened a store in this folder:
        // opening it must write nothing.
        EXPECT_TRUE(std::filesystem::is_empty(world.folder.path())) << url;
    }
}

// Checks that the stored values reach the parts they are meant for: the hot key, the idle alarm,
// the lock's hand-off and its reaction to session signals.
TEST(KavraAppTest, TheStoredSettingsChooseTheTriggersAndTheLock) {
    AppWorld world;
    world.defaults->setObject("shortcut.lockMac", std::string{});
    world.defaults->setObject("idleLockAfter", 120.0);
    // Zero means no hand-off, which the lock's settings express as an empty optional and not as a
    // time of zero seconds.
    world.defaults->setObject("handOffAfter", 0);
    world.defaults->setObject("unlocksWithMacOS", false);
    world.defaults->setObject("showsClock", false);
    world.defaults->synchronize();
    // Opened again from the file, so the app reads the values as they were stored, not as they
    // were set in memory.
    world.defaults.emplace(world.folder / "config", std::string{torva::Brand::bundleIdentifier});

    auto& app = world.make();
    // The start's own URL is carried out before `start` returns, unlike one handed over by another
    // process, which waits for the loop.
    app.start("kavra://lock");
    EXPECT_TRUE(app.lock()->isLocked()) << "the start's own URL is carried out";
    EXPECT_FALSE(app.triggers()->hasLockHotkey());
    // The stored value is in seconds and the alarm takes milliseconds: 120.0 becomes 120'000.
    EXPECT_EQ(world.idleAlarm.watched,
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{120'000}}));
    EXPECT_EQ(app.lock()->settings().handOffAfter, std::nullopt);
    EXPECT_FALSE(app.lock()->status().ticking);

    // A lock and an unlock of the system session. With "unlocksWithMacOS" stored as false, the
    // second must leave the app's own lock closed.
    world.signals.send(torva::SessionReport::sessionLocked);
    world.signals.send(torva::SessionReport::sessionUnlocked);
    EXPECT_TRUE(app.lock()->isLocked()) << "unlocksWithMacOS is off";
}

// Wrong passwords typed at the cover count towards faillock's limit for the account, so the app
// stops checking before that limit and hands the screen to the system lock.
TEST(KavraAppTest, WhereFaillockGuardsTheAccountPasswordsStopBeforeItAndTheSystemLockTakesOver) {
    AppWorld world;
    const auto pam = world.folder / "pam.d";
    std::filesystem::create_directories(pam);
    // This line sets no `deny`, so the limit has to come from the conf file written next.
    std::ofstream{pam / "kavra"} << "auth required pam_faillock.so preauth\n";
    std::ofstream{world.folder / "faillock.conf"} << "deny = 5\n";
    world.pam = {pam, "kavra", world.folder / "faillock.conf", {}};
    auto& app = world.make();
    ASSERT_EQ(app.start(std::nullopt).exitCode(), 0);
    // One below the 5 in faillock.conf, so the app's own limit is reached before faillock locks
    // the account.
    EXPECT_EQ(app.lock()->settings().backoff.accountLimit, 4);

    app.lock()->lock();
    world.cover.report(CoverState::inForce);
    // Two wrong passwords leave the owner two before faillock's fifth locks the account.
    world.enter("wrong");
    world.passwordCheck.reject();
    world.enter("wrong");
    world.passwordCheck.reject();
    EXPECT_EQ(app.lock()->status().phase.kind(), torva::LockPhase::Kind::passwordsPaused);
    EXPECT_EQ(world.cover.lastScene().notice, LockController::pausedText);
    EXPECT_EQ(world.cover.lastScene().fieldNote, LockController::stoppedFieldText);
    // The pause is shown on the cover first, and the hand-off follows from the loop. That is why
    // the phase was still `passwordsPaused` just above.
    world.loop.dispatchPending();
    EXPECT_EQ(app.lock()->status().phase.kind(), torva::LockPhase::Kind::handedOff);
    EXPECT_EQ(world.calls.count("lockSession"), 1U);

    // No system lock answers: the cover comes back with passwords still stopped, and stays
    // (no second hand-off drops the grabs again); typing reaches no check.
    world.seconds += torva::LockMachine::confirmWithin;
    app.lock()->tick();
    EXPECT_EQ(app.lock()->status().phase.kind(), torva::LockPhase::Kind::passwordsPaused);
    // Compared before and after instead of with a fixed number, as the two rejected passwords have
    // already been counted.
    const auto checks = world.passwordCheck.checkedLengths.size();
    world.enter("wrong");
    // Gives a second hand-off, had one been queued, the chance to run, so the count of one below
    // means something.
    world.loop.dispatchPending();
    EXPECT_EQ(world.passwordCheck.checkedLengths.size(), checks);
    EXPECT_EQ(app.lock()->status().phase.kind(), torva::LockPhase::Kind::passwordsPaused);
    EXPECT_EQ(world.calls.count("lockSession"), 1U);
}

// The case above stops after two wrong passwords with an account limit of 4, keeping two back. A
// `deny` of 3 gives a limit of 2, and with two kept back none are left for the cover, so passwords
// are stopped from the start.
TEST(KavraAppTest, WhereFaillockTakesNoWrongPasswordTheCoverTakesNone) {
    AppWorld world;
    const auto pam = world.folder / "pam.d";
    std::filesystem::create_directories(pam);
    // The limit stands in the PAM line itself this time, and the faillock.conf named below does
    // not exist.
    std::ofstream{pam / "kavra"} << "auth required pam_faillock.so preauth deny=3\n";
    world.pam = {pam, "kavra", world.folder / "faillock.conf", {}};
    auto& app = world.make();
    ASSERT_EQ(app.start(std::nullopt).exitCode(), 0);
    app.lock()->lock();
    // No password has been entered, yet one turn of the loop is enough for the hand-off: the
    // stopped passwords alone bring it about.
    world.loop.dispatchPending();
    EXPECT_EQ(app.lock()->status().phase.kind(), torva::LockPhase::Kind::handedOff)
        << "passwords stopped from the start, the screen goes to the system lock";
    world.enter("anything");
    EXPECT_TRUE(world.passwordCheck.checkedLengths.empty());
}

// Changes are applied to a running, locked app, which must take the new values without letting go
// of the lock or starting it over.
TEST(KavraAppTest, SettingsWrittenByAnotherProgramApplyAtOnceAndALockGoesOn) {
    AppWorld world;
    auto& app = world.make();
    ASSERT_EQ(app.start(std::nullopt).exitCode(), 0);
    // The hot key has to be there first, or its absence after the change would prove nothing.
    ASSERT_TRUE(app.triggers()->hasLockHotkey());
    app.lock()->lock();
    // Puts the lock in force, so the last expectation can tell a lock that went on from one that
    // was set up again.
    world.cover.report(CoverState::inForce);

    // As `kavractl defaults write` does: another store on the same file.
    torva::PersistentUserDefaults other{world.folder / "config",
                                        std::string{torva::Brand::bundleIdentifier}};
    other.setObject("shortcut.lockMac", std::string{});
    other.setObject("idleLockAfter", 90.0);
    other.setObject("handOffAfter", 600.0);
    other.synchronize();
    // A save comes as a few reports: read once.
    world.fileChanges.change(world.defaults->url());
    world.fileChanges.change(world.defaults->url());
    EXPECT_TRUE(app.triggers()->hasLockHotkey()) << "read from the loop, not inside the report";
    world.loop.dispatchPending();

    EXPECT_FALSE(app.triggers()->hasLockHotkey());
    // A single entry shows two things: no idle watch was asked for at the start, and the two
    // reports led to one new watch, of 90.0 seconds or 90'000 milliseconds.
    EXPECT_EQ(world.idleAlarm.watched,
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{90'000}}));
    // The new time reaches the settings of the lock already in force, without waiting for the next
    // lock.
    EXPECT_EQ(app.lock()->settings().handOffAfter, 600.0);
    EXPECT_TRUE(app.lock()->status().inForce) << "the lock in force goes on";
}

// Runs the built executable, since exit status, error text and files written can be seen from
// outside alone.
TEST(KavraAppCommandLine, RefusesWithOneLineAndWritesNothing) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string line;
    };
    // Status 1 stands for a start that cannot work, 2 for a refused URL. No case has a display, so
    // the rows with status 2 also show that the URL is judged before the display is looked for.
    const std::vector<Case> cases{
        {{}, 1, "Kavra: no X display to lock (DISPLAY is unset or cannot be reached)\n"},
        {{"kavra://lock"},
         1,
         "Kavra: no X display to lock (DISPLAY is unset or cannot be reached)\n"},
        {{"kavra://what"}, 2, "Kavra: Not a Kavra command: kavra://what\n"},
        {{"kavra://private/sometimes"},
         2,
         "Kavra: Not a Kavra command: kavra://private/sometimes\n"},
    };
    for (const auto& c : cases) {
        // Home, config and data folders are all placed under this one, so a single check at the
        // end finds whatever the process wrote. The bus address names a socket that does not
        // exist, which keeps the test away from a Kavra running in the developer's own session.
        TempFolder home;
        const auto result =
            runProcess(std::string{TORVA_BINARY_DIR} + "/Kavra", c.arguments, {},
                       {{"DISPLAY", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"HOME", home.path().string()},
                        {"XDG_CONFIG_HOME", (home / "config").string()},
                        {"XDG_DATA_HOME", (home / "data").string()},
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}});
        // `front()` on an empty vector is undefined, so the case without arguments gets a label of
        // its own.
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(result.status, c.status) << shown << ": " << result.err;
        // The whole error output is compared, so an extra warning from a library or a second line
        // fails the case too.
        EXPECT_EQ(result.err, c.line) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_TRUE(std::filesystem::is_empty(home.path())) << shown;
    }
}

}  // namespace
}  // namespace kavra::test
