// The watcher driven through fakes with a simulated uptime: every start-up and exit case, the
// order of lock and relaunch, and the cooldown counted from the last actual relaunch.

#include <gtest/gtest.h>
#include <TorvaGuard/GuardMain.hpp>
#include <TorvaGuard/GuardWatcher.hpp>

#include <Support/FakeGuardServices.hpp>
#include <Support/TempFolder.hpp>
#include <fstream>
#include <sstream>

namespace torva {
namespace {

using test::CallLog;

const Date someDate = Date{std::chrono::seconds{1'740'817'800}};

// Each test drives a GuardWatcher through fakes held by this fixture. The app, lock and launcher
// fakes share one log, so a test can check the order of calls across them and not just within one.
// The log is declared before the fakes because their initialisers use it, and the watcher comes
// last so that it is destroyed before the fakes it was given.
class GuardWatcherTest : public ::testing::Test {
  public:
    // The raw value ends in a newline while the markers say "boot-A". The tests that expect a lock
    // therefore also need the line end to be dropped before the two are compared.
    GuardWatcherTest() { boot.setRaw("boot-A\n"); }

    GuardServices services() { return GuardServices{app, lock, launcher, uptime, boot}; }
    LockMarkerStore store() const { return LockMarkerStore{folder.path() / "Kavra/state.json"}; }
    // Only the boot session differs between tests; the date and the failure count of 2 are fixed,
    // so the boot decides whether a readable marker counts.
    void writeMarker(const std::string& bootSession) const {
        store().write(LockMarker{someDate, bootSession, 2});
    }
    // Calling this again destroys the previous watcher and builds a new one over the same fakes
    // and the same marker file, which is how the tests imitate a restarted guard. A reference from
    // an earlier call is then no longer valid.
    GuardWatcher& started() {
        watcher.emplace(store(), services());
        watcher->start();
        return *watcher;
    }
    /// The calls that carry out actions, without the watcher's queries.
    std::vector<std::string> actions() const {
        std::vector<std::string> result;
        for (const auto& call : log.calls) {
            // Filtering by exclusion keeps any other call in the result, so an action a test did
            // not expect makes its comparison fail.
            if (call != "watch" && call != "isRunning") {
                result.push_back(call);
            }
        }
        return result;
    }

    test::TempFolder folder;
    CallLog log;
    test::FakeMainApp app{log};
    test::FakeScreenLock lock{log};
    test::FakeAppLauncher launcher{log};
    test::FakeUptime uptime;
    test::FakeBootSession boot;
    std::optional<GuardWatcher> watcher;
};

using Calls = std::vector<std::string>;

TEST_F(GuardWatcherTest, ExitWithoutAMarkerOfThisBootDoesNothing) {
    struct Case {
        const char* name;
        std::function<void(GuardWatcherTest&)> arrange;
    };
    const Case cases[] = {
        {"no marker file", [](GuardWatcherTest&) {}},
        {"marker of another boot", [](GuardWatcherTest& t) { t.writeMarker("boot-B"); }},
        {"unreadable marker (a folder in its place)",
         [](GuardWatcherTest& t) { std::filesystem::create_directories(t.store().url()); }},
        {"undecodable marker",
         [](GuardWatcherTest& t) {
             // An output stream does not create missing folders, so without this the file would
             // not be written and the case would repeat "no marker file".
             std::filesystem::create_directories(t.store().url().parent_path());
             // The boot session matches this boot on purpose: if the guard took that field from a
             // marker it cannot decode in full, it would lock here.
             std::ofstream{t.store().url()} << "{\"lockedAt\":12,\"bootSession\":\"boot-A\"}";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes whatever the previous case left at the marker's path, be it a file or a folder.
        std::filesystem::remove_all(folder.path() / "Kavra");
        log.calls.clear();
        c.arrange(*this);
        // With the app running, the start has no reason to act, so the case tests the exit. The
        // log is not cleared in between, so a wrong action at start would show as well.
        app.running = true;
        started();
        app.terminate();
        EXPECT_EQ(actions(), Calls{});
        EXPECT_FALSE(watcher->lastRelaunch());
    }
}

TEST_F(GuardWatcherTest, ExitWithAMarkerOfThisBootLocksThenRelaunchesTheSiblingApp) {
    writeMarker("boot-A");
    app.running = true;
    started();
    EXPECT_EQ(actions(), Calls{});

    // Set after the start and with a fraction, so the last relaunch can equal 1234.5 only if the
    // uptime was read at the exit and kept unrounded.
    uptime.now = 1234.5;
    app.terminate();
    EXPECT_EQ(actions(), (Calls{"lockSession", "launch"}));
    EXPECT_EQ(lock.lockedSessions, Calls{"/session/c1"});
    ASSERT_EQ(launcher.launched.size(), 1u);
    EXPECT_EQ(launcher.launched[0], std::filesystem::path{"/opt/Kavra/bin/Kavra"});
    EXPECT_EQ(watcher->lastRelaunch(), 1234.5);
}

TEST_F(GuardWatcherTest, CooldownCountsFromTheLastActualRelaunch) {
    writeMarker("boot-A");
    app.running = true;
    started();
    uptime.now = 1000;
    app.terminate();  // lock and relaunch at 1000
    ASSERT_EQ(watcher->lastRelaunch(), 1000);

    struct Step {
        double now;
        Calls expected;
        double lastRelaunchAfter;
    };
    // The steps build on each other, since each one starts from the relaunch time the previous one
    // left. In the last two, 2199.999 is 599.999 s after the relaunch at 1600 and only locks,
    // while 2200 is exactly 600 s after it and relaunches. Had the lock at 1601 restarted the
    // count, 2200 would be 599 s after it and would only lock.
    const Step steps[] = {
        {1599, {"lockSession"}, 1000},            // 599 s after: lock only
        {1300, {"lockSession"}, 1000},            // an earlier uptime: still in the cooldown
        {1600, {"lockSession", "launch"}, 1600},  // exactly 600 s: relaunch again
        {1601, {"lockSession"}, 1600},            // counts from 1600, not from the lock at 1599
        {2199.999, {"lockSession"}, 1600},       {2200, {"lockSession", "launch"}, 2200},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.now);
        log.calls.clear();
        uptime.now = step.now;
        app.terminate();
        EXPECT_EQ(actions(), step.expected);
        EXPECT_EQ(watcher->lastRelaunch(), step.lastRelaunchAfter);
    }
}

TEST_F(GuardWatcherTest, StartDecision) {
    struct Case {
        const char* name;
        bool running;
        std::optional<std::string> markerBoot;
        Calls expected;
    };
    const Case cases[] = {
        {"running, marker of this boot", true, "boot-A", {}},
        {"running, no marker", true, std::nullopt, {}},
        {"not running, no marker", false, std::nullopt, {}},
        {"not running, marker of another boot", false, "boot-B", {}},
        {"not running, marker of this boot", false, "boot-A", {"lockSession", "launch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder.path() / "Kavra");
        if (c.markerBoot) {
            writeMarker(*c.markerBoot);
        }
        log.calls.clear();
        app.running = c.running;
        uptime.now = 50;
        started();
        EXPECT_EQ(actions(), c.expected);
        // The one non-empty expectation has two calls, lock and launch, so a size of 2 stands for
        // "relaunched". In the other cases no relaunch time may be set, or a later exit would fall
        // into a cooldown that never began.
        EXPECT_EQ(watcher->lastRelaunch().has_value(), c.expected.size() == 2);
        // Subscribed before anything was asked, so an early termination is not missed.
        ASSERT_GE(log.calls.size(), 2u);
        EXPECT_EQ(log.calls[0], "watch");
        EXPECT_EQ(log.calls[1], "isRunning");
    }
}

TEST_F(GuardWatcherTest, AStartThatRelaunchedStartsTheCooldown) {
    writeMarker("boot-A");
    app.running = false;
    uptime.now = 10;
    started();
    EXPECT_EQ(watcher->lastRelaunch(), 10);
    log.calls.clear();
    // The relaunch at start was at 10, so 609 is 599 s later and only locks, and 610 below is 600
    // s later and relaunches.
    uptime.now = 609;
    app.terminate();
    EXPECT_EQ(actions(), Calls{"lockSession"});
    log.calls.clear();
    uptime.now = 610;
    app.terminate();
    EXPECT_EQ(actions(), (Calls{"lockSession", "launch"}));
}

TEST_F(GuardWatcherTest, ARestartedGuardHasNoCooldown) {
    writeMarker("boot-A");
    app.running = true;
    started();
    uptime.now = 100;
    app.terminate();
    // The guard is killed and started again by its service manager, the app running again.
    log.calls.clear();
    // If the app were still down, the new watcher would relaunch it at start, at uptime 100, and
    // the exit at 101 would then fall into that cooldown.
    app.running = true;
    started();
    // One second after the first relaunch the old watcher would only have locked. The new one
    // launches because the relaunch time does not carry over from one watcher to the next.
    uptime.now = 101;
    app.terminate();
    EXPECT_EQ(actions(), (Calls{"lockSession", "launch"}));
}

TEST_F(GuardWatcherTest, TheLockFallsBackAndItsFailureStopsNothing) {
    writeMarker("boot-A");
    struct Case {
        const char* name;
        std::optional<std::string> display;
        bool acceptSession;
        bool acceptScreenSaver;
        Calls expected;
    };
    // The session lock comes first and the screen saver is the fallback. A refusal shows both
    // calls; without a display session there is nothing to ask the login manager for, so
    // "lockSession" is missing. The launch follows in every row, even when both ways to lock fail.
    const Case cases[] = {
        {"login manager refuses",
         "/session/c1",
         false,
         true,
         {"lockSession", "lockScreenSaver", "launch"}},
        {"no graphical session", std::nullopt, true, true, {"lockScreenSaver", "launch"}},
        {"no way to lock at all", std::nullopt, false, false, {"lockScreenSaver", "launch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.calls.clear();
        lock.displaySession = c.display;
        lock.acceptSessionLock = c.acceptSession;
        lock.acceptScreenSaverLock = c.acceptScreenSaver;
        app.running = true;
        // The uptime stays the same across the cases, so a reused watcher would be in its cooldown
        // from the second case on and would not launch.
        started();
        app.terminate();
        EXPECT_EQ(actions(), c.expected);
    }
}

TEST_F(GuardWatcherTest, AFailedRelaunchTargetIsNotLaunched) {
    writeMarker("boot-A");
    launcher.folder.clear();  // the guard's own folder is unknown
    app.running = true;
    started();
    app.terminate();
    EXPECT_EQ(actions(), Calls{"lockSession"});
    // The relaunch time is set although nothing was launched, so it marks the attempt and not a
    // success. The cooldown then holds back further attempts too.
    EXPECT_TRUE(watcher->lastRelaunch().has_value());
}

TEST_F(GuardWatcherTest, TheBootSessionThatCannotBeReadIsUnknown) {
    // Both reads failed: the marker was written with "unknown" and the guard reads "unknown".
    boot.fail();
    writeMarker("unknown");
    app.running = false;
    started();
    // "unknown" is compared like any other boot session, so two failed reads match and the guard
    // locks rather than leaving the screen open.
    EXPECT_EQ(actions(), (Calls{"lockSession", "launch"}));
}

// GuardMain::run over the same doubles, collecting what it reports.
class GuardMainTest : public GuardWatcherTest {
  protected:
    int runMain() {
        app.loop = &loop;
        // No marker is written in this folder, so the runs deal with watching and its failures,
        // not with locking. Lines are joined as they come, so comparing the whole string also
        // catches a repeated message or a missing line end.
        return GuardMain::run(loop, LockMarkerStore{folder.path() / "state.json"},
                              GuardServices{app, lock, launcher, uptime, boot},
                              [&](std::string_view line) { errors += line; });
    }
    std::string errors;
    MainLoop loop;
};

TEST_F(GuardMainTest, ReportsOnceAndFailsWhenTheMainAppCannotBeWatched) {
    app.failWatch = true;
    const int status = runMain();
    EXPECT_NE(status, 0);
    EXPECT_EQ(errors, "KavraGuard: no session bus here\n");
}

TEST_F(GuardMainTest, EndsWithAFailureWhenTheConnectionEnds) {
    app.dispatchesLeft = 3;
    const int status = runMain();
    EXPECT_NE(status, 0);
    EXPECT_EQ(errors, "KavraGuard: the session bus connection ended\n");
    // The count starts at 3 and has to end below zero, which shows that run kept going through
    // those dispatches and did not give up at the first one.
    EXPECT_LT(app.dispatchesLeft, 0);
}

}  // namespace
}  // namespace torva
