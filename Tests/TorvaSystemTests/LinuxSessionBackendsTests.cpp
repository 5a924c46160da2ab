// SessionEvents and DisplayAwake over their Linux backends as the composition root builds them
// (one connection per bus, one X connection, shared with the other services), against real
// peers: a stand-in login manager on a private system bus, a stand-in screen saver on a private
// session bus, look-alike signals from another peer, and an X server whose screen is resized.
//
// "Nothing happened" is always proven with a barrier: after the look-alike, the real service
// sends a signal of its own, and only that one may arrive.

#include <gtest/gtest.h>
#include <unistd.h>
#include <TorvaCore/lock/LockMachine.hpp>
#include <TorvaSystem/DisplayAwake.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/SessionEvents.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>

#include <Support/SessionWorld.hpp>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace torva::test {
namespace {

struct LinuxSessionEventsTest : ::testing::Test {
    SessionWorld peers;
    MainLoop loop;
    std::unique_ptr<SystemServices> services = makeSystemServices(loop);
    SessionSignalsPort* signals = services->sessionSignals.get();
    ScreenChangesPort* screens = services->screenChanges.get();
    std::vector<std::string> calls;

    std::shared_ptr<SessionEvents> make(SessionEvents::Names names = SessionEvents::Names::system,
                                        std::vector<std::string>* into = nullptr) {
        auto events = SessionEvents::make(std::move(names), {*signals, *screens});
        auto* list = into ? into : &calls;
        events->onMacOSLocked = [list] { list->push_back("locked"); };
        events->onMacOSUnlocked = [list] { list->push_back("unlocked"); };
        events->onWake = [list] { list->push_back("wake"); };
        events->onScreensChanged = [list] { list->push_back("screens"); };
        return events;
    }

    /// Dispatches until `count` calls have arrived (and a little more is not waited for).
    bool waitForCalls(std::size_t count, std::vector<std::string>* list = nullptr) {
        auto* l = list ? list : &calls;
        return runUntil(loop, [&] { return l->size() >= count; });
    }

