/*
 * Feeds scripted events to kavractl's lock and app-unlock simulations and compares what they
 * print. An input line is an event name and a time, and the answer is one line with the effects,
 * or "-" for none, and the phase reached. Time comes from these lines alone, so waits of several
 * minutes are checked at once and the results do not depend on the machine's speed. The phase
 * carries over from line to line, so the order of a script matters. The last test passes its
 * situation as options instead and checks the single action that comes out.
 */
#include "RunProcess.hpp"

#include <gtest/gtest.h>

namespace torva {
namespace {

using torva::test::runKavractl;

// One script walks through the cooldowns, the pause and a failed hand-off. The schedule "30,60"
// gives the ends of the waits: the rejection at 2.5 lasts until 32.5 and the one at 34 until 94. A
// third rejection stops passwords. The tick at 300 reaches the hand-off limit, and as no
// macOSLocked confirms it, the tick at 302 brings the own lock back.
TEST(LockSimulate, ReplaysEventsAgainstTheLockMachine) {
    const auto result = runKavractl({"lock", "simulate", "--free", "1", "--schedule", "30,60",
                                     "--account-limit", "5", "--hand-off-after", "300"},
                                    "lockRequested 0\n"
                                    "# a comment, then a blank line\n"
                                    "\n"
                                    "passwordSubmitted 1\n"
                                    "passwordRejected 2.5\n"
                                    "passwordSubmitted 3\n"
                                    "clockTick 32.5\n"
                                    "passwordSubmitted 33\n"
                                    "passwordRejected 34\n"
                                    "clockTick 94\n"
                                    "passwordSubmitted 95\n"
                                    "passwordRejected 96\n"
                                    "clockTick 300\n"
                                    "clockTick 302\n"
                                    "macOSUnlocked 303\n"
                                    "biometricAccepted 304\n");
    EXPECT_EQ(result.status, 0) << result.err;
    // The comment and the blank line in the input print nothing, so there are 14 answers for 14
    // events. The password at 3 falls into the cooldown and changes nothing, a tick at exactly
    // 32.5 already ends it, and macOSUnlocked at 303 is ignored because the hand-off is over by
    // then. A biometric match still unlocks while passwords are stopped.
    EXPECT_EQ(result.out,
              "cover | locked(failures: 0)\n"
              "verifyPassword | verifying(failures: 0)\n"
              "showWrongPassword, showCooldown(until: 32.5) | coolingDown(failures: 1, until: "
              "32.5)\n"
              "- | coolingDown(failures: 1, until: 32.5)\n"
              "showReady | locked(failures: 1)\n"
              "verifyPassword | verifying(failures: 1)\n"
              "showWrongPassword, showCooldown(until: 94) | coolingDown(failures: 2, until: 94)\n"
              "showReady | locked(failures: 2)\n"
              "verifyPassword | verifying(failures: 2)\n"
              "showWrongPassword, showPasswordsPaused | passwordsPaused(failures: 3)\n"
              "engageMacOSLock | handedOff(failures: 3, since: 300, confirmed: false)\n"
              // Unconfirmed, the own lock comes back with passwords still stopped.
              "showPasswordsPaused | passwordsPaused(failures: 3)\n"
              "- | passwordsPaused(failures: 3)\n"
              "uncover | idle\n");
}

TEST(LockSimulate, UnlockWithMacOSCanBeSwitchedOff) {
    // The macOSLocked line turns `confirmed` to true, and both runs below are alike up to that
    // point. They part at macOSUnlocked.
    const std::string input = "lockRequested 0\nhandOff 1\nmacOSLocked 1.5\nmacOSUnlocked 9\n";
    EXPECT_EQ(runKavractl({"lock", "simulate"}, input).out,
              "cover | locked(failures: 0)\n"
              "engageMacOSLock | handedOff(failures: 0, since: 1, confirmed: false)\n"
              "- | handedOff(failures: 0, since: 1, confirmed: true)\n"
              "uncover | idle\n");
    // With the option, leaving the system's lock does not uncover: the own lock returns and asks
    // for its own unlock.
    EXPECT_EQ(runKavractl({"lock", "simulate", "--no-unlock-with-macos"}, input).out,
              "cover | locked(failures: 0)\n"
              "engageMacOSLock | handedOff(failures: 0, since: 1, confirmed: false)\n"
              "- | handedOff(failures: 0, since: 1, confirmed: true)\n"
              "showReady | locked(failures: 0)\n");
}

TEST(LockSimulate, UnlockWithTheSystemLockIsSwitchedOffByEitherSpelling) {
    const std::string input = "lockRequested 0\nhandOff 1\nmacOSLocked 1.5\nmacOSUnlocked 9\n";
    const auto named = runKavractl({"lock", "simulate", "--no-unlock-with-system"}, input);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, runKavractl({"lock", "simulate", "--no-unlock-with-macos"}, input).out);
    // Without this, the comparison above would also pass if both spellings were accepted and
    // ignored.
    EXPECT_NE(named.out, runKavractl({"lock", "simulate"}, input).out);

