// The guard's service job: the arguments, the unit, and the one log line when the tool cannot be
// started; the real backend against a stand-in tool.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/GuardService.hpp>

#include <Support/FakeServiceJob.hpp>
#include <Support/TempFolder.hpp>
#include <fstream>
#include <sstream>

namespace torva {
namespace {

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
    ASSERT_EQ(job.runs.size(), 1u);
    EXPECT_EQ(job.runs[0],
              (std::vector<std::string>{"--user", "start", "net.kavralabs.Kavra.guard.service"}));
    EXPECT_TRUE(job.logLines.empty());

    job.startError = "No such file or directory %s%n";
    GuardService::kickstart(job);
    EXPECT_EQ(job.logLines, std::vector<std::string>{"Kavra: could not start the crash guard: "
                                                     "No such file or directory %s%n"});
}

TEST(GuardServiceTest, TheRealBackendRunsTheToolAndWaitsForIt) {
    test::TempFolder folder;
    const auto tool = folder.path() / "systemctl";
    const auto record = folder.path() / "arguments";
    // Writes its arguments late, so the file exists on return only if the caller waited; its
    // output would show up in the test's output if it were not sent to the null device.
    std::ofstream{tool} << "#!/bin/sh\necho noise; echo noise >&2; sleep 0.2\n"
                        << "printf '%s|' \"$@\" > '" << record.string() << "'\nexit 3\n";
    chmod(tool.c_str(), 0700);
    const auto port = makeServiceJobPort(tool.string());
    EXPECT_EQ(port->runServiceTool(GuardService::startArguments()), std::nullopt);
    std::ifstream in{record};
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "--user|start|net.kavralabs.Kavra.guard.service|");

    const auto missing = makeServiceJobPort((folder.path() / "absent").string());
    const auto error = missing->runServiceTool({"--user"});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "No such file or directory");
}

}  // namespace
}  // namespace torva
