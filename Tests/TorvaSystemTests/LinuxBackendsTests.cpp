// The Linux backends against real peers: private dbus-daemons, python3-dbusmock's logind template
// as the login manager (on a private "system" bus), a mocked screen saver, the stand-in main app,
// and look-alike signals from a peer that is not the bus.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/MacOSLock.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/AppLauncherPort.hpp>
#include <TorvaSystem/ports/MainAppPort.hpp>
#include <TorvaSystem/ports/ScreenLockPort.hpp>
#include <TorvaSystem/ports/UptimePort.hpp>

#include <GuardHarness.hpp>
#include <Support/StandaloneBackends.hpp>
#include <Support/TempFolder.hpp>
#include <fstream>
#include <set>
#include <thread>

namespace torva {
namespace {

using harness::GuardWorld;
using harness::WorldOptions;
using Kind = harness::ObservedEvent::Kind;

// The flags are positional: options(true, false) takes away only the display session, and
// options(false, false, false) leaves a world with none of the three services.
WorldOptions options(bool loginManager = true, bool displaySession = true,
                     bool screenSaver = true) {
    WorldOptions o;
    o.loginManager = loginManager;
    o.displaySession = displaySession;
    o.screenSaver = screenSaver;
    o.standInExecutable = KAVRA_STANDIN_PATH;
    return o;
}

// The two sessions the tests expect: c0 is a "tty" session and c1 an "x11" one, so a lock has to
// land on c1.
const std::string c0 = "/org/freedesktop/login1/session/c0";
const std::string c1 = "/org/freedesktop/login1/session/c1";

TEST(LinuxScreenLockTest, LocksTheDisplaySessionThroughTheLoginManager) {
    GuardWorld world{options()};
    world.adoptEnvironment();
    MainLoop loop;
    const auto port = makeScreenLockPort(loop);
    EXPECT_EQ(port->userDisplaySession(), c1);
    EXPECT_EQ(port->userSessions(), (std::vector<LoginSession>{{c0, "tty"}, {c1, "x11"}}));
    EXPECT_TRUE(MacOSLock::isAvailable(*port));
    EXPECT_FALSE(MacOSLock::isScreenLocked(*port));

    EXPECT_TRUE(MacOSLock::engage(*port));
    ASSERT_TRUE(world.observer().waitFor(Kind::sessionLock, 0, 5000));
    world.observer().sync();  // engage() returned after its requests were answered
    // Exactly one request, and none to the screen saver: the fallback stays unused while the login
    // manager takes the lock.
    EXPECT_EQ(world.observer().count(Kind::sessionLock), 1u);
    EXPECT_EQ(world.observer().count(Kind::screenSaverLock), 0u);
    EXPECT_TRUE(MacOSLock::isScreenLocked(*port));
}

// With no display session to name, graphicalSession() has to pick c1 from the session list, and
// engage() has to lock that one.
TEST(LinuxScreenLockTest, WithoutADisplayTheGraphicalSessionIsFoundByType) {
    GuardWorld world{options(true, false)};
    world.adoptEnvironment();
    MainLoop loop;
    const auto port = makeScreenLockPort(loop);
    EXPECT_EQ(port->userDisplaySession(), std::nullopt);
    EXPECT_EQ(MacOSLock::graphicalSession(*port), c1);
    EXPECT_TRUE(MacOSLock::engage(*port));
    ASSERT_TRUE(world.observer().waitFor(Kind::sessionLock, 0, 5000));
    // Each default is the opposite of what is expected, so a hint that cannot be read fails the
    // check instead of passing for an answer.
    EXPECT_TRUE(port->sessionLockedHint(c1).value_or(false));
    EXPECT_FALSE(port->sessionLockedHint(c0).value_or(true));
}

TEST(LinuxScreenLockTest, TheSessionEndsWhenItIsClosingOrTheMachineShutsDown) {
    GuardWorld world{options()};
    world.adoptEnvironment();
    MainLoop loop;
    const auto port = makeScreenLockPort(loop);
    EXPECT_EQ(port->sessionState(c1), "active");
    EXPECT_FALSE(port->preparingForShutdown());
    EXPECT_FALSE(MacOSLock::sessionEnding(*port));
    // A session the login manager does not know gives no state, which is different from a state
    // that says it is ending.
    EXPECT_EQ(port->sessionState("/org/freedesktop/login1/session/nosuch"), std::nullopt);

    // The stand-in says what logind says at a log-out.
    const auto set = [&](const std::string& path, const char* interface, const char* name,
                         const char* value) {
        sd_bus_error error{};
        // In "ssv" the variant takes two arguments, its own type "s" and then the value.
        ASSERT_GE(sd_bus_call_method(world.systemBus().get(), "org.freedesktop.login1",
                                     path.c_str(), "org.freedesktop.DBus.Properties", "Set", &error,
                                     nullptr, "ssv", interface, name, "s", value),
                  0)
            << error.message;
    };
    set(c1, "org.freedesktop.login1.Session", "State", "closing");
    EXPECT_TRUE(MacOSLock::sessionEnding(*port));
    set(c1, "org.freedesktop.login1.Session", "State", "online");
    // The answer follows the current state and does not stick: after "closing", a change to
    // "online" makes the session count as living again.
    EXPECT_FALSE(MacOSLock::sessionEnding(*port));
}

TEST(LinuxScreenLockTest, FallsBackToTheScreenSaverThenAnswersFalse) {
    GuardWorld world{options()};
    world.adoptEnvironment();
    MainLoop loop;
    const auto port = makeScreenLockPort(loop);
    ASSERT_TRUE(MacOSLock::isAvailable(*port));  // connection open, user known
    world.stopLoginManager();

    // Availability and locking part ways here: without the login manager isAvailable() is false,
    // yet engage() still succeeds through the screen saver.
    EXPECT_FALSE(MacOSLock::isAvailable(*port));
    EXPECT_FALSE(MacOSLock::isScreenLocked(*port));
    EXPECT_TRUE(MacOSLock::engage(*port));
    ASSERT_TRUE(world.observer().waitFor(Kind::screenSaverLock, 0, 5000));
    EXPECT_EQ(world.observer().count(Kind::sessionLock), 0u);

    // A second world with no service at all. Its environment is adopted before the new port is
    // made, while the first world and its port still exist.
    GuardWorld bare{options(false, false, false)};
    bare.adoptEnvironment();
    const auto nothing = makeScreenLockPort(loop);
    EXPECT_FALSE(MacOSLock::isAvailable(*nothing));
    EXPECT_FALSE(MacOSLock::engage(*nothing));
    EXPECT_FALSE(MacOSLock::isScreenLocked(*nothing));
}

// Runs a main app port on a loop the test turns by hand. watchedPort() makes the port and learns
// its bus name, drive() lets time pass, and settle() waits until the port has handled earlier
// messages. A lost connection sets a flag that the latter two treat as a failure.
class LinuxMainAppTest : public ::testing::Test {
  public:
    // The environment is adopted before any test body runs, because makeMainAppPort() takes the
    // session bus address from it when called.
    LinuxMainAppTest() : world(options(false, false, false)) { world.adoptEnvironment(); }

