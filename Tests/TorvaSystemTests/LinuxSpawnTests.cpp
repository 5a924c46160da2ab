// Starting helper programs: never through PATH unless asked, nothing of ours inherited but the
// standard streams, and a tool that outlasts its time killed.

#include <TorvaSystem/linux/LinuxSpawn.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace torva::test {
namespace {

TEST(LinuxSpawnTest, AProgramIsLookedUpInPathOnlyWhenAsked) {
    spawn::Options options;
    options.argv = {"true"};
    const auto unsearched = spawn::start(options);
    EXPECT_EQ(unsearched.pid, -1);
    EXPECT_EQ(unsearched.error, ENOENT);
    options.search = true;
    const auto searched = spawn::start(options);
    ASSERT_GT(searched.pid, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(searched.pid, &status, 0), searched.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LinuxSpawnTest, OnlyTheStandardStreamsAreInheritedAndSlowToolsAreKilled) {
    // A descriptor of ours left open across exec on purpose.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const auto fds = spawn::outputOf({"sh", "-c", "ls /proc/$$/fd"});
    ::close(leaked);
    ASSERT_TRUE(fds.has_value());
    EXPECT_EQ(*fds, "0\n1\n2\n") << "the child's own descriptors only";

    EXPECT_EQ(spawn::outputOf({"sh", "-c", "echo started; sleep 30"}, 100), std::nullopt);
    EXPECT_EQ(spawn::outputOf({"sh", "-c", "exit 3"}), std::nullopt);
    EXPECT_EQ(spawn::outputOf({"printf", "a b"}), "a b");
}

}  // namespace
}  // namespace torva::test
