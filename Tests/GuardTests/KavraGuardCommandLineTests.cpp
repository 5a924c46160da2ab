// KavraGuard's command line: only --version and --help, which print and exit without touching
// any bus; any other argument is refused before the guard starts.

#include <gtest/gtest.h>

#include "RunProcess.hpp"

namespace torva {
namespace {

// No bus in reach: a guard that started by mistake would fail with status 1, not 0 or 2.
const test::EnvironmentChanges noBus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                     {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}};

TEST(KavraGuardCommandLine, VersionHelpAndRefusals) {
    const auto version = test::runProcess(KAVRAGUARD_PATH, {"--version"}, {}, noBus);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "KavraGuard " KAVRA_VERSION "\n");

    const auto help = test::runProcess(KAVRAGUARD_PATH, {"--help"}, {}, noBus);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: KavraGuard\n", 0), 0U) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case refused[] = {
        {"unknown option", {"--verbose"}},
        {"an operand", {"now"}},
        {"version with more", {"--version", "--help"}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const auto result = test::runProcess(KAVRAGUARD_PATH, c.arguments, {}, noBus);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "KavraGuard: takes no arguments (try --help)\n");
    }
}

}  // namespace
}  // namespace torva