    /// Runs the loop for up to `milliseconds`; the port's connection must stay open.
    void drive(MainAppPort&, int milliseconds) {
        const double deadline = harness::monotonicMilliseconds() + milliseconds;
        while (harness::monotonicMilliseconds() < deadline) {
            ASSERT_TRUE(loop.dispatchPending());
            ASSERT_FALSE(lost);
            pollfd fd{loop.fd(), POLLIN, 0};
            // Waits in slices of at most 5 ms, so the deadline is checked often even when nothing
            // arrives.
            poll(&fd, 1, 5);
        }
        // One more pass for what arrived during the last wait.
        ASSERT_TRUE(loop.dispatchPending());
        ASSERT_FALSE(lost);
    }
    // Finds the port's unique name by comparing the bus's names before and after the port is made.
    // No other client may connect in between, or its name could be taken for the port's.
    std::unique_ptr<MainAppPort> watchedPort() {
        const auto before = uniqueNames();
        auto port = makeMainAppPort(loop);
        port->watchConnectionLoss([this] { lost = true; });
        // A call answered by the bus: the connection has its unique name by then.
        (void)port->isRunning();
        for (const auto& name : uniqueNames()) {
            if (!before.count(name)) {
                portName = name;
            }
        }
        return port;
    }

    /// A barrier: runs the loop until the port's connection answers a ping sent over `from` (a
    /// fresh connection when null), which it does only after handling what the bus sent it
    /// before, the messages sent earlier over `from` included.
    void settle(sd_bus* from = nullptr) {
        // Only watchedPort() fills in the name, so a test that makes its port directly cannot use
        // this barrier.
        ASSERT_FALSE(portName.empty());
        harness::BusConnection fresh{world.sessionAddress()};
        sd_bus* pinger = from != nullptr ? from : fresh.get();
        bool answered = false;
        // The ping is sent asynchronously because the port is served by this same thread: a
        // blocking call would wait for an answer that only the loop below can produce.
        ASSERT_GE(sd_bus_call_method_async(
                      pinger, nullptr, portName.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                      [](sd_bus_message*, void* userdata, sd_bus_error*) {
                          *static_cast<bool*>(userdata) = true;
                          return 0;
                      },
                      &answered, ""),
                  0);
        const double deadline = harness::monotonicMilliseconds() + 10'000;
        while (!answered && harness::monotonicMilliseconds() < deadline) {
            ASSERT_TRUE(loop.dispatchPending());
            // Handles everything the pinging side has ready, its queued ping and the reply
            // included; sd_bus_process() returns 0 when nothing is left to do.
            while (sd_bus_process(pinger, nullptr) > 0) {
            }
            // Watches both ends, since the ping has to reach the port's loop and the reply has to
            // come back to the pinger.
            pollfd fds[2] = {{loop.fd(), POLLIN, 0}, {sd_bus_get_fd(pinger), POLLIN, 0}};
            poll(fds, 2, 5);
        }
        ASSERT_TRUE(answered);
        ASSERT_FALSE(lost);
    }

