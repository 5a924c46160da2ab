/*
 * Tests a log of attempt times that is kept in ascending order and stored as a flat JSON array of
 * Unix seconds. Times enter through the constructor, record or decode, and values that are not
 * finite never stay in the log. save and load move the encoded form to and from disk: load answers
 * unusable content with an empty log, while save throws. The helpers at and secondsOf translate
 * between plain seconds and Date, and the AttemptLogFiles fixture gives each disk test its own
 * folder.
 */
#include <TorvaCore/lock/AttemptLog.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>

#include "TempFolder.hpp"

namespace torva {
namespace {

Date at(double seconds) {
    return dateFromUnixSeconds(seconds);
}

std::vector<double> secondsOf(const std::vector<Date>& dates) {
    std::vector<double> out;
    for (const Date date : dates) {
        out.push_back(unixSeconds(date));
    }
    return out;
}

class AttemptLogFiles : public testing::Test {
  protected:
    std::filesystem::path file(const std::string& name) const { return folder_ / name; }
    // Uses the same file name each time, so a second call in one test replaces the earlier
    // content.
    std::filesystem::path withContent(const std::string& bytes) const {
        const auto path = file("attempts.json");
        std::ofstream{path, std::ios::binary} << bytes;
        return path;
    }
    static std::string contentOf(const std::filesystem::path& path) {
        std::ifstream in{path, std::ios::binary};
        return {std::istreambuf_iterator<char>{in}, {}};
    }

