// Whether some process runs an executable: the matching rules over a table in memory, then the
// real /proc with processes of our own.

#include <gtest/gtest.h>
#include <TorvaSystem/ProcessList.hpp>

#include <GuardHarness.hpp>
#include <Support/FakeProcessTable.hpp>
#include <Support/StandaloneBackends.hpp>
#include <Support/TempFolder.hpp>
#include <fstream>
#include <thread>

namespace torva {
namespace {

// Each table is asked twice, once with the real path and once with a link to it. Both must give
// the same answer, so links are followed for the target as well as for the process.
TEST(ProcessListTest, MatchingRules) {
    struct Case {
        const char* name;
        std::map<int, std::optional<std::string>> processes;
        bool expected;
    };
    // On Linux the exe link of a process whose file was removed ends in " (deleted)". That text
    // must not be cut off, or an old process would pass for the file now at the path. The
    // unreadable row puts the match after the entry without a path, so the search has to go on
    // past it.
    const Case cases[] = {
        {"the same path", {{10, "/opt/Kavra/Kavra"}}, true},
        {"through a link on the process's side", {{10, "/usr/lib/kavra/Kavra"}}, true},
        {"another executable", {{10, "/usr/bin/bash"}}, false},
        {"a removed executable is not the file now at the path",
         {{10, "/opt/Kavra/Kavra (deleted)"}},
         false},
        {"unreadable entries are skipped", {{10, std::nullopt}, {11, "/opt/Kavra/Kavra"}}, true},
        {"empty paths and ids below 1 are skipped", {{0, "/opt/Kavra/Kavra"}, {12, ""}}, false},
        {"no processes", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeProcessTable table;
        table.processes = c.processes;
        table.existing = {"/opt/Kavra/Kavra", "/usr/bin/bash"};
        table.links = {{"/usr/lib/kavra/Kavra", "/opt/Kavra/Kavra"},
                       {"/home/u/kavra-link", "/opt/Kavra/Kavra"}};
        EXPECT_EQ(ProcessList::isRunning("/opt/Kavra/Kavra", table), c.expected);
        // The target is resolved too.
        EXPECT_EQ(ProcessList::isRunning("/home/u/kavra-link", table), c.expected);
    }
}

// The table knows no existing files or links here, so neither side can be resolved and only equal
// text makes a match.
TEST(ProcessListTest, AnUnresolvableTargetIsComparedAsItStands) {
    test::FakeProcessTable table;
    table.processes = {{7, "/gone/app"}};
    EXPECT_TRUE(ProcessList::isRunning("/gone/app", table));
    EXPECT_FALSE(ProcessList::isRunning("/gone/other", table));
}

// Works on private copies of /bin/sleep, so no process outside the test can be running the same
// file and disturb the answers.
class RealProcessListTest : public ::testing::Test {
  public:
    std::filesystem::path copyOfSleep(const std::string& name) const {
        const auto path = folder.path() / name;
        std::filesystem::copy_file("/bin/sleep", path);
        return path;
    }
    // Starts the copy and returns once /proc names it as the child's executable. After 5000 ms it
    // returns anyway and leaves the failure to the caller's checks. The sleep of 30 seconds bounds
    // how long a child can linger.
    harness::ChildProcess run(const std::filesystem::path& path) const {
        harness::ChildProcess child{{path.string(), "30"}, {}};
        // Until exec has happened the child still runs the test program.
        const double deadline = harness::monotonicMilliseconds() + 5000;
        while (std::filesystem::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe") !=
                   path &&
               harness::monotonicMilliseconds() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return child;
    }
    test::TempFolder folder;
    const std::unique_ptr<ProcessTablePort> table = makeProcessTablePort();
};

TEST_F(RealProcessListTest, RunningExecutablesThroughLinksAndAfterRemoval) {
    const auto worker = copyOfSleep("worker");
    const auto idle = copyOfSleep("idle");
    // Kept in a variable to the end of the test, because the worker must still be running when its
    // file is replaced below.
    auto child = run(worker);
    std::filesystem::create_symlink(worker, folder.path() / "link");

    EXPECT_TRUE(ProcessList::isRunning(worker, *table));
    EXPECT_TRUE(ProcessList::isRunning(folder.path() / "link", *table));
    EXPECT_TRUE(ProcessList::isRunning(folder.path() / "." / "worker", *table));
    EXPECT_FALSE(ProcessList::isRunning(idle, *table));
    EXPECT_FALSE(ProcessList::isRunning(folder.path() / "absent", *table));

    // Replaced on disk while running (an upgrade): the new file is not what runs.
    std::filesystem::remove(worker);
    // The new copy has the same path and the same bytes, but the running process still belongs to
    // the removed file, so the answer turns to false.
    std::filesystem::copy_file("/bin/sleep", worker);
    EXPECT_FALSE(ProcessList::isRunning(worker, *table));

    // The same file gave false above while nothing ran it. It must give true now and false again
    // after the stop, so no answer may be remembered between calls.
    auto second = run(idle);
    EXPECT_TRUE(ProcessList::isRunning(idle, *table));
    second.stop();
    EXPECT_FALSE(ProcessList::isRunning(idle, *table));
}

}  // namespace
}  // namespace torva
