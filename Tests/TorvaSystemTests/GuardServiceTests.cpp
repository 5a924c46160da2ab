// The guard's service job: the arguments, the unit, and the one log line when the start cannot be
// asked for; the real backend against a stand-in of the user's service manager.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/GuardService.hpp>

#include <TorvaSystem/MainLoop.hpp>

#include <GuardHarness.hpp>
#include <Support/FakeServiceJob.hpp>
#include <Support/StandaloneBackends.hpp>
#include <Support/TempFolder.hpp>
#include <fstream>
#include <sstream>

namespace torva {
namespace {

// The name is checked once as plain text and then through Brand::guardLabel, so a changed label
// fails on the first check while the later ones cover only the number. 4294967295 is the largest
// 32-bit unsigned value: passed through a signed int it would print as gui/-1/.
TEST(GuardServiceTest, KickstartArgumentsNameTheJobInTheUsersDomain) {
    EXPECT_EQ(GuardService::kickstartArguments(501),
              (std::vector<std::string>{"kickstart", "gui/501/net.kavralabs.Kavra.guard"}));
    EXPECT_EQ(GuardService::kickstartArguments(0)[1], "gui/0/" + std::string{Brand::guardLabel});
    EXPECT_EQ(GuardService::kickstartArguments(4294967295u)[1],
              "gui/4294967295/" + std::string{Brand::guardLabel});
}

TEST(GuardServiceTest, KickstartStartsTheUserUnitAndLogsOnlyAFailedStart) {
    test::FakeServiceJob job;
    GuardService::kickstart(job);
    ASSERT_EQ(job.startedUnits.size(), 1u);
    EXPECT_EQ(job.startedUnits[0], "net.kavralabs.Kavra.guard.service");
    // A start that succeeds must stay silent, so the log is checked before the error is set.
    EXPECT_TRUE(job.logLines.empty());

    // The %s%n shows that the error is logged as data. Used as a format string, it would read
    // arguments that were not passed.
    job.startError = "No such file or directory %s%n";
    GuardService::kickstart(job);
    // Comparing the whole vector also proves that two kickstarts left one line, the failed one's.
    EXPECT_EQ(job.logLines, std::vector<std::string>{"Kavra: could not start the crash guard: "
                                                     "No such file or directory %s%n"});
}

TEST(GuardServiceTest, TheRealBackendAsksTheUsersServiceManager) {
    harness::WorldOptions options;
    options.loginManager = false;
    options.screenSaver = false;
    options.serviceManager = true;
    harness::GuardWorld world{options};
    world.adoptEnvironment();
    MainLoop loop;
    const auto port = makeServiceJobPort(loop);
    // std::nullopt means the start was accepted; a failure comes back as text instead.
    EXPECT_EQ(port->startUnit(GuardService::unitName()), std::nullopt);
    EXPECT_EQ(world.serviceManagerRequests(),
              std::vector<std::string>{"StartUnit net.kavralabs.Kavra.guard.service replace"});

    // No service manager on the bus: the bus's own refusal.
    harness::WorldOptions bareOptions = options;
    // The options are copied so that the two worlds differ in this one flag, which ties the
    // refusal below to the absent service manager.
    bareOptions.serviceManager = false;
    harness::GuardWorld bare{bareOptions};
    bare.adoptEnvironment();
    const auto missing = makeServiceJobPort(loop);
    const auto error = missing->startUnit(GuardService::unitName());
    // Stops the test here if no error came back, since the next line dereferences it.
    ASSERT_TRUE(error);
    // Only the service's bus name is looked for, so the rest of the bus's wording may vary; the
    // full text is printed on a mismatch.
    EXPECT_NE(error->find("org.freedesktop.systemd1"), std::string::npos) << *error;
}

}  // namespace
}  // namespace torva
