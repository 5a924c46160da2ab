// kavractl session watch and display-awake hold, black-box, against the real peers of a private
// session: the stand-in login manager and screen saver on private buses.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <Support/RunProcess.hpp>
#include <Support/SessionWorld.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace torva::test {
namespace {

// A file that can't be opened gives an empty string, not an error, so a caller can start polling
// before kavractl has created its output.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in{path};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Waits until the file holds `text` (after `from`); false after the timeout.
bool waitForText(const std::filesystem::path& path, const std::string& text, std::size_t from = 0,
                 int timeoutMilliseconds = 10'000) {
    // The deadline uses a monotonic clock, so a change of the system time can neither shorten nor
    // lengthen the wait.
    const double deadline = harness::monotonicMilliseconds() + timeoutMilliseconds;
    // The file is read again from the start in every round, because the child is still adding to
    // it.
    while (readFile(path).find(text, from) == std::string::npos) {
        if (harness::monotonicMilliseconds() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The private session and the output folder are members, so they outlive the child process that a
// test keeps as a local variable.
struct SessionWatchTest : ::testing::Test {
    SessionWorld peers;
    harness::TemporaryFolder folder{"kavractl-session"};
    std::filesystem::path output = folder.path() / "out.txt";

    // Starts kavractl in the private session's environment, with DISPLAY set to empty, and returns
    // once it says that it is watching. A signal sent before that could be missed, because D-Bus
    // doesn't repeat signals for late listeners.
    harness::ChildProcess watch(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{KAVRACTL_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        harness::ChildProcess child{argv, peers.world().environment({"DISPLAY="}), output};
        if (!waitForText(output, "watching session events")) {
            // ADD_FAILURE is used because the ASSERT macros return without a value, which a
            // function that returns the child can't do.
            ADD_FAILURE() << "kavractl did not start watching: " << readFile(output);
        }
        return child;
    }

    /// The lines kavractl printed on standard output (its one stderr line left out).
    std::vector<std::string> lines() {
        std::vector<std::string> result;
        std::istringstream in{readFile(output)};
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("kavractl:")) {
                result.push_back(line);
            }
        }
        return result;
    }
};

TEST_F(SessionWatchTest, PrintsTheSystemsEventsAndEndsCleanlyWhenInterrupted) {
    auto child = watch({"session", "watch"});
    peers.setLockedHint(true);
    // Each wait makes sure that the last event has been handled before the next one is sent.
    // Without it, changes from the login manager and the screen saver could arrive in another
    // order.
    ASSERT_TRUE(waitForText(output, "locked\n"));
    peers.activeChanged(true);  // the same lock: no line
    peers.setLockedHint(false);
    ASSERT_TRUE(waitForText(output, "unlocked\n"));
    // A separate connection to the same bus: its signal has the screen saver's path, interface and
    // member, but comes from another sender.
    harness::BusConnection spoofer{peers.world().sessionAddress()};
    // Had this got through, it would print "locked" before the screen saver's own.
    sendLookAlike(spoofer.get(), screenSaverPath, screenSaverName, "ActiveChanged",
                  booleanArgument(true));
    peers.activeChanged(true, spoofer.get());
    // The screen saver stopping is no unlock (only the login manager's lock state unlocks): it
    // ends the lock it alone reported without a line, so that its next start is a lock again.
    peers.activeChanged(false, spoofer.get());
    peers.activeChanged(true, spoofer.get());
    // Waiting for "locked" alone would succeed at once, since the text is already in the file and
    // is also the end of "unlocked". Only the whole sequence shows that both new locks have
    // arrived.
    ASSERT_TRUE(waitForText(output, "unlocked\nlocked\nlocked\n"));
    // The argument false means that sleep has ended, hence the wake line.
    peers.prepareForSleep(false);
    ASSERT_TRUE(waitForText(output, "wake\n"));
    child.signal(SIGINT);
    const auto status = child.waitForExit(10'000);
    ASSERT_TRUE(status);
    // WIFEXITED is checked first because the exit status has a meaning only if the process ended
    // by itself. A process killed by SIGINT would fail here.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // Comparing the whole list also proves what was not printed: no line for the repeated lock,
    // the look-alike signal or the screen saver stopping.
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"locked", "unlocked", "locked", "locked", "wake"}));
}

TEST_F(SessionWatchTest, NamesOfOnesOwnAsJson) {
    // The first name stands for the lock and the second for the unlock, each an interface and a
    // member joined by the last dot.
    auto child = watch({"--json", "session", "watch", "--names",
                        "org.example.KavraTest.Locked,org.example.KavraTest.Unlocked"});
    harness::BusConnection sender{peers.world().sessionAddress()};
    // Both signals leave from one connection, and the bus keeps their order, so waiting for the
    // unlock is enough to know that the lock was handled too. The empty function adds no arguments
    // to the message.
    sendLookAlike(sender.get(), "/", "org.example.KavraTest", "Locked", [](auto) {});
    sendLookAlike(sender.get(), "/", "org.example.KavraTest", "Unlocked", [](auto) {});
    ASSERT_TRUE(waitForText(output, R"({"event":"unlocked"})"));
    child.signal(SIGTERM);
    ASSERT_TRUE(child.waitForExit(10'000));
    EXPECT_EQ(lines(),
              (std::vector<std::string>{R"({"event":"locked"})", R"({"event":"unlocked"})"}));
}

TEST(SessionWatchUsageTest, MalformedNamesAreAUsageError) {
    // The option needs exactly two names, neither of them empty: one name, a missing first or
    // second name, and three names are all refused.
    for (const char* names : {"only.One", ",a.B", "a.B,", "a.B,c.D,e.F"}) {
        SCOPED_TRACE(names);
        const auto result = runKavractl({"session", "watch", "--names", names});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("--names"), std::string::npos) << result.err;
    }
}

TEST(DisplayAwakeCommandTest, HoldsForTheTimeGivenThenReleases) {
    // Has to exist before kavractl runs, since its screen saver is the one that records the calls
    // checked below.
    SessionWorld peers;
    const auto result = runKavractl({"display-awake", "hold", "0.05", "--reason", "demo"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "holding the displays awake\nreleased\n");
    const auto inhibits = peers.screenSaverCalls("Inhibit");
    ASSERT_EQ(inhibits.size(), 1u);
    EXPECT_EQ(inhibits[0].strings, (std::vector<std::string>{"Kavra", "demo"}));
    const auto lifts = peers.screenSaverCalls("UnInhibit");
    ASSERT_EQ(lifts.size(), 1u);
    // UnInhibit takes the cookie that Inhibit returned, so the 1 shows that the release belongs to
    // the one hold taken.
    EXPECT_EQ(lifts[0].numbers, (std::vector<std::uint32_t>{1}));
}

TEST(DisplayAwakeCommandTest, ARefusalFailsAndBadTimesAreUsageErrors) {
    SessionWorld peers;
    peers.allowInhibit(false);
    const auto refused = runKavractl({"display-awake", "hold", "1"});
    // A refusal is a failure at run time with status 1. No hold was granted, so there is no cookie
    // to give back and UnInhibit must not be called.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("did not keep the displays awake"), std::string::npos);
    EXPECT_TRUE(peers.screenSaverCalls("UnInhibit").empty());
    // A plain strtod would accept "nan" and "inf", and would read 1 from "1x", so the command
    // needs stricter checks: the whole text must be a finite number that isn't negative.
    for (const char* seconds : {"abc", "-1", "1x", "nan", "inf", ""}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(runKavractl({"display-awake", "hold", seconds}).status, 2);
    }
}

}  // namespace
}  // namespace torva::test
