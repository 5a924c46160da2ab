// kavractl guard status and guard kickstart, run as a program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/BootSession.hpp>

#include <GuardHarness.hpp>
#include <Support/StandaloneBackends.hpp>
#include <Support/TempFolder.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace torva {
namespace {

// Runs kavractl with its output in a file and its data folder inside the test's temporary folder,
// so a marker written by the test is the one the program reads.
class GuardServiceCommandsTest : public ::testing::Test {
  public:
    struct Result {
        int status;
        std::string output;
    };

    // A non-empty `environment` replaces the default one completely, so the caller must then
    // supply the bus addresses itself.
    Result kavractl(const std::vector<std::string>& arguments,
                    std::vector<std::string> environment = {}) {
        std::vector<std::string> argv{KAVRACTL_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto output = folder.path() / "output";
        // Removed first so that a run that writes nothing can't be judged by the text of the run
        // before it.
        std::filesystem::remove(output);
        if (environment.empty()) {
            // The bus addresses lead to a socket that doesn't exist, which keeps the machine's
            // real login and service managers out of the results.
            environment = {"XDG_DATA_HOME=" + (folder.path() / "data").string(),
                           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus",
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
        }
        harness::ChildProcess child{argv, environment, output};
        const auto status = child.waitForExit(20'000);
        std::ifstream in{output};
        std::stringstream text;
        text << in.rdbuf();
        // A timeout after 20 seconds or death by a signal gives -1, which no normal exit status (0
        // to 255) can equal.
        return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, text.str()};
    }

    test::TempFolder folder;
};

TEST_F(GuardServiceCommandsTest, StatusReportsTheGuardTheMarkerAndTheLockWay) {
    const auto guard = folder.path() / "KavraGuard";
    // A copy of sleep under the guard's name gives a harmless process whose executable path is the
    // one passed to `--executable`.
    std::filesystem::copy_file("/bin/sleep", guard);

    auto result = kavractl({"--json", "guard", "status", "--executable", guard.string()});
    ASSERT_EQ(result.status, 0) << result.output;
    auto json = nlohmann::json::parse(result.output);
    EXPECT_EQ(json["unit"], "net.kavralabs.Kavra.guard.service");
    EXPECT_EQ(json["guardRunning"], false);
    EXPECT_TRUE(json["marker"].is_null());
    EXPECT_EQ(json["markerOfThisBoot"], false);
    EXPECT_EQ(json["bootSession"], BootSession::current(*makeBootSessionPort()));
    EXPECT_EQ(json["loginManagerLockAvailable"], false);  // no login manager on that bus

    harness::ChildProcess running{{guard.string(), "30"}, {}};
    const double deadline = harness::monotonicMilliseconds() + 5000;
    // Until the child has called exec, its link still names the test program, and a status query
    // would miss the guard. The kernel reports a resolved path, so `guard` must not contain
    // symbolic links for the two to match.
    while (std::filesystem::read_symlink("/proc/" + std::to_string(running.pid()) + "/exe") !=
               guard &&
           harness::monotonicMilliseconds() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Written only after the first query, which expects no marker. The boot session is the current
    // one, which makes `markerOfThisBoot` true, and the final 1 comes back as `failures`.
    LockMarkerStore{folder.path() / "data" / "Kavra" / "state.json"}.write(
        LockMarker{Date{std::chrono::seconds{1'740'817'800}},
                   BootSession::current(*makeBootSessionPort()), 1});
    result = kavractl({"--json", "guard", "status", "--executable", guard.string()});
    ASSERT_EQ(result.status, 0) << result.output;
    json = nlohmann::json::parse(result.output);
    EXPECT_EQ(json["guardRunning"], true);
    EXPECT_EQ(json["marker"]["failures"], 1);
    EXPECT_EQ(json["markerOfThisBoot"], true);

    result = kavractl({"guard", "status", "--executable", guard.string()});
    EXPECT_NE(result.output.find("(running)"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("marker of this boot: yes"), std::string::npos);
}

TEST_F(GuardServiceCommandsTest, KickstartStartsTheUnitAndReportsARefusal) {
    harness::WorldOptions options;
    options.loginManager = false;
    options.screenSaver = false;
    options.serviceManager = true;
    // Only the service manager is offered, so starting the unit has to work without a login
    // manager or screen saver.
    harness::GuardWorld world{options};
    auto result = kavractl({"guard", "kickstart"}, world.environment());
    EXPECT_EQ(result.status, 0) << result.output;
    // Comparing the whole list also proves that the unit was requested exactly once.
    EXPECT_EQ(world.serviceManagerRequests(),
              std::vector<std::string>{"StartUnit net.kavralabs.Kavra.guard.service replace"});

    // Falls back to the default environment, whose missing socket is the source of "No such file
    // or directory" in the message.
    result = kavractl({"guard", "kickstart"});  // no session bus at all
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              "kavractl: Kavra: could not start the crash guard: no session bus: No such file or "
              "directory\n");
}

}  // namespace
}  // namespace torva