    /// The real login manager's wake, as the barrier after which nothing else may have come.
    void barrier() {
        const std::size_t before = calls.size();
        peers.prepareForSleep(false);
        ASSERT_TRUE(waitForCalls(before + 1));
        ASSERT_EQ(calls.back(), "wake");
    }
};

TEST_F(LinuxSessionEventsTest, EitherSourceLocksAndOnlyTheLoginManagerUnlocks) {
    const auto events = make();
    peers.setLockedHint(true);
    ASSERT_TRUE(waitForCalls(1));
    // The same state again, from both sources: no call. The screen saver's stop unlocks nothing.
    peers.setLockedHint(true);
    peers.activeChanged(true);
    peers.activeChanged(false);
    barrier();
    peers.setLockedHint(false);
    ASSERT_TRUE(waitForCalls(3));
    // The screen saver's start is a lock of its own; its stop ends it without a call, so that
    // its next start is a lock again.
    peers.activeChanged(true);
    ASSERT_TRUE(waitForCalls(4));
    peers.activeChanged(false);
    peers.activeChanged(true);
    ASSERT_TRUE(waitForCalls(5));
    EXPECT_EQ(calls, (std::vector<std::string>{"locked", "wake", "unlocked", "locked", "locked"}))
        << ::testing::PrintToString(calls);
}

// A PropertiesChanged may name a property as changed without its value ("invalidated"): the
// login manager's word that LockedHint changed, to be read again. A lock told that way is a lock;
// an unlock told that way is not heard (only a value is an unlock).
TEST_F(LinuxSessionEventsTest, ALockedHintToldAsInvalidatedIsReadAgainAndLocks) {
    const auto events = make();
    barrier();
    peers.invalidateLockedHint(true);
    ASSERT_TRUE(waitForCalls(2));
    peers.invalidateLockedHint(false);
    barrier();
    EXPECT_EQ(calls, (std::vector<std::string>{"wake", "locked", "wake"}));
}

TEST_F(LinuxSessionEventsTest, OnlyTheEndOfASleepIsAWake) {
    const auto events = make();
    peers.prepareForSleep(true);
    barrier();
    EXPECT_EQ(calls, (std::vector<std::string>{"wake"}));
}

TEST_F(LinuxSessionEventsTest, StartedWhileLockedHearsTheLockOnce) {
    peers.setLockedHint(true);
    const auto events = make();
    ASSERT_TRUE(waitForCalls(1));
    peers.setLockedHint(true);
    barrier();
    EXPECT_EQ(calls, (std::vector<std::string>{"locked", "wake"}));
}

TEST_F(LinuxSessionEventsTest, LookAlikesFromAnotherPeerCallNothing) {
    const auto events = make();
    harness::BusConnection systemSpoofer{peers.world().systemAddress()};
    harness::BusConnection sessionSpoofer{peers.world().sessionAddress()};
    const std::string session = SessionWorld::graphicalSession();
    // Broadcast, and addressed to each of this process's connections (ours among them).
    std::vector<std::string> systemTargets{""};
    std::vector<std::string> sessionTargets{""};
    for (const auto& name : peers.connectionsOf(peers.world().systemBus(), getpid())) {
        systemTargets.push_back(name);
    }
    for (const auto& name : peers.connectionsOf(peers.world().sessionBus(), getpid())) {
        sessionTargets.push_back(name);
    }
    ASSERT_GE(systemTargets.size(), 3u);  // the world's, the spoofer's and ours at least
    ASSERT_GE(sessionTargets.size(), 3u);
    for (const auto& target : systemTargets) {
        SCOPED_TRACE("system bus, to '" + target + "'");
        sendLookAlike(systemSpoofer.get(), session.c_str(), "org.freedesktop.DBus.Properties",
                      "PropertiesChanged", lockedHintChange(true), target);
        sendLookAlike(systemSpoofer.get(), login1Path, "org.freedesktop.login1.Manager",
                      "PrepareForSleep", booleanArgument(false), target);
    }
    for (const auto& target : sessionTargets) {
        SCOPED_TRACE("session bus, to '" + target + "'");
        sendLookAlike(sessionSpoofer.get(), screenSaverPath, screenSaverName, "ActiveChanged",
                      booleanArgument(true), target);
    }
    // The barriers go through the spoofers' connections, so the bus routes them after the
    // look-alikes.
    peers.prepareForSleep(false, systemSpoofer.get());
    ASSERT_TRUE(waitForCalls(1));
    peers.activeChanged(true, sessionSpoofer.get());
    ASSERT_TRUE(runUntil(loop, [&] { return calls.back() == "locked"; }));
    // Had a look-alike got through, a lock would stand before the wake, or two before the end.
    EXPECT_EQ(calls, (std::vector<std::string>{"wake", "locked"}));
}

TEST_F(LinuxSessionEventsTest, WhoeverOwnsTheLoginManagersNameNowIsTheOneHeard) {
    const auto events = make();
    harness::BusConnection successor{peers.world().systemAddress()};
    // Not the owner yet: ignored. Then the login manager ends and the name passes to it.
    sendLookAlike(successor.get(), login1Path, "org.freedesktop.login1.Manager", "PrepareForSleep",
                  booleanArgument(false));
    peers.world().stopLoginManager();
    ASSERT_GE(sd_bus_request_name(successor.get(), login1Name, 0), 0);
    sendLookAlike(successor.get(), SessionWorld::graphicalSession().c_str(),
                  "org.freedesktop.DBus.Properties", "PropertiesChanged", lockedHintChange(true));
    ASSERT_TRUE(waitForCalls(1));
    sendLookAlike(successor.get(), login1Path, "org.freedesktop.login1.Manager", "PrepareForSleep",
                  booleanArgument(false));
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(calls, (std::vector<std::string>{"locked", "wake"}));
}

TEST_F(LinuxSessionEventsTest, NamesOfOnesOwnAreSessionBusSignalsFromAnySender) {
    const auto events = make({"org.example.KavraTest.Locked", "org.example.KavraTest.Unlocked"});
    harness::BusConnection sender{peers.world().sessionAddress()};
    // The system's lock sources are not heard now.
    peers.setLockedHint(true);
    peers.activeChanged(true);
    sendLookAlike(sender.get(), "/any/path", "org.example.KavraTest", "Locked", [](auto) {});
    sendLookAlike(sender.get(), "/", "org.example.KavraTest", "Locked", [](auto) {});
    sendLookAlike(sender.get(), "/", "org.example.KavraTest", "Unlocked", [](auto) {});
    ASSERT_TRUE(waitForCalls(3));
    barrier();
    EXPECT_EQ(calls, (std::vector<std::string>{"locked", "locked", "unlocked", "wake"}));
}

TEST_F(LinuxSessionEventsTest, ANameThatIsNoInterfaceAndMemberHearsNothing) {
    // Quotes in a name must not turn into conditions of their own: this one would otherwise hear
    // every "org.example.KavraTest.Locked" sent from the path "/elsewhere".
    const auto events =
        make({"org.example.KavraTest.Locked',path='/elsewhere", "org.example.KavraTest.Unlocked"});
    harness::BusConnection sender{peers.world().sessionAddress()};
    sendLookAlike(sender.get(), "/elsewhere", "org.example.KavraTest", "Locked", [](auto) {});
    sendLookAlike(sender.get(), "/", "org.example.KavraTest", "Unlocked", [](auto) {});
    ASSERT_TRUE(waitForCalls(1));
    barrier();
    EXPECT_EQ(calls, (std::vector<std::string>{"unlocked", "wake"}));
}

TEST_F(LinuxSessionEventsTest, AfterStopNothingIsCalled) {
    const auto stopped = make();
    std::vector<std::string> stoppedCalls;
    stopped->onWake = [&] { stoppedCalls.push_back("wake"); };
    stopped->onMacOSLocked = [&] { stoppedCalls.push_back("locked"); };
    stopped->stop();
    stopped->stop();
    std::vector<std::string> liveCalls;
    const auto live = make(SessionEvents::Names::system, &liveCalls);
    peers.setLockedHint(true);
    peers.prepareForSleep(false);
    ASSERT_TRUE(waitForCalls(2, &liveCalls));
    EXPECT_EQ(liveCalls, (std::vector<std::string>{"locked", "wake"}));
    EXPECT_TRUE(stoppedCalls.empty());
}

TEST_F(LinuxSessionEventsTest, AnActionMayEndItsOwnerFromInsideTheDispatch) {
    auto events = make();
    events->onMacOSLocked = [&] {
        calls.push_back("locked");
        events.reset();
    };
    std::vector<std::string> witnessCalls;
    const auto witness = make(SessionEvents::Names::system, &witnessCalls);
    peers.setLockedHint(true);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(events, nullptr);
    peers.setLockedHint(false);
    ASSERT_TRUE(waitForCalls(2, &witnessCalls));
    EXPECT_EQ(calls, (std::vector<std::string>{"locked"}));
}

TEST_F(LinuxSessionEventsTest, OnlyTheSessionNamedByXdgSessionIdIsWatched) {
    // The process's own session is the text session c0, not the user's display session c1.
    setenv("XDG_SESSION_ID", "c0", 1);
    const auto events = make();
    peers.setLockedHint(true);
    peers.setLockedHint(false);
    barrier();
    peers.setLockedHint(true, nullptr, SessionWorld::textSession());
    ASSERT_TRUE(waitForCalls(2));
    peers.setLockedHint(false, nullptr, SessionWorld::textSession());
    ASSERT_TRUE(waitForCalls(3));
    EXPECT_EQ(calls, (std::vector<std::string>{"wake", "locked", "unlocked"}));
}

TEST_F(LinuxSessionEventsTest, WithoutASessionOfItsOwnTheDisplaySessionIsWatched) {
    unsetenv("XDG_SESSION_ID");
    peers.setLockedHint(true);
    const auto events = make();
    // The state as it stands, read once the session is known.
    ASSERT_TRUE(waitForCalls(1));
    peers.setLockedHint(true, nullptr, SessionWorld::textSession());
    peers.setLockedHint(false, nullptr, SessionWorld::textSession());
    barrier();
    peers.setLockedHint(false);
    ASSERT_TRUE(waitForCalls(3));
    EXPECT_EQ(calls, (std::vector<std::string>{"locked", "wake", "unlocked"}));
}

// --- The lock state machine fed by the session events ----------------------------------------

// The whole-screen lock as the main application wires it: SessionEvents over the real services
// feeds the lock state machine (with `unlocksWithMacOS` on, as by default). The log holds every
// event fed and every effect returned, in order, and "wake" and "barrier" for the two buses'
// barriers: the login manager's wake on the system bus, and a signal of a name of its own on the
// session bus, heard by a second SessionEvents over the same connection.
struct WiredLock {
    MainLoop loop;
    std::unique_ptr<SystemServices> services = makeSystemServices(loop);
    LockMachine machine{Backoff{}};
    std::vector<std::string> log;
    std::shared_ptr<SessionEvents> events;
    std::shared_ptr<SessionEvents> witness;
    double now = 0;

