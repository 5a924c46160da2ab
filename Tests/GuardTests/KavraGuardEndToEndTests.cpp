// The built KavraGuard among real processes: private buses, the stand-in login manager and screen
// saver, the stand-in main app in the same bundle folder, SIGKILL. The 600-second boundary itself
// is the unit tests' job (simulated uptime); here the cooldown shows as a second kill soon after a
// relaunch that only locks.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/BootSession.hpp>

#include <GuardHarness.hpp>
#include <Support/StandaloneBackends.hpp>
#include <cstring>
#include <fstream>
#include <sstream>

namespace torva {
namespace {

using harness::GuardWorld;
using Kind = harness::ObservedEvent::Kind;

harness::WorldOptions options(bool loginManager = true) {
    harness::WorldOptions o;
    o.loginManager = loginManager;
    o.guardExecutable = KAVRAGUARD_PATH;
    o.standInExecutable = KAVRA_STANDIN_PATH;
    return o;
}

LockMarkerStore markers(const GuardWorld& world) {
    return LockMarkerStore{world.dataHome() / "Kavra" / "state.json"};
}

void writeMarker(const GuardWorld& world, const std::string& bootSession) {
    markers(world).write(LockMarker{Date{std::chrono::seconds{1'740'817'800}}, bootSession, 0});
}

TEST(KavraGuardTest, ADeathDuringALockLocksThenRelaunchesAndASecondDeathOnlyLocks) {
    GuardWorld world{options()};
    auto& observer = world.observer();
    const pid_t first = world.startMainApp();
    world.tellMainApp("Lock");  // the main app writes the marker of this boot
    auto guard = world.startGuard();
    // A count of zero means little until the guard has had its chance to act, so the world settles
    // before the check.
    world.settle(guard.pid());
    EXPECT_EQ(observer.count(Kind::sessionLock), 0u);  // running app: nothing at start

    // The mark is the number of events so far, and later waits and counts look from there on. It
    // is taken before the kill so that a quick reaction cannot land in front of it and be missed.
    std::size_t mark = observer.events().size();
    world.killMainApp(first);
    const auto lock = observer.waitFor(Kind::sessionLock, mark, 5000);
    const auto relaunched = observer.waitFor(Kind::started, mark, 10'000);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(relaunched);
    EXPECT_TRUE(relaunched->resumed);
    EXPECT_NE(relaunched->pid, first);
    // With a timeout of 0 this does not wait: the appearance must already be on record once the
    // app has reported its start.
    const auto appeared = observer.waitFor(Kind::appeared, mark, 0);
    ASSERT_TRUE(appeared);
    // The lock has to come before the new app appears, so the screen is not left open while the
    // app is starting.
    EXPECT_LT(lock->at, appeared->at);
    EXPECT_EQ(observer.count(Kind::sessionLock, mark), 1u);

    mark = observer.events().size();
    // This kill follows within seconds of the relaunch, well inside the 600-second cooldown, so
    // the lock is repeated and the launch is not.
    world.killMainApp(relaunched->pid);
    ASSERT_TRUE(observer.waitFor(Kind::sessionLock, mark, 5000));
    world.settle(guard.pid());
    EXPECT_EQ(observer.count(Kind::appeared, mark), 0u);
    EXPECT_EQ(observer.count(Kind::sessionLock, mark), 1u);
    EXPECT_EQ(observer.count(Kind::screenSaverLock), 0u);
    EXPECT_TRUE(guard.running());
    world.reapAdopted();
}

TEST(KavraGuardTest, WithoutAMarkerOfThisBootADeathChangesNothing) {
    GuardWorld world{options()};
    auto& observer = world.observer();
    // One guard lives through all four cases, so the marker changes under a running guard, and a
    // case in which the guard ended would break the ones after it.
    auto guard = world.startGuard();
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no marker", [&] { markers(world).clear(); }},
        {"a marker of another boot", [&] { writeMarker(world, "another-boot"); }},
        {"an unreadable marker",
         [&] {
             markers(world).clear();
             // A folder in the marker's place exists but cannot be read as a file, which differs
             // from having no marker.
             std::filesystem::create_directories(markers(world).url());
         }},
        {"an undecodable marker",
         [&] {
             // The previous case left a folder at this path, and a file can be written only once
             // it is gone. The parent folder stays, so the stream can create the file.
             std::filesystem::remove_all(markers(world).url());
             std::ofstream{markers(world).url()} << "{\"bootSession\":";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::size_t start = observer.events().size();
        const pid_t app = world.startMainApp();
        ASSERT_TRUE(observer.waitFor(Kind::started, start, 5000));
        // A second mark, taken after the app reported its start. Counting from the first one would
        // take the app's own appearance for a relaunch.
        const std::size_t mark = observer.events().size();
        world.killMainApp(app);
        // Waiting for the app to vanish proves that its death was visible before the zero counts
        // below are taken.
        ASSERT_TRUE(observer.waitFor(Kind::vanished, mark, 5000));
        world.settle(guard.pid());
        EXPECT_EQ(observer.count(Kind::sessionLock, mark), 0u);
        EXPECT_EQ(observer.count(Kind::screenSaverLock, mark), 0u);
        EXPECT_EQ(observer.count(Kind::appeared, mark), 0u);
        EXPECT_TRUE(guard.running());
    }
}

TEST(KavraGuardTest, AGuardStartingAfterTheAppDiedLocksAndRelaunchesAtOnce) {
    GuardWorld world{options()};
    auto& observer = world.observer();
    // The guard is a real process that reads the real boot session, so the marker needs the value
    // from the system and not a made-up one.
    writeMarker(world, BootSession::current(*makeBootSessionPort()));
    auto guard = world.startGuard();
    // Waits from event 0 because the guard acts as soon as it starts, so there is no later moment
    // at which to take a mark.
    const auto lock = observer.waitFor(Kind::sessionLock, 0, 5000);
    const auto relaunched = observer.waitFor(Kind::started, 0, 10'000);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(relaunched);
    EXPECT_TRUE(relaunched->resumed);

    // The relaunch at start counts for the cooldown.
    const std::size_t mark = observer.events().size();
    world.killMainApp(relaunched->pid);
    ASSERT_TRUE(observer.waitFor(Kind::sessionLock, mark, 5000));
    world.settle(guard.pid());
    EXPECT_EQ(observer.count(Kind::appeared, mark), 0u);
    world.reapAdopted();
}

TEST(KavraGuardTest, WithoutTheLoginManagerTheScreenSaverIsAsked) {
    GuardWorld world{options(false)};
    auto& observer = world.observer();
    const pid_t app = world.startMainApp();
    writeMarker(world, BootSession::current(*makeBootSessionPort()));
    auto guard = world.startGuard();
    // There is no need to settle first. Whether the guard sees the app die or finds it already
    // gone at start, this marker leads to a lock and a relaunch.
    world.killMainApp(app);
    ASSERT_TRUE(observer.waitFor(Kind::screenSaverLock, 0, 5000));
    ASSERT_TRUE(observer.waitFor(Kind::started, 0, 10'000));
    world.reapAdopted();
}

TEST(KavraGuardTest, TheRelaunchedAppGetsAScopeOfItsOwnOrIsDetachedWithoutAServiceManager) {
    struct Case {
        const char* name;
        bool serviceManager;
    };
    for (const Case& c : {Case{"a service manager", true}, Case{"none", false}}) {
        SCOPED_TRACE(c.name);
        harness::WorldOptions o = options();
        o.serviceManager = c.serviceManager;
        GuardWorld world{o};
        writeMarker(world, BootSession::current(*makeBootSessionPort()));
        auto guard = world.startGuard();
        const auto relaunched = world.observer().waitFor(Kind::started, 0, 10'000);
        ASSERT_TRUE(relaunched);
        const std::string pid = std::to_string(relaunched->pid);
        if (c.serviceManager) {
            // The process ID appears in the scope's name and as its member, so both must be that
            // of the app that reported its start. In a scope of its own the app is outside the
            // control group of the guard's service, so systemd does not end it when that service
            // stops. Comparing the whole list also rules out a second request.
            EXPECT_EQ(
                world.serviceManagerRequests(),
                std::vector<std::string>{
                    "StartTransientUnit app-kavraguard-net.kavralabs.Kavra-" + pid +
                    ".scope fail PIDs=" + pid +
                    " Slice=app.slice Description=Kavra CollectMode=inactive-or-failed aux=0"});
        } else {
            // Without a service manager no request may be recorded, yet the app did start, as the
            // wait above has shown.
            EXPECT_TRUE(world.serviceManagerRequests().empty());
        }
        world.reapAdopted();
    }
}

TEST(KavraGuardTest, TellsTheServiceManagerItIsReadyOnceItWatches) {
    GuardWorld world{options()};
    // The marker makes the guard relaunch the app at start, which gives this test a process whose
    // environment it can inspect.
    writeMarker(world, BootSession::current(*makeBootSessionPort()));
    const auto socketPath = world.dataHome() / "notify";
    const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the copy leaves out the last byte, so the path stays terminated
    // whatever its length.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Bound before the guard starts, because a datagram sent to a socket path that does not exist
    // yet is lost and not queued.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    harness::ChildProcess guard{{(world.bundle() / "KavraGuard").string()},
                                world.environment({"NOTIFY_SOCKET=" + socketPath.string()})};
    pollfd ready{listener, POLLIN, 0};
    // The bounded poll makes a guard that never reports fail the test after ten seconds, where
    // recv alone would block for good.
    ASSERT_EQ(poll(&ready, 1, 10'000), 1);
    char message[256] = {};
    const ssize_t length = recv(listener, message, sizeof message - 1, 0);
    close(listener);
    // recv returns -1 on an error, which becomes an empty text here and not a huge length.
    EXPECT_EQ(std::string(message, length > 0 ? static_cast<std::size_t>(length) : 0u), "READY=1");
    // By then it was subscribed, and had judged the marker: the lock was asked for at start.
    EXPECT_TRUE(world.sessionBus().waitForMatchRules(guard.pid(), 0));
    ASSERT_TRUE(world.observer().waitFor(Kind::sessionLock, 0, 5000));
    // The relaunched app does not inherit the guard's notification socket.
    const auto relaunched = world.observer().waitFor(Kind::started, 0, 10'000);
    ASSERT_TRUE(relaunched);
    // On Linux this file holds the environment a process was started with, so it shows what the
    // guard passed on.
    std::ifstream environ{"/proc/" + std::to_string(relaunched->pid) + "/environ"};
    std::stringstream variables;
    variables << environ.rdbuf();
    EXPECT_EQ(variables.str().find("NOTIFY_SOCKET="), std::string::npos);
    world.reapAdopted();
}

// A file that cannot be opened gives an empty text, so a missing output shows up as a failed
// comparison.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in{path};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(KavraGuardTest, NoSessionBusOrALostOneEndsTheGuardWithOneLine) {
    GuardWorld world{options()};
    const auto output = world.dataHome() / "guard-output";
    {
        harness::ChildProcess guard{
            {(world.bundle() / "KavraGuard").string()},
            world.environment({"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kavra-bus"}),
            output};
        const auto status = guard.waitForExit(10'000);
        ASSERT_TRUE(status);
        // The guard has to end by itself with a failure status; death by a signal would not count.
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_NE(WEXITSTATUS(*status), 0);
        EXPECT_EQ(contents(output), "KavraGuard: no session bus: No such file or directory\n");
    }
    // Clears the first guard's line, so the last comparison sees the second guard's output alone.
    std::filesystem::remove(output);
    auto guard = world.startGuard({}, output);
    // The second guard did have a connection, so losing it must give the other message and not the
    // one about a missing bus.
    world.stopSessionBus();
    const auto status = guard.waitForExit(10'000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_EQ(contents(output), "KavraGuard: the session bus connection ended\n");
}

}  // namespace
}  // namespace torva
