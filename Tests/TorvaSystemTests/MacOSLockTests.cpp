// Which session the lock goes to, which way is taken, and what is answered when a way fails.

#include <gtest/gtest.h>
#include <TorvaSystem/MacOSLock.hpp>

#include <Support/FakeGuardServices.hpp>

namespace torva {
namespace {

using test::CallLog;
using test::FakeScreenLock;

// Every case checks graphicalSession and isAvailable against the same expected value, so the two
// can't drift apart: the lock counts as available exactly when a graphical session is found.
TEST(MacOSLockTest, TheGraphicalSessionIsTheDisplayElseTheFirstOfAGraphicalType) {
    struct Case {
        const char* name;
        std::optional<std::string> display;
        std::vector<LoginSession> sessions;
        std::optional<std::string> expected;
    };
    // The order matters. With no display the search passes over tty and stops at "/s/way". The
    // display case names "/s/x", which is not the first graphical entry, so that answer can only
    // have come from the display.
    const std::vector<LoginSession> mixed{
        {"/s/tty", "tty"}, {"/s/way", "wayland"}, {"/s/x", "x11"}};
    const Case cases[] = {
        {"the display session wins", "/s/x", mixed, "/s/x"},
        {"no display: the first graphical one", std::nullopt, mixed, "/s/way"},
        {"an empty display counts as none", "", mixed, "/s/way"},
        {"text sessions only",
         std::nullopt,
         {{"/s/tty", "tty"}, {"/s/u", "unspecified"}},
         std::nullopt},
        {"no sessions", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        FakeScreenLock port{log};
        port.displaySession = c.display;
        port.sessions = c.sessions;
        EXPECT_EQ(MacOSLock::graphicalSession(port), c.expected);
        EXPECT_EQ(MacOSLock::isAvailable(port), c.expected.has_value());
    }
}

// The result of engage says whether one of the two ways accepted. The call log adds what the
// result can't show: which ways were tried, and in which order.
TEST(MacOSLockTest, EngageTakesThePrimaryWayThenTheScreenSaver) {
    struct Case {
        const char* name;
        std::optional<std::string> display;
        bool acceptSession;
        bool acceptScreenSaver;
        bool result;
        std::vector<std::string> calls;
    };
    // In the first row the screen saver would accept as well, yet it must not be called once the
    // session lock has succeeded. In the third row the session lock would accept, but without a
    // graphical session it is never asked.
    const Case cases[] = {
        {"login manager locks", "/s/x", true, true, true, {"lockSession"}},
        {"login manager refuses", "/s/x", false, true, true, {"lockSession", "lockScreenSaver"}},
        {"no graphical session", std::nullopt, true, true, true, {"lockScreenSaver"}},
        {"nothing works", "/s/x", false, false, false, {"lockSession", "lockScreenSaver"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        FakeScreenLock port{log};
        port.displaySession = c.display;
        port.acceptSessionLock = c.acceptSession;
        port.acceptScreenSaverLock = c.acceptScreenSaver;
        EXPECT_EQ(MacOSLock::engage(port), c.result);
        EXPECT_EQ(log.calls, c.calls);
    }
}

// The last row sets the hint to true and still expects false, because a hint counts only when
// there is a graphical session it can belong to.
TEST(MacOSLockTest, IsScreenLockedIsTheHintOfTheGraphicalSessionAndFalseWhenUnknown) {
    struct Case {
        const char* name;
        std::optional<std::string> display;
        std::optional<bool> hint;
        bool expected;
    };
    const Case cases[] = {
        {"locked", "/s/x", true, true},
        {"unlocked", "/s/x", false, false},
        {"hint unknown", "/s/x", std::nullopt, false},
        {"no graphical session", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        FakeScreenLock port{log};
        port.displaySession = c.display;
        port.lockedHint = c.hint;
        EXPECT_EQ(MacOSLock::isScreenLocked(port), c.expected);
    }
}

}  // namespace
}  // namespace torva