    test::TempFolder temp_;
    // Must stay below temp_: members are initialised in the order of declaration, and this one
    // refers to the path inside temp_.
    const std::filesystem::path& folder_ = temp_.path();
};

TEST(AttemptLog, KeepsAttemptsAscending) {
    // Equal times are kept, not merged, since 100 appears twice in the result. The later calls to
    // record show that a new time is put in its sorted place, at the front for 50 and in the
    // middle for 250.
    AttemptLog log{{at(300), at(100), at(200), at(100)}};
    EXPECT_EQ(secondsOf(log.attempts()), (std::vector<double>{100, 100, 200, 300}));
    log.record(at(50));
    log.record(at(250));
    log.record(at(400));
    EXPECT_EQ(secondsOf(log.attempts()), (std::vector<double>{50, 100, 100, 200, 250, 300, 400}));
}

TEST(AttemptLog, DropsDatesThatAreNotFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN has no place in an ordering, so sorting is only well defined once it is gone, and JSON
    // has no number for NaN or the infinities.
    AttemptLog log{{at(nan), at(3), at(inf), at(1), at(-inf), at(2)}};
    EXPECT_EQ(secondsOf(log.attempts()), (std::vector<double>{1, 2, 3}));
    log.record(at(nan));
    log.record(at(inf));
    EXPECT_EQ(secondsOf(log.attempts()), (std::vector<double>{1, 2, 3}));
}

TEST(AttemptLog, PruneKeepsExactlyThirtyDays) {
    const double now = 10'000'000;
    // The cutoff is 10,000,000 - 2,592,000 = 7,408,000. A time exactly there stays, one a
    // millisecond older goes, and a time in the future is left alone.
    AttemptLog log{{at(now - AttemptLog::keepFor - 1), at(now - AttemptLog::keepFor - 0.001),
                    at(now - AttemptLog::keepFor), at(now - 5), at(now + 60)}};
    log.prune(at(now));
    EXPECT_EQ(secondsOf(log.attempts()),
              (std::vector<double>{now - AttemptLog::keepFor, now - 5, now + 60}));
    EXPECT_EQ(AttemptLog::keepFor, 2'592'000);
}

TEST(AttemptLog, SinceIncludesTheBoundaryAndLeavesTheLog) {
    const AttemptLog log{{at(10), at(20), at(20), at(30)}};
    // Both entries equal to the boundary are returned.
    EXPECT_EQ(secondsOf(log.since(at(20))), (std::vector<double>{20, 20, 30}));
    EXPECT_EQ(secondsOf(log.since(at(31))), std::vector<double>{});
    EXPECT_EQ(secondsOf(log.since(at(0))), (std::vector<double>{10, 20, 20, 30}));
    // since hands out its own selection, so the log still has all four entries.
    EXPECT_EQ(log.attempts().size(), 4u);
}

TEST(AttemptLog, StoredFormIsACompactArrayOfSeconds) {
    const AttemptLog log{{at(1740817805.25), at(1740817800), at(-86400), at(0.1)}};
    // Whole seconds are written without a decimal point, fractions with only the digits needed,
    // and times before 1970 are negative.
    EXPECT_EQ(log.encoded(), "[-86400,0.1,1740817800,1740817805.25]");
    EXPECT_EQ(AttemptLog{}.encoded(), "[]");
    EXPECT_EQ(AttemptLog::decode(log.encoded()), log);
    // Beyond 2^53 whole numbers are written as doubles and still read back exactly.
    const AttemptLog far{{at(1e300), at(-1.5e17)}};
    EXPECT_EQ(AttemptLog::decode(far.encoded()), far);
}

TEST(AttemptLog, DecodeAcceptsOnlyOneFlatArrayOfFiniteNumbers) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::vector<double>> expected;
    };
    // One bad element rejects the whole array; the good ones are not salvaged. The 100000 nested
    // brackets must be refused without exhausting the call stack. 1e400 overflows a double and is
    // refused, whereas the 30-digit integer is in range and is rounded to the nearest double.
    const std::vector<Case> cases{
        {"integers, fractions, exponents and white space, any order", " [ 3, 1.5 ,2e0,\n-1 ]\n",
         std::vector<double>{-1, 1.5, 2, 3}},
        {"an empty array", "[]", std::vector<double>{}},
        {"empty content", "", std::nullopt},
        {"an object", R"({"attempts":[1,2]})", std::nullopt},
        {"a number", "1740817800", std::nullopt},
        {"a string inside", R"([1,"2"])", std::nullopt},
        {"null inside", "[1,null]", std::nullopt},
        {"a Boolean inside", "[true]", std::nullopt},
        {"a nested array", "[1,[2]]", std::nullopt},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
        {"NaN", "[NaN]", std::nullopt},
        {"Infinity", "[Infinity]", std::nullopt},
        {"a number too large for a double", "[1e400]", std::nullopt},
        {"a huge integer is still a number", "[123456789012345678901234567890]",
         std::vector<double>{123456789012345678901234567890.0}},
        {"trailing content", "[1] [2]", std::nullopt},
        {"a truncated array", "[1,2", std::nullopt},
        {"a trailing comma", "[1,]", std::nullopt},
        {"invalid UTF-8", "[1]\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = AttemptLog::decode(c.bytes);
        // ASSERT ends the whole test on a mismatch, so the expected value is dereferenced below
        // only when there is one; the remaining cases are then not run.
        ASSERT_EQ(decoded.has_value(), c.expected.has_value());
        if (decoded) {
            EXPECT_EQ(secondsOf(decoded->attempts()), *c.expected);
        }
    }
}

TEST_F(AttemptLogFiles, SaveCreatesTheFolderAndLoadReadsItBack) {
    // Neither Kavra nor sub exists yet, so save has to create both levels.
    const auto path = file("Kavra/sub/attempts.json");
    const AttemptLog log{{at(1740817900), at(1740817800.5)}};
    log.save(path);
    EXPECT_EQ(contentOf(path), "[1740817800.5,1740817900]");
    EXPECT_EQ(AttemptLog::load(path), log);

    // Saving an empty log replaces the older content with an empty array; the file is not removed.
    AttemptLog{}.save(path);
    EXPECT_EQ(contentOf(path), "[]");
    EXPECT_EQ(AttemptLog::load(path), AttemptLog{});
}

TEST_F(AttemptLogFiles, LoadOfAnythingButALogIsEmpty) {
    EXPECT_EQ(AttemptLog::load(file("missing.json")), AttemptLog{});
    EXPECT_EQ(AttemptLog::load(withContent(R"({"a":1})")), AttemptLog{});
    EXPECT_EQ(AttemptLog::load(withContent("[1, \"x\"]")), AttemptLog{});
    EXPECT_EQ(AttemptLog::load(folder_), AttemptLog{}) << "a folder in its place";

    // Just within the limit is read; a byte more is not.
    std::string padded = "[1]";
    // White space after the array is valid JSON, so the size alone decides between the two results
    // below.
    padded.resize(AttemptLog::readLimit, ' ');
    EXPECT_EQ(AttemptLog::load(withContent(padded)), AttemptLog{{at(1)}});
    padded.push_back(' ');
    EXPECT_EQ(AttemptLog::load(withContent(padded)), AttemptLog{});
}

TEST_F(AttemptLogFiles, SaveFailurePassesTheErrorOnAndLeavesNothingBehind) {
    // A file where the folder should be: creating the folder fails.
    const auto blocker = withContent("[1]");
    EXPECT_THROW(AttemptLog{{at(2)}}.save(blocker / "attempts.json"),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(contentOf(blocker), "[1]");

    // A folder where the file should be: moving the new file into place fails.
    const auto occupied = file("occupied.json");
    std::filesystem::create_directory(occupied);
    // filesystem_error derives from system_error, so either type satisfies this check.
    EXPECT_THROW(AttemptLog{{at(2)}}.save(occupied), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(occupied));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator{folder_}) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is iterated in no specified order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    // These are the blocker file and the folder made above. Any temporary file left by the failed
    // save would appear as an extra name.
    EXPECT_EQ(names, (std::vector<std::string>{"attempts.json", "occupied.json"}));
}

}  // namespace
}  // namespace torva