    // ListNames mixes well-known names with unique ones; only the unique ones, which start with a
    // colon, are kept.
    std::set<std::string> uniqueNames() {
        sd_bus_message* reply = nullptr;
        sd_bus_call_method(world.sessionBus().get(), "org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
                           &reply, "");
        char** names = nullptr;
        sd_bus_message_read_strv(reply, &names);
        sd_bus_message_unref(reply);
        std::set<std::string> result;
        // The pointer stays null when no list could be read, and the result is then empty.
        for (char** n = names; n && *n; ++n) {
            if (**n == ':') {
                result.insert(*n);
            }
            // sd_bus_message_read_strv() hands over both the strings and the array, so each is
            // freed here.
            free(*n);
        }
        free(names);
        return result;
    }

    // Declared first and so destroyed last: the loop goes before the buses it was used with.
    GuardWorld world;
    MainLoop loop;
    bool lost = false;
    std::string portName;
};

TEST_F(LinuxMainAppTest, RunningAndTerminations) {
    const auto port = watchedPort();
    int terminations = 0;
    port->watchTerminations([&] { ++terminations; });
    EXPECT_FALSE(port->isRunning());
    ASSERT_TRUE(loop.dispatchPending());

    const pid_t app = world.startMainApp();
    EXPECT_TRUE(port->isRunning());
    // Without this barrier a count of zero could just mean that the signal had not been handled
    // yet.
    settle();
    EXPECT_EQ(terminations, 0);  // the name appearing is not a termination

    world.killMainApp(app);
    // Up to 200 turns of 10 ms, about two seconds, ending as soon as the count moves.
    for (int i = 0; i < 200 && terminations == 0; ++i) {
        drive(*port, 10);
    }
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(port->isRunning());

    // A second run of the app shows that the watch outlives the first termination: the count goes
    // from 1 to 2.
    world.startMainApp();
    world.tellMainApp("Unlock");
    world.killMainApp(*world.mainAppPid());
    for (int i = 0; i < 200 && terminations == 1; ++i) {
        drive(*port, 10);
    }
    EXPECT_EQ(terminations, 2);
}

TEST_F(LinuxMainAppTest, OtherNamesAndLookAlikeSignalsAreIgnored) {
    const auto port = watchedPort();
    int terminations = 0;
    port->watchTerminations([&] { ++terminations; });
    ASSERT_FALSE(portName.empty());

    {
        // Another program ends, with a name that merely starts like ours.
        harness::BusConnection other{world.sessionAddress()};
        // One name adds a further dotted part and the other only a letter. Both are given up when
        // the connection closes at the end of this block.
        ASSERT_GE(sd_bus_request_name(other.get(), "net.kavralabs.Kavra.Helper", 0), 0);
        ASSERT_GE(sd_bus_request_name(other.get(), "net.kavralabs.KavraX", 0), 0);
    }
    // A peer that is not the bus claims our app has ended: broadcast and addressed to the port.
    harness::BusConnection spoofer{world.sessionAddress()};
    const std::string app{Brand::bundleIdentifier};
    // A null destination makes a broadcast, which reaches only peers with a matching rule; an
    // addressed signal is delivered without one.
    for (const char* destination : {static_cast<const char*>(nullptr), portName.c_str()}) {
        sd_bus_message* signal = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(spoofer.get(), &signal, "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameOwnerChanged"),
                  0);
        if (destination) {
            sd_bus_message_set_destination(signal, destination);
        }
        // The arguments are the name, its old owner and its new owner. An empty new owner says
        // that the name has no owner any more.
        sd_bus_message_append(signal, "sss", app.c_str(), ":1.999", "");
        ASSERT_GE(sd_bus_send(spoofer.get(), signal, nullptr), 0);
        sd_bus_message_unref(signal);
    }
    // Pings over the spoofer's own connection: messages from one sender arrive in order, so the
    // answer proves that both signals were handled.
    settle(spoofer.get());
    EXPECT_EQ(terminations, 0);
}

TEST_F(LinuxMainAppTest, NoSessionBusAndAnEndedBus) {
    {
        const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
        // Copied, because setenv() may invalidate the text getenv() pointed to.
        const std::string keep = saved ? saved : "";
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavra-bus", 1);
        try {
            makeMainAppPort(loop);
            ADD_FAILURE() << "expected no session bus";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string{error.what()}.find("no session bus"), std::string::npos);
        }
        // Put back before the next port is made, which needs the world's real bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    }
    const auto port = makeMainAppPort(loop);
    port->watchTerminations([] {});
    bool ended = false;
    // A flag of this test's own, since losing the connection is the expected result here and not a
    // failure.
    port->watchConnectionLoss([&] { ended = true; });
    world.stopSessionBus();
    for (int i = 0; i < 500 && !ended; ++i) {
        loop.dispatchPending();
        pollfd fd{loop.fd(), POLLIN, 0};
        poll(&fd, 1, 5);
    }
    EXPECT_TRUE(ended);
}

TEST(LinuxUptimeTest, IsTheBootTimeClock) {
    const auto port = makeUptimePort();
    double procUptime = 0;
    std::ifstream{"/proc/uptime"} >> procUptime;
    const double first = port->systemUptime();
    // The first field of /proc/uptime is the seconds since boot; the second of tolerance covers
    // the time between the two readings.
    EXPECT_NEAR(first, procUptime, 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The sleep lasts at least 20 ms, so 0.019 s leaves a millisecond of slack.
    EXPECT_GE(port->systemUptime() - first, 0.019);
}

TEST(LinuxAppLauncherTest, StartsDetachedWithOutputToTheNullDevice) {
    test::TempFolder folder;
    const auto script = folder.path() / "app";
    const auto report = folder.path() / "report";
    // Reports its pid, its session, where its input and output go (read before fd 3 is opened)
    // and whether it holds descriptor 47, which the launching process holds open.
    std::ofstream{script} << "#!/bin/sh\n"
                          << "in=$(readlink /proc/$$/fd/0)\nout=$(readlink /proc/$$/fd/1)\n"
                          << "if [ -e /proc/$$/fd/47 ]; then fd=inherited; else fd=none; fi\n"
                          << "{ echo $$; cut -d' ' -f6 /proc/$$/stat; echo $in $out $fd; } > '"
                          << report.string() << ".tmp'\nmv '" << report.string() << ".tmp' '"
                          << report.string() << "'\n";
    chmod(script.c_str(), 0700);
    // No session bus, so no service manager: the detached start of its own.
    const char* savedBus = getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string keepBus = savedBus ? savedBus : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavra-bus", 1);
    MainLoop loop;
    const auto port = makeAppLauncherPort(loop);
    // A descriptor the launching process holds without close-on-exec, and no standard input: the
    // program must get neither that descriptor nor a closed standard input.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // dup2() leaves close-on-exec off on the new descriptor, so 47 would pass to the program
    // unless the launch prevents it.
    ASSERT_EQ(dup2(leaked, 47), 47);
    close(leaked);
    const int savedInput = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    port->launchDetached(script);
    // Restored straight after the launch, before the test opens another file that would otherwise
    // become descriptor 0.
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    close(47);
    const double deadline = harness::monotonicMilliseconds() + 5000;
    // The script writes aside and renames, so once the report exists it is complete.
    while (!std::filesystem::exists(report) && harness::monotonicMilliseconds() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::ifstream in{report};
    std::string pid;
    std::string session;
    std::string input;
    std::string output;
    std::string descriptor;
    in >> pid >> session >> input >> output >> descriptor;
    // Empty when no report came within five seconds.
    EXPECT_FALSE(pid.empty());
    // A session of its own that it does not lead: it has no terminal and can never take one.
    EXPECT_NE(session, std::to_string(getsid(0)));
    EXPECT_NE(session, pid);
    EXPECT_EQ(input, "/dev/null");
    EXPECT_EQ(output, "/dev/null");
    EXPECT_EQ(descriptor, "none");

    // A program that cannot be started is dropped silently.
    port->launchDetached(folder.path() / "absent");

    // The link names the running test program itself, so the expected folder does not depend on
    // the working directory.
    EXPECT_EQ(port->ownExecutableFolder(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
    if (savedBus) {
        setenv("DBUS_SESSION_BUS_ADDRESS", keepBus.c_str(), 1);
    } else {
        // A variable that was not set before is removed again, not left empty.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace torva
