// SessionEvents and DisplayAwake over their doubles: which reports reach which action, edges of
// the lock state, stop, actions read at delivery time, and the display hold's states.

#include <gtest/gtest.h>
#include <TorvaSystem/DisplayAwake.hpp>
#include <TorvaSystem/SessionEvents.hpp>

#include <Support/FakeSessionServices.hpp>
#include <string>
#include <vector>

namespace torva::test {
namespace {

using Report = SessionReport;

// The fakes and the log are fixture members, so they outlive the SessionEvents held by each test
// body. The recording actions capture the fixture's this pointer, which stays valid for the same
// reason.
struct SessionEventsTest : ::testing::Test {
    FakeSessionSignals signals;
    FakeScreenChanges screens;
    std::vector<std::string> calls;

    // The actions are attached only after the factory returns, so a call made while it runs would
    // go to the defaults and leave no entry in the log.
    std::shared_ptr<SessionEvents> make(SessionEvents::Names names = SessionEvents::Names::system) {
        auto events = SessionEvents::make(std::move(names), {signals, screens});
        record(*events);
        return events;
    }

    // Kept apart from make() so that a test can attach the actions late, once reports have already
    // been delivered to the defaults.
    void record(SessionEvents& events) {
        events.onMacOSLocked = [this] { calls.push_back("locked"); };
        events.onMacOSUnlocked = [this] { calls.push_back("unlocked"); };
        events.onWake = [this] { calls.push_back("wake"); };
        events.onScreensChanged = [this] { calls.push_back("screens"); };
    }
};

TEST_F(SessionEventsTest, SystemNamesWatchTheSystemsLockSourcesAndNoNamedSignals) {
    const auto events = make();
    // Fatal on a mismatch, because the next line indexes the first element.
    ASSERT_EQ(signals.sources.size(), 1u);
    EXPECT_FALSE(signals.sources[0].named);
}

TEST_F(SessionEventsTest, NamesOfOnesOwnReplaceTheSystemsLockSources) {
    const SessionEvents::Names names{"org.example.Test.Locked", "org.example.Test.Unlocked"};
    const auto events = make(names);
    // Still one source: the pair of names travels inside it and adds no second subscription.
    ASSERT_EQ(signals.sources.size(), 1u);
    EXPECT_EQ(signals.sources[0].named, names);
}

// Each row is a sequence of reports and the exact calls it must cause, in order. Session and
// screen saver reports drive a remembered lock state and call only on its edges, while named
// signals and wakes call every time.
TEST_F(SessionEventsTest, ReportsReachTheirActions) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::vector<std::string> expected;
    };
    // Who locked matters. Saver active, saver inactive, session locked gives two "locked" calls,
    // since the saver's end clears its own lock silently. If the session lock arrives between the
    // two saver reports, the saver's end changes nothing and the later session unlock calls
    // "unlocked".
    const std::vector<Case> cases{
        {"the session locks and unlocks",
         {Report::sessionLocked, Report::sessionUnlocked},
         {"locked", "unlocked"}},
        {"the state starts unlocked", {Report::sessionUnlocked}, {}},
        {"a repeated state is no edge",
         {Report::sessionLocked, Report::sessionLocked, Report::screenSaverActive,
          Report::sessionUnlocked, Report::sessionUnlocked},
         {"locked", "unlocked"}},
        {"the screen saver locks",
         {Report::screenSaverActive, Report::screenSaverActive},
         {"locked"}},
        {"the screen saver never unlocks the session's lock",
         {Report::sessionLocked, Report::screenSaverActive, Report::screenSaverInactive,
          Report::screenSaverInactive},
         {"locked"}},
        {"the screen saver's own lock ends without a call, and the next lock is an edge",
         {Report::screenSaverActive, Report::screenSaverInactive, Report::sessionLocked,
          Report::sessionUnlocked},
         {"locked", "locked", "unlocked"}},
        {"an unlock of a session not heard locked is no unlock",
         {Report::screenSaverActive, Report::sessionUnlocked, Report::screenSaverInactive},
         {"locked"}},
        {"the session's unlock ends a lock the screen saver reported first",
         {Report::screenSaverActive, Report::sessionLocked, Report::screenSaverInactive,
          Report::sessionUnlocked, Report::screenSaverInactive},
         {"locked", "unlocked"}},
        {"after the session's unlock the screen saver locks again",
         {Report::sessionLocked, Report::screenSaverActive, Report::sessionUnlocked,
          Report::screenSaverActive},
         {"locked", "unlocked", "locked"}},
        {"named signals are events, each one called",
         {Report::lockedSignal, Report::lockedSignal, Report::unlockedSignal,
          Report::unlockedSignal},
         {"locked", "locked", "unlocked", "unlocked"}},
        {"wakes are events", {Report::wake, Report::wake}, {"wake", "wake"}},
        {"edges around a wake",
         {Report::sessionLocked, Report::wake, Report::sessionLocked, Report::sessionUnlocked},
         {"locked", "wake", "unlocked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and the fakes are shared by all rows. Clearing the log here, and letting the
        // previous row's events die at the end of its pass, keeps one row's calls out of the next.
        calls.clear();
        const auto events = make();
        for (const Report report : c.reports) {
            signals.send(report);
        }
        EXPECT_EQ(calls, c.expected);
    }
}

TEST_F(SessionEventsTest, ScreenChangesReachTheirAction) {
    const auto events = make();
    screens.change();
    screens.change();
    // Two changes give two calls; unlike the lock state, screen changes are not reduced to edges.
    EXPECT_EQ(calls, (std::vector<std::string>{"screens", "screens"}));
}

TEST_F(SessionEventsTest, DefaultActionsDoNothing) {
    // Built directly instead of through make(), which would replace the default actions under
    // test.
    const auto events = SessionEvents::make(SessionEvents::Names::system, {signals, screens});
    signals.send(Report::sessionLocked);
    signals.send(Report::wake);
    screens.change();
    // Set afterwards: the edge was taken by the default, so the same state calls nothing now.
    record(*events);
    // The state is already locked, so this adds nothing to the log; the unlock after it is a real
    // edge and gives the single entry.
    signals.send(Report::sessionLocked);
    signals.send(Report::sessionUnlocked);
    EXPECT_EQ(calls, (std::vector<std::string>{"unlocked"}));
}

TEST_F(SessionEventsTest, TheActionIsReadWhenTheReportArrives) {
    const auto events = make();
    signals.send(Report::wake);
    // Replaced between two identical reports: the first wake must log the old word and the second
    // the new one, which fails if the action was copied at subscription.
    events->onWake = [this] { calls.push_back("new wake"); };
    signals.send(Report::wake);
    EXPECT_EQ(calls, (std::vector<std::string>{"wake", "new wake"}));
}

TEST_F(SessionEventsTest, StopEndsEveryListeningAndTwiceIsHarmless) {
    const auto events = make();
    events->stop();
    // This count covers the signals fake only. That the screen subscription has ended is shown by
    // the change sent below, which must leave the log empty.
    EXPECT_EQ(signals.liveSubscriptions(), 0u);
    signals.send(Report::sessionLocked);
    signals.send(Report::lockedSignal);
    signals.send(Report::wake);
    screens.change();
    events->stop();
    EXPECT_TRUE(calls.empty());
}

// Both halves re-enter the object from inside its own callback: first by stopping it, then by
// destroying it while the action is still running.
TEST_F(SessionEventsTest, AnActionMayStopOrEndItsOwner) {
    // Not const, unlike in the other tests, because the second half assigns a new object and
    // resets the pointer from within an action.
    auto events = make();
    events->onWake = [&] {
        calls.push_back("wake");
        events->stop();
    };
    signals.send(Report::wake);
    signals.send(Report::wake);
    EXPECT_EQ(calls, (std::vector<std::string>{"wake"}));

    calls.clear();
    events = make();
    events->onMacOSLocked = [&] {
        // Logged before the reset, since the closure belongs to the object being destroyed and its
        // captures may be gone afterwards.
        calls.push_back("locked");
        events.reset();
    };
    signals.send(Report::sessionLocked);
    // A null pointer proves that the action ran the reset; the reports that follow must then find
    // no listener.
    EXPECT_EQ(events, nullptr);
    signals.send(Report::sessionUnlocked);
    screens.change();
    EXPECT_EQ(calls, (std::vector<std::string>{"locked"}));
}

TEST_F(SessionEventsTest, DestroyedEventsHearNothing) {
    auto events = make();
    // No stop() comes first: dropping the pointer alone has to end the subscriptions.
    events.reset();
    EXPECT_EQ(signals.liveSubscriptions(), 0u);
    signals.send(Report::sessionLocked);
    screens.change();
    EXPECT_TRUE(calls.empty());
}

// --- DisplayAwake ----------------------------------------------------------------------------

TEST(DisplayAwakeTest, HoldsUnderTheProductNameWithTheReasonGiven) {
    // Declared before the DisplayAwake so that it is destroyed after it; a held one still calls
    // the port from its destructor.
    FakeDisplayInhibit port;
    DisplayAwake awake{"Locked by Kavra", port};
    EXPECT_FALSE(awake.isHeld());
    EXPECT_EQ(awake.reason(), "Locked by Kavra");
    awake.hold();
    EXPECT_TRUE(awake.isHeld());
    EXPECT_EQ(port.requests,
              (std::vector<FakeDisplayInhibit::Request>{{"Kavra", "Locked by Kavra"}}));
}

// Checks that holding is a flag and not a counter: after two holds, one release is enough, and a
// second release has nothing left to lift.
TEST(DisplayAwakeTest, HoldsDoNotNest) {
    struct Case {
        const char* name;
        std::vector<char> steps;  // 'h' hold, 'r' release
        std::size_t inhibits;
        // Cookies handed back to the port, in order. The fake numbers them from 1, so hold,
        // release, hold has lifted {1} while the second hold is still outstanding.
        std::vector<std::uint32_t> lifted;
        bool heldAfter;
    };
    const std::vector<Case> cases{
        {"hold twice asks once", {'h', 'h'}, 1, {}, true},
        {"release without a hold does nothing", {'r'}, 0, {}, false},
        {"hold, release, hold asks again", {'h', 'r', 'h'}, 2, {1}, true},
        {"release twice lifts once", {'h', 'r', 'r'}, 1, {1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh port for each row, so the cookies start at 1 again and the request count is that
        // row's own.
        FakeDisplayInhibit port;
        {
            DisplayAwake awake{"reason", port};
            for (const char step : c.steps) {
                step == 'h' ? awake.hold() : awake.release();
            }
            EXPECT_EQ(port.requests.size(), c.inhibits);
            EXPECT_EQ(port.lifted, c.lifted);
            EXPECT_EQ(awake.isHeld(), c.heldAfter);
            // Comes after the checks, so the cookie it may lift does not appear in the list
            // compared above.
            awake.release();
        }
    }
}

TEST(DisplayAwakeTest, ARefusedHoldIsNotHeldAndALaterHoldAsksAgain) {
    FakeDisplayInhibit port;
    DisplayAwake awake{"reason", port};
    port.refuse = true;
    awake.hold();
    EXPECT_FALSE(awake.isHeld());
    awake.release();
    // A refused request yields no cookie, so the release before this line must not reach the port.
    EXPECT_TRUE(port.lifted.empty());
    port.refuse = false;
    awake.hold();
    EXPECT_TRUE(awake.isHeld());
    // The refused attempt is counted too: one refused plus one granted makes two.
    EXPECT_EQ(port.requests.size(), 2u);
}

TEST(DisplayAwakeTest, DestroyingAHeldOneReleasesItsCookie) {
    FakeDisplayInhibit port;
    {
        DisplayAwake first{"first", port};
        first.hold();
        DisplayAwake second{"second", port};
        second.hold();
        // Never held, so its destruction must add no entry; the list below has two cookies for
        // three objects.
        DisplayAwake never{"never", port};
    }
    // Destroyed in reverse order of construction.
    EXPECT_EQ(port.lifted, (std::vector<std::uint32_t>{2, 1}));
}

}  // namespace
}  // namespace torva::test
