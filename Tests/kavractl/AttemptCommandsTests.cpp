/*
 * Runs `kavractl attempts` as a separate program and checks its exit status, its output and the
 * JSON file it leaves behind. The fixture gives a test its own temporary folder, and the tests
 * either let the program write the log or put something in its place first. Times are passed in
 * with `--at` and `--now` where the expected text depends on them, so the results don't change
 * with the day of the run. Exit status 0 stands for success, 1 for a failed write and 2 for
 * arguments that can't be used.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "RunProcess.hpp"
#include "TempFolder.hpp"

namespace torva {
namespace {

using torva::test::runKavractl;

class AttemptCommands : public ::testing::Test {
  protected:
    // Reads raw bytes so that even a trailing newline in the log would fail a comparison. A
    // missing file reads as an empty string.
    std::string content() const {
        std::ifstream in{path_, std::ios::binary};
        return {std::istreambuf_iterator<char>{in}, {}};
    }
    // ASSERT_EQ needs a void function and leaves just this helper, so the calling test goes on
    // after a failed add.
    void add(const std::string& at) {
        const auto result = runKavractl({"attempts", "add", "--path", path_, "--at", at});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    test::TempFolder temp_;
    // Members are initialised in declaration order: `temp_` must come before `folder_`, and
    // `folder_` before `path_`.
    const std::filesystem::path& folder_ = temp_.path();
    std::string path_ = (folder_ / "attempts.json").string();
};

// Variables that would otherwise leak the test machine's settings into kavractl.
const std::map<std::string, std::optional<std::string>> neutral{
    {"LC_ALL", std::nullopt}, {"LC_TIME", std::nullopt}, {"LANG", std::nullopt}, {"TZ", "UTC"}};

TEST_F(AttemptCommands, AddShowAndPrune) {
    // Added out of order, and once with a numeric offset, to show that the log is kept sorted as
    // epoch seconds: 10 March 12:00Z is 1741608000 and comes first.
    add("2025-03-14T08:05:00Z");
    add("2025-03-10T12:00:00Z");
    add("2025-03-13T22:00:00+00:00");
    EXPECT_EQ(content(), "[1741608000,1741903200,1741939500]");

    // Berlin is one hour ahead of UTC on these dates, so 22:00Z shows as 23:00. The detail line
    // names the two oldest times and counts the rest, while the history runs newest first. Day
    // words are relative to `--now`; 10 March is too far back and gets a date in the locale's
    // form.
    const auto shown = runKavractl({"attempts", "--path", path_, "--locale", "de_DE", "--time-zone",
                                    "Europe/Berlin", "--now", "2025-03-14T12:00:00Z"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out,
              "3 failed attempts while you were away\n"
              "At 13:00, 23:00 and 1 more\n"
              "Today at 09:05\n"
              "Yesterday at 23:00\n"
              "10. M\u00e4rz at 13:00\n");

    // 2025-04-12T12:00Z is 30 days after 2025-03-13T12:00Z: only the oldest goes.
    const auto pruned =
        runKavractl({"attempts", "prune", "--path", path_, "--now", "2025-04-12T12:00:00Z"});
    EXPECT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_EQ(pruned.out, "removed 1, kept 2\n");
    EXPECT_EQ(content(), "[1741903200,1741939500]");
}

TEST_F(AttemptCommands, LocaleAndTimeZoneComeFromTheEnvironment) {
    add("2025-03-14T08:05:00Z");
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> environment;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"LANG with a codeset, TZ", {{"LANG", "de_DE.UTF-8"}, {"TZ", "Europe/Berlin"}}, "At 09:05"},
        {"LC_ALL wins over LANG",
         {{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "de_DE.UTF-8"}, {"TZ", "Europe/Berlin"}},
         "At 09:05"},
        {"LC_TIME wins over LANG; TZ with a colon",
         {{"LC_TIME", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}, {"TZ", ":Asia/Tokyo"}},
         "At 17:05"},
        {"US English, TZ as a zoneinfo path",
         {{"LANG", "en_US.UTF-8"}, {"TZ", "/usr/share/zoneinfo/America/New_York"}},
         "At 4:05\u202FAM"},
        {"an empty TZ is UTC", {{"LANG", "en_GB"}, {"TZ", ""}}, "At 08:05"},
        {"an unknown zone is UTC", {{"LANG", "en_GB"}, {"TZ", "Mars/Base"}}, "At 08:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case keeps one case's variables out of the next. Assigning by key below
        // replaces the neutral entry, such as TZ, where an insert would keep the old one.
        auto environment = neutral;
        for (const auto& [name, value] : c.environment) {
            environment[name] = value;
        }
        const auto result = runKavractl(
            {"attempts", "--path", path_, "--now", "2025-03-20T00:00:00Z"}, "", environment);
        EXPECT_EQ(result.status, 0) << result.err;
        const auto first = result.out.find('\n');
        ASSERT_NE(first, std::string::npos);
        // Cuts out the second output line, from just after the first newline up to the next.
        // Without a second newline the length is huge and substr stops at the end of the text.
        EXPECT_EQ(result.out.substr(first + 1, result.out.find('\n', first + 1) - first - 1),
                  c.detail);
    }
}

TEST_F(AttemptCommands, JsonAndAnUnreadableLog) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // kavractl starts. One entry is a valid number, yet the expected count is 0: a single bad
    // entry voids the whole log.
    std::ofstream{path_} << "[1, \"x\"]";
    const auto result = runKavractl(
        {"--json", "attempts", "--path", path_, "--locale", "en_GB", "--time-zone", "UTC"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              R"({"locale":"en_GB","timeZone":"UTC",)"
              R"("title":"0 failed attempts while you were away","detail":"","history":[]})"
              "\n");
}

TEST_F(AttemptCommands, StandardFileLivesInTheDataFolder) {
    const auto result = runKavractl({"attempts", "add", "--at", "2025-03-14T08:05:00Z"}, "",
                                    {{"XDG_DATA_HOME", folder_.string()}});
    EXPECT_EQ(result.status, 0) << result.err;
    // Points `path_` at the standard file so that content() reads it. The test doesn't create the
    // Kavra folder, so the add command has to.
    path_ = (folder_ / "Kavra" / "attempts.json").string();
    EXPECT_EQ(content(), "[1741939500]");
}

TEST_F(AttemptCommands, UsageErrorsExitTwo) {
    // The bad value is last in each list, so `arguments.back()` names it on failure. An empty
    // `--now` counts as a wrong time, not as a missing option.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"attempts", "add", "--path", path_, "--at", "yesterday"},
          std::vector<std::string>{"attempts", "--path", path_, "--now", "2025-13-01T00:00:00Z"},
          std::vector<std::string>{"attempts", "prune", "--path", path_, "--now", ""}}) {
        const auto result = runKavractl(arguments);
        EXPECT_EQ(result.status, 2) << arguments.back();
        EXPECT_NE(result.err.find("ISO 8601"), std::string::npos) << result.err;
    }
    // The add case must reject its time before it touches the log.
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(AttemptCommands, AWriteFailureExitsOne) {
    std::filesystem::create_directory(path_);  // a folder where the file should be
    const auto result = runKavractl({"attempts", "add", "--path", path_});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace torva
