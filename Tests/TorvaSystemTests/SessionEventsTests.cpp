// SessionEvents and DisplayAwake over their doubles: which reports reach which action, edges of
// the lock state, stop, actions read at delivery time, and the display hold's states.

#include <gtest/gtest.h>
#include <TorvaSystem/DisplayAwake.hpp>
#include <TorvaSystem/SessionEvents.hpp>

#include <Support/FakeGuardServices.hpp>
#include <Support/FakeSessionServices.hpp>
#include <string>
#include <vector>

namespace torva::test {
namespace {

using Report = SessionReport;

struct SessionEventsTest : ::testing::Test {
    CallLog log;
    FakeScreenLock screenLock{log};
    FakeSessionSignals signals;
    FakeScreenChanges screens;
    std::vector<std::string> calls;

    std::shared_ptr<SessionEvents> make(SessionEvents::Names names = SessionEvents::Names::system) {
        auto events = SessionEvents::make(std::move(names), {signals, screens, screenLock});
        record(*events);
        return events;
    }

    void record(SessionEvents& events) {
        events.onMacOSLocked = [this] { calls.push_back("locked"); };
        events.onMacOSUnlocked = [this] { calls.push_back("unlocked"); };
        events.onWake = [this] { calls.push_back("wake"); };
        events.onScreensChanged = [this] { calls.push_back("screens"); };
    }
};

TEST_F(SessionEventsTest, SystemNamesWatchTheGraphicalSessionAndNoNamedSignals) {
    screenLock.displaySession = "/org/freedesktop/login1/session/c7";
    const auto events = make();
    ASSERT_EQ(signals.sources.size(), 1u);
    EXPECT_EQ(signals.sources[0].lockSession, "/org/freedesktop/login1/session/c7");
    EXPECT_FALSE(signals.sources[0].named);
}

TEST_F(SessionEventsTest, WithoutAGraphicalSessionOnlyTheScreenSaverIsLeft) {
    screenLock.displaySession.reset();
    screenLock.sessions = {{"/session/tty", "tty"}};
    const auto events = make();
    ASSERT_EQ(signals.sources.size(), 1u);
    EXPECT_FALSE(signals.sources[0].lockSession);
    EXPECT_FALSE(signals.sources[0].named);
}

TEST_F(SessionEventsTest, NamesOfOnesOwnReplaceTheSystemsLockSources) {
    const SessionEvents::Names names{"org.example.Test.Locked", "org.example.Test.Unlocked"};
    const auto events = make(names);
    ASSERT_EQ(signals.sources.size(), 1u);
    EXPECT_EQ(signals.sources[0].named, names);
    EXPECT_FALSE(signals.sources[0].lockSession);
}

TEST_F(SessionEventsTest, ReportsReachTheirActions) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"lock then unlock", {Report::lockedState, Report::unlockedState}, {"locked", "unlocked"}},
        {"the state starts unlocked", {Report::unlockedState}, {}},
        {"a repeated state is no edge",
         {Report::lockedState, Report::lockedState, Report::lockedState, Report::unlockedState,
          Report::unlockedState},
         {"locked", "unlocked"}},
        {"named signals are events, each one called",
         {Report::lockedSignal, Report::lockedSignal, Report::unlockedSignal,
          Report::unlockedSignal},
         {"locked", "locked", "unlocked", "unlocked"}},
        {"wakes are events", {Report::wake, Report::wake}, {"wake", "wake"}},
        {"edges around a wake",
         {Report::lockedState, Report::wake, Report::lockedState, Report::unlockedState},
         {"locked", "wake", "unlocked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
    EXPECT_EQ(calls, (std::vector<std::string>{"screens", "screens"}));
}

TEST_F(SessionEventsTest, DefaultActionsDoNothing) {
    const auto events =
        SessionEvents::make(SessionEvents::Names::system, {signals, screens, screenLock});
    signals.send(Report::lockedState);
    signals.send(Report::wake);
    screens.change();
    // Set afterwards: the edge was taken by the default, so the same state calls nothing now.
    record(*events);
    signals.send(Report::lockedState);
    signals.send(Report::unlockedState);
    EXPECT_EQ(calls, (std::vector<std::string>{"unlocked"}));
}

TEST_F(SessionEventsTest, TheActionIsReadWhenTheReportArrives) {
    const auto events = make();
    signals.send(Report::wake);
    events->onWake = [this] { calls.push_back("new wake"); };
    signals.send(Report::wake);
    EXPECT_EQ(calls, (std::vector<std::string>{"wake", "new wake"}));
}

TEST_F(SessionEventsTest, StopEndsEveryListeningAndTwiceIsHarmless) {
    const auto events = make();
    events->stop();
    EXPECT_EQ(signals.liveSubscriptions(), 0u);
    signals.send(Report::lockedState);
    signals.send(Report::lockedSignal);
    signals.send(Report::wake);
    screens.change();
    events->stop();
    EXPECT_TRUE(calls.empty());
}

TEST_F(SessionEventsTest, AnActionMayStopOrEndItsOwner) {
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
        calls.push_back("locked");
        events.reset();
    };
    signals.send(Report::lockedState);
    EXPECT_EQ(events, nullptr);
    signals.send(Report::unlockedState);
    screens.change();
    EXPECT_EQ(calls, (std::vector<std::string>{"locked"}));
}

TEST_F(SessionEventsTest, DestroyedEventsHearNothing) {
    auto events = make();
    events.reset();
    EXPECT_EQ(signals.liveSubscriptions(), 0u);
    signals.send(Report::lockedState);
    screens.change();
    EXPECT_TRUE(calls.empty());
}

// --- DisplayAwake ----------------------------------------------------------------------------

TEST(DisplayAwakeTest, HoldsUnderTheProductNameWithTheReasonGiven) {
    FakeDisplayInhibit port;
    DisplayAwake awake{"Locked by Kavra", port};
    EXPECT_FALSE(awake.isHeld());
    EXPECT_EQ(awake.reason(), "Locked by Kavra");
    awake.hold();
    EXPECT_TRUE(awake.isHeld());
    EXPECT_EQ(port.requests,
              (std::vector<FakeDisplayInhibit::Request>{{"Kavra", "Locked by Kavra"}}));
}

TEST(DisplayAwakeTest, HoldsDoNotNest) {
    struct Case {
        const char* name;
        std::vector<char> steps;  // 'h' hold, 'r' release
        std::size_t inhibits;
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
        FakeDisplayInhibit port;
        {
            DisplayAwake awake{"reason", port};
            for (const char step : c.steps) {
                step == 'h' ? awake.hold() : awake.release();
            }
            EXPECT_EQ(port.requests.size(), c.inhibits);
            EXPECT_EQ(port.lifted, c.lifted);
            EXPECT_EQ(awake.isHeld(), c.heldAfter);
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
    EXPECT_TRUE(port.lifted.empty());
    port.refuse = false;
    awake.hold();
    EXPECT_TRUE(awake.isHeld());
    EXPECT_EQ(port.requests.size(), 2u);
}

TEST(DisplayAwakeTest, DestroyingAHeldOneReleasesItsCookie) {
    FakeDisplayInhibit port;
    {
        DisplayAwake first{"first", port};
        first.hold();
        DisplayAwake second{"second", port};
        second.hold();
        DisplayAwake never{"never", port};
    }
    // Destroyed in reverse order of construction.
    EXPECT_EQ(port.lifted, (std::vector<std::uint32_t>{2, 1}));
}

}  // namespace
}  // namespace torva::test