    WiredLock() {
        const SessionEvents::Ports ports{*services->sessionSignals, *services->screenChanges};
        events = SessionEvents::make(SessionEvents::Names::system, ports);
        events->onMacOSLocked = [this] { feed("macOSLocked", LockEvent::macOSLocked); };
        events->onMacOSUnlocked = [this] { feed("macOSUnlocked", LockEvent::macOSUnlocked); };
        events->onWake = [this] { log.push_back("wake"); };
        witness = SessionEvents::make(
            {"org.example.KavraTest.Barrier", "org.example.KavraTest.Unused"}, ports);
        witness->onMacOSLocked = [this] { log.push_back("barrier"); };
    }

    void feed(const char* name, LockEvent event) {
        log.emplace_back(name);
        for (const LockEffect& effect : machine.handle(event, ++now)) {
            log.push_back(::testing::PrintToString(effect));
        }
    }

    bool waitFor(const char* entry) {
        const std::size_t from = log.size();
        return runUntil(loop, [&] {
            return std::find(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), entry) !=
                   log.end();
        });
    }

    /// Everything `via` sent on the session bus before now has been handled.
    void sessionBarrier(sd_bus* via) {
        sendLookAlike(via, "/", "org.example.KavraTest", "Barrier", [](auto) {});
        ASSERT_TRUE(waitFor("barrier"));
    }
};

