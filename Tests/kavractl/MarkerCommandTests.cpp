// kavractl's marker, status and guard-decision commands, run as a separate process.

#include <gtest/gtest.h>

#include <fstream>

#include "RunProcess.hpp"
#include "TempFolder.hpp"

namespace torva {
namespace {

using test::runKavractl;

TEST(KavractlMarker, WriteShowClear) {
    test::TempFolder temp;
    // The folder "new" doesn't exist yet, so the write below must create it as well as the file.
    const std::string path = (temp / "new" / "state.json").string();

    auto r = runKavractl({"marker", "show", "--path", path});
    // A marker that isn't there is reported with status 1 on standard error, which keeps it apart
    // from the status 2 of a usage error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "no marker\n");

    r = runKavractl({"marker", "write", "--path", path, "--failures", "4", "--locked-at",
                     "2025-03-01T09:30:00+01:00", "--boot-session", "boot-A"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runKavractl({"marker", "show", "--path", path});
    EXPECT_EQ(r.status, 0);
    // The time is stored in UTC: 09:30 at an offset of +01:00 becomes 08:30Z.
    EXPECT_EQ(r.out, R"({"lockedAt":"2025-03-01T08:30:00Z","bootSession":"boot-A","failures":4})"
                     "\n");

    // The marker written above carries boot-A. With the same boot session and the main app not
    // running, the guard both locks and relaunches.
    r = runKavractl({"guard", "decide", "start", "--running", "no", "--path", path,
                     "--boot-session", "boot-A"});
    EXPECT_EQ(r.out, "engageMacOSLockAndRelaunch\n");
    // The exit comes 1599 - 1000 = 599 after the last relaunch, and here the guard locks without
    // relaunching again.
    r = runKavractl({"guard", "decide", "exit", "--now", "1599", "--last-relaunch", "1000",
                     "--path", path, "--boot-session", "boot-A"});
    EXPECT_EQ(r.out, "engageMacOSLock\n");
    // Only the boot session differs from the call before, so the changed answer shows that a
    // marker from another boot is not acted on.
    r = runKavractl({"guard", "decide", "exit", "--now", "1599", "--last-relaunch", "1000",
                     "--path", path, "--boot-session", "boot-B"});
    EXPECT_EQ(r.out, "stay\n");

    r = runKavractl({"marker", "clear", "--path", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(runKavractl({"marker", "show", "--path", path}).status, 1);
}

TEST(KavractlMarker, DefaultsAreNowThisBootAndNoFailures) {
    test::TempFolder temp;
    const std::string path = (temp / "state.json").string();
    ASSERT_EQ(runKavractl({"marker", "write", "--path", path}).status, 0);
    const auto boot = runKavractl({"boot-session"}).out;
    const auto shown = runKavractl({"marker", "show", "--path", path}).out;
    // boot-session ends its output with a newline, which has to be cut off before the value is
    // looked for inside the JSON.
    EXPECT_NE(shown.find("\"bootSession\":\"" + boot.substr(0, boot.size() - 1) + "\""),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\"failures\":0}"), std::string::npos) << shown;
}

TEST(KavractlMarker, StatusUsesTheStandardMarker) {
    test::TempFolder temp;
    // Without --path the marker lives under XDG_DATA_HOME. Every call in this test has to pass
    // env, or it would use the marker of the account that runs the tests.
    const test::EnvironmentChanges env{{"XDG_DATA_HOME", temp.path().string()}};
    auto r = runKavractl({"--json", "status"}, "", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"marker\":null"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"startDecisionIfNotRunning\":\"stay\""), std::string::npos);

    ASSERT_EQ(runKavractl({"marker", "write"}, "", env).status, 0);
    EXPECT_TRUE(std::filesystem::exists(temp / "Kavra" / "state.json"));
    r = runKavractl({"status"}, "", env);
    EXPECT_NE(r.out.find("marker of this boot: yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("guard at start-up, main app not running: engageMacOSLockAndRelaunch"),
              std::string::npos)
        << r.out;
}

TEST(KavractlMarker, ErrorsAndUsage) {
    test::TempFolder temp;
    // A regular file stands where the first case needs a folder, so the marker can't be created
    // there. That is a failure at run time with status 1; the other cases are usage errors with
    // status 2.
    std::ofstream{temp / "file"} << "x";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"write error", {"marker", "write", "--path", (temp / "file" / "state.json").string()}, 1},
        {"bad date", {"marker", "write", "--locked-at", "yesterday"}, 2},
        {"bad failures", {"marker", "write", "--failures", "many"}, 2},
        {"bad running", {"guard", "decide", "start", "--running", "maybe"}, 2},
        {"missing now", {"guard", "decide", "exit"}, 2},
        {"unknown command", {"frobnicate"}, 2},
        {"no command", {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runKavractl(c.args);
        EXPECT_EQ(r.status, c.status);
        // Counting newlines checks that each failure gives exactly one line on standard error,
        // with no usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace
}  // namespace torva
