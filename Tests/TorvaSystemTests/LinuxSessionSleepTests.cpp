// The session signals that start a lock: the login manager's coming sleep and its lock request
// for the watched session, heard by the session-signals backend as the composition root builds
// it, against the stand-in login manager on a private system bus (sessions c0, a text session,
// and c1, the watched graphical one) and look-alikes from another peer.
//
// "Nothing happened" is proven with a barrier: after the signal that must not count, the login
// manager sends one that does, routed after it, and only that one may arrive.

#include <gtest/gtest.h>
#include <unistd.h>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>

#include <Support/SessionWorld.hpp>
#include <memory>
#include <string>
#include <vector>

namespace torva::test {
namespace {

const char* name(SessionReport report) {
    switch (report) {
        case SessionReport::sessionLocked:
            return "sessionLocked";
        case SessionReport::sessionUnlocked:
            return "sessionUnlocked";
        case SessionReport::screenSaverActive:
            return "screenSaverActive";
        case SessionReport::screenSaverInactive:
            return "screenSaverInactive";
        case SessionReport::lockedSignal:
            return "lockedSignal";
        case SessionReport::unlockedSignal:
            return "unlockedSignal";
        case SessionReport::wake:
            return "wake";
        case SessionReport::sleeping:
            return "sleeping";
        case SessionReport::lockRequested:
            return "lockRequested";
    }
    return "?";
}

/// Makes the stand-in login manager emit a session's `Lock` signal, as the service itself.
void emitLock(sd_bus* via, const std::string& session) {
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(via, &call, login1Name, session.c_str(), mockInterface,
                                   "EmitSignal");
    sd_bus_message_append(call, "sss", "org.freedesktop.login1.Session", "Lock", "");
    sd_bus_message_open_container(call, 'a', "v");
    sd_bus_message_close_container(call);
    sd_bus_error error{};
    const int r = sd_bus_call(via, call, 2'000'000, &error, nullptr);
    sd_bus_message_unref(call);
    checkCall(r, error, "EmitSignal Lock");
}

struct LinuxSessionSleepTest : ::testing::Test {
    SessionWorld peers;
    MainLoop loop;
    std::unique_ptr<SystemServices> services = makeSystemServices(loop);
    std::vector<std::string> reports;
    std::unique_ptr<SessionSignalsPort::Subscription> subscription =
        services->sessionSignals->subscribe(
            {}, [this](SessionReport report) { reports.emplace_back(name(report)); });

    bool waitForReports(std::size_t count) {
        return runUntil(loop, [&] { return reports.size() >= count; });
    }
};

TEST_F(LinuxSessionSleepTest, TheComingSleepAndTheWakeAreEachTheirOwnReport) {
    peers.prepareForSleep(true);
    ASSERT_TRUE(waitForReports(1));
    peers.prepareForSleep(false);
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports, (std::vector<std::string>{"sleeping", "wake"}));
}

TEST_F(LinuxSessionSleepTest, OnlyTheWatchedSessionsLockRequestIsHeard) {
    emitLock(peers.system(), SessionWorld::textSession());
    emitLock(peers.system(), SessionWorld::graphicalSession());
    ASSERT_TRUE(waitForReports(1));
    peers.prepareForSleep(false);
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports, (std::vector<std::string>{"lockRequested", "wake"}));
}

TEST_F(LinuxSessionSleepTest, LookAlikesFromAnotherPeerReportNothing) {
    harness::BusConnection spoofer{peers.world().systemAddress()};
    // Broadcast, and addressed to each of this process's connections (ours among them).
    std::vector<std::string> targets{""};
    for (const auto& connection : peers.connectionsOf(peers.world().systemBus(), getpid())) {
        targets.push_back(connection);
    }
    ASSERT_GE(targets.size(), 3u);  // the world's and ours at least, and the broadcast
    for (const auto& target : targets) {
        SCOPED_TRACE("to '" + target + "'");
        sendLookAlike(
            spoofer.get(), SessionWorld::graphicalSession().c_str(),
            "org.freedesktop.login1.Session", "Lock", [](sd_bus_message*) {}, target);
        sendLookAlike(spoofer.get(), login1Path, "org.freedesktop.login1.Manager",
                      "PrepareForSleep", booleanArgument(true), target);
    }
    // Through the spoofer's connection, so that the bus routes the real signal after theirs.
    peers.prepareForSleep(false, spoofer.get());
    ASSERT_TRUE(waitForReports(1));
    emitLock(spoofer.get(), SessionWorld::graphicalSession());
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports, (std::vector<std::string>{"wake", "lockRequested"}));
}

}  // namespace
}  // namespace torva::test