TEST(LinuxLockWiringTest, AScreenSaverThatStopsWhileTheSessionStaysLockedEndsNoLock) {
    SessionWorld peers;
    WiredLock wired;
    wired.feed("lockRequested", LockEvent::lockRequested);
    peers.setLockedHint(true);
    ASSERT_TRUE(wired.waitFor("macOSLocked"));
    // The screen saver starts and stops, as it does when the user moves the mouse; the login
    // manager still says the session is locked.
    peers.activeChanged(true);
    peers.activeChanged(false);
    wired.sessionBarrier(peers.session());
    EXPECT_TRUE(wired.machine.isLocked());
    EXPECT_EQ(wired.log,
              (std::vector<std::string>{"lockRequested", "cover", "macOSLocked", "barrier"}));
    // The login manager's unlock of the session is the one that ends the lock.
    peers.setLockedHint(false);
    ASSERT_TRUE(wired.waitFor("macOSUnlocked"));
    EXPECT_FALSE(wired.machine.isLocked());
    EXPECT_EQ(wired.log.back(), "uncover");
}

TEST(LinuxLockWiringTest, AProcessThatTookTheFreeScreenSaverNameEndsNoLock) {
    SessionWorld peers{SessionWorld::WithoutScreenSaver{}};
    WiredLock wired;
    wired.feed("lockRequested", LockEvent::lockRequested);
    // On a plain window manager nobody owns the name: any process of the user may take it, and
    // is then its owner, whose signals are the screen saver's.
    harness::BusConnection impostor{peers.world().sessionAddress()};
    ASSERT_GE(sd_bus_request_name(impostor.get(), screenSaverName, 0), 0);
    sendLookAlike(impostor.get(), screenSaverPath, screenSaverName, "ActiveChanged",
                  booleanArgument(true));
    ASSERT_TRUE(wired.waitFor("macOSLocked"));
    sendLookAlike(impostor.get(), screenSaverPath, screenSaverName, "ActiveChanged",
                  booleanArgument(false));
    wired.sessionBarrier(impostor.get());
    EXPECT_TRUE(wired.machine.isLocked());
    EXPECT_EQ(wired.log,
              (std::vector<std::string>{"lockRequested", "cover", "macOSLocked", "barrier"}));
}

TEST(LinuxScreenChangesTest, AResizedScreenIsAChangeOfScreens) {
    ResizableXServer server;
    setenv("DISPLAY", server.display().c_str(), 1);
    MainLoop loop;
    const auto services = makeSystemServices(loop);
    int changes = 0;
    auto subscription = services->screenChanges->subscribe([&] { ++changes; });
    server.resize(800, 600);
    ASSERT_TRUE(runUntil(loop, [&] { return changes >= 1; }));
    server.resize(1024, 700);
    ASSERT_TRUE(runUntil(loop, [&] { return changes >= 2; }));
    subscription.reset();
    unsetenv("DISPLAY");
}

TEST(LinuxScreenChangesTest, WithoutAnXServerNothingFailsAndNothingIsReported) {
    setenv("DISPLAY", ":199", 1);
    MainLoop loop;
    const auto services = makeSystemServices(loop);
    int changes = 0;
    auto subscription = services->screenChanges->subscribe([&] { ++changes; });
    EXPECT_TRUE(loop.dispatchPending());
    EXPECT_EQ(changes, 0);
    unsetenv("DISPLAY");
}

// --- DisplayAwake ----------------------------------------------------------------------------

struct LinuxDisplayAwakeTest : ::testing::Test {
    SessionWorld peers;
    MainLoop loop;
    std::unique_ptr<SystemServices> services = makeSystemServices(loop);
    DisplayInhibitPort* port = services->displayInhibit.get();

    std::size_t ourSessionConnections() {
        return peers.connectionsOf(peers.world().sessionBus(), getpid()).size();
    }
};