    // The help names the system lock, not a platform; the first spelling still works unlisted.
    const auto help = runKavractl({"lock", "simulate", "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("--no-unlock-with-system"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("macos"), std::string::npos) << help.out;
}

TEST(LockSimulate, AppUnlockMachineInJson) {
    // The schedule's 10 turns the rejection at 100 into a cooldown until 110, and the tick at 110
    // ends it.
    const auto result = runKavractl({"--json", "app-unlock", "simulate", "--schedule", "10"},
                                    "passwordSubmitted 0\npasswordRejected 100\n"
                                    "clockTick 110\nbiometricAccepted 111\n");
    EXPECT_EQ(result.status, 0) << result.err;
    // The text is compared as it stands, so the order of the keys and the form of the numbers
    // count as well. The raw string needs the delimiter j because the output itself contains a
    // closing parenthesis followed by a quote, which would end a plain one.
    EXPECT_EQ(
        result.out,
        R"j({"event":"passwordSubmitted","now":0.0,"effects":["showVerifying","verifyPassword"],"phase":"verifying"}
{"event":"passwordRejected","now":100.0,"effects":["showWrongPassword","showCooldown(until: 110)"],"phase":"cooldown(until: 110)"}
{"event":"clockTick","now":110.0,"effects":["showReady"],"phase":"ready"}
{"event":"biometricAccepted","now":111.0,"effects":["unlock"],"phase":"ready"}
)j");
}

TEST(LockSimulate, MalformedLinesExitTwoNamingTheLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string message;
    };
    // Lines are counted from 1. A number must be finite and fill its whole field, so "nan" and
    // "5s" are refused. The event handOff belongs to the lock machine and is unknown to
    // app-unlock.
    const std::vector<Case> cases{
        {{"lock", "simulate"}, "lockRequested 0\nunlock 1\n", "line 2: unknown event \"unlock\""},
        {{"lock", "simulate"}, "lockRequested\n", "line 1: expected"},
        {{"lock", "simulate"}, "lockRequested 1 2\n", "line 1: expected"},
        {{"lock", "simulate"}, "clockTick nan\n", "line 1: NOW"},
        {{"lock", "simulate"}, "clockTick 5s\n", "line 1: NOW"},
        {{"app-unlock", "simulate"}, "handOff 1\n", "line 1: unknown event \"handOff\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto result = runKavractl(c.arguments, c.input);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // A bad option value exits with 2 as well, even with no events to read.
    EXPECT_EQ(runKavractl({"lock", "simulate", "--schedule", "1,x"}, "").status, 2);
    EXPECT_EQ(runKavractl({"lock", "simulate", "--hand-off-after", "nan"}, "").status, 2);
}

TEST(AppLockShortcut, PrintsTheAction) {
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    // A badge counts only if its pid is locked, and then it goes before the front app: 42 wins
    // when 42 and 7 are both locked, and 7 when only 7 is. A front app that is not locked gets
    // locked. The Dock, a front without a bundle id and an unlocked badge on its own lead to
    // nothing.
    const std::vector<Case> cases{
        {{"--front", "7:com.example.Mail"}, "lock(pid: 7)\n"},
        {{"--front", "7:com.example.Mail", "--badge", "42", "--locked", "42,7"},
         "requestUnlock(pid: 42)\n"},
        {{"--front", "7:com.example.Mail", "--badge", "42", "--locked", "7"},
         "requestUnlock(pid: 7)\n"},
        {{"--front", "7:com.apple.dock"}, "ignore\n"},
        {{"--front", "7"}, "ignore\n"},
        {{"--badge", "42"}, "ignore\n"},
        {{}, "ignore\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"app-lock", "shortcut"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = runKavractl(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
    }
    // A pid that is not a number is a usage error, unlike the missing bundle id above, which is
    // accepted and ignored.
    EXPECT_EQ(runKavractl({"app-lock", "shortcut", "--front", "x:com.example"}).status, 2);
    EXPECT_EQ(runKavractl({"--json", "app-lock", "shortcut", "--front", "7:a"}).out,
              "{\"action\":\"lock\",\"pid\":7}\n");
}

}  // namespace
}  // namespace torva