TEST_F(LinuxDisplayAwakeTest, HoldsWithTheProductNameAndReleasesWithTheCookie) {
    const std::size_t idle = ourSessionConnections();
    DisplayAwake awake{"Kavra lock in force", *port};
    awake.hold();
    awake.hold();
    ASSERT_TRUE(awake.isHeld());
    // Asked on the services' one session-bus connection, opened by this first use.
    EXPECT_EQ(ourSessionConnections(), idle + 1);
    const auto inhibits = peers.screenSaverCalls("Inhibit");
    ASSERT_EQ(inhibits.size(), 1u);
    EXPECT_EQ(inhibits[0].strings, (std::vector<std::string>{"Kavra", "Kavra lock in force"}));
    awake.release();
    awake.release();
    EXPECT_FALSE(awake.isHeld());
    const auto lifts = peers.screenSaverCalls("UnInhibit");
    ASSERT_EQ(lifts.size(), 1u);
    EXPECT_EQ(lifts[0].numbers, (std::vector<std::uint32_t>{1}));
    // The shared connection stays open for the other services: the inhibit ended by UnInhibit.
    EXPECT_EQ(ourSessionConnections(), idle + 1);
    awake.hold();
    EXPECT_TRUE(awake.isHeld());
    EXPECT_EQ(peers.screenSaverCalls("Inhibit").size(), 2u);
}

TEST_F(LinuxDisplayAwakeTest, ARefusedInhibitIsNotHeldAndALaterHoldAsksAgain) {
    const std::size_t idle = ourSessionConnections();
    peers.allowInhibit(false);
    DisplayAwake awake{"reason", *port};
    awake.hold();
    EXPECT_FALSE(awake.isHeld());
    EXPECT_EQ(ourSessionConnections(), idle + 1);
    awake.release();
    EXPECT_TRUE(peers.screenSaverCalls("UnInhibit").empty());
    peers.allowInhibit(true);
    awake.hold();
    EXPECT_TRUE(awake.isHeld());
    EXPECT_EQ(peers.screenSaverCalls("Inhibit").size(), 2u);
}

TEST_F(LinuxDisplayAwakeTest, WithoutAScreenSaverNothingIsHeld) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavra-bus", 1);
    DisplayAwake awake{"reason", *port};
    awake.hold();
    EXPECT_FALSE(awake.isHeld());
    peers.world().adoptEnvironment();
    awake.hold();
    EXPECT_TRUE(awake.isHeld());
}

TEST_F(LinuxDisplayAwakeTest, DestroyingAHeldOneLiftsItsInhibit) {
    {
        DisplayAwake awake{"reason", *port};
        awake.hold();
        ASSERT_TRUE(awake.isHeld());
    }
    const auto lifts = peers.screenSaverCalls("UnInhibit");
    ASSERT_EQ(lifts.size(), 1u);
    EXPECT_EQ(lifts[0].numbers, (std::vector<std::uint32_t>{1}));
}

TEST_F(LinuxDisplayAwakeTest, DestroyingTheServicesLiftsEveryInhibitStillHeld) {
    // The shared connection outlives any one holder, so nothing but UnInhibit ends an inhibit.
    const auto first = port->inhibit("Kavra", "one");
    const auto second = port->inhibit("Kavra", "two");
    ASSERT_TRUE(first && second);
    port->uninhibit(*first);
    services.reset();
    std::vector<std::uint32_t> lifted;
    for (const auto& call : peers.screenSaverCalls("UnInhibit")) {
        lifted.insert(lifted.end(), call.numbers.begin(), call.numbers.end());
    }
    EXPECT_EQ(lifted, (std::vector<std::uint32_t>{*first, *second}));
}

TEST_F(LinuxDisplayAwakeTest, InhibitsThatEndedWithTheirConnectionAreNotLiftedOnTheNext) {
    SessionWorld next;  // another session bus, with a screen saver of its own
    peers.world().adoptEnvironment();
    ASSERT_TRUE(port->inhibit("Kavra", "held"));
    // The bus goes away, and the inhibit with the connection that asked for it.
    bool lost = false;
    services->mainApp->watchConnectionLoss([&] { lost = true; });
    peers.world().stopSessionBus();
    ASSERT_TRUE(runUntil(loop, [&] { return lost; }));
    // The services' next use of the session bus connects to the new one. Lifting the old cookie
    // there could end whatever inhibit holds that number now.
    next.world().adoptEnvironment();
    services.reset();
    EXPECT_TRUE(next.screenSaverCalls("UnInhibit").empty());
}

}  // namespace
}  // namespace torva::test
