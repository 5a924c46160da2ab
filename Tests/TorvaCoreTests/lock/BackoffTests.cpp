/*
 * Checks the two decisions a `Backoff` makes from a count of failures: how many seconds to wait,
 * and whether a password may still be tried. Both are pure functions of the count and the fields,
 * so the tests tabulate them, including the ends of the 64-bit range where a plain subtraction
 * would overflow.
 */
#include <TorvaCore/lock/Backoff.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace torva {
namespace {

TEST(Backoff, CooldownFollowsTheScheduleAfterTheFreeAttempts) {
    struct Case {
        const char* name;
        Backoff backoff;
        std::vector<std::pair<std::int64_t, double>> expected;  // failures -> seconds
    };
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    // The schedule is indexed by failures minus free attempts and stays on its last entry: with
    // three free, count 3 gives 30, count 5 gives 300, and so does every larger count. With the
    // smallest possible number of free attempts, that subtraction does not fit for count 0, yet
    // the last entry, 7, is expected.
    const std::vector<Case> cases{
        {"three free, then 30, 60, 300 repeating",
         {3, {30, 60, 300}},
         {{-1, 0},
          {0, 0},
          {1, 0},
          {2, 0},
          {3, 30},
          {4, 60},
          {5, 300},
          {6, 300},
          {1000, 300},
          {huge, 300}}},
        {"empty schedule never cools down", {0, {}}, {{0, 0}, {1, 0}, {50, 0}, {huge, 0}}},
        {"no free attempts: the first count already cools down",
         {0, {10, 20}},
         {{-1, 0}, {0, 10}, {1, 20}, {2, 20}}},
        {"negative free attempts cannot overflow the index",
         {std::numeric_limits<std::int64_t>::min(), {5, 7}},
         {{std::numeric_limits<std::int64_t>::min(), 5}, {0, 7}, {huge, 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [failures, seconds] : c.expected) {
            EXPECT_EQ(c.backoff.cooldown(failures), seconds) << "after " << failures;
        }
    }
}

TEST(Backoff, PasswordsStopTwoAttemptsBeforeTheAccountLimit) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::int64_t accountLimit;
        std::optional<std::int64_t> lastAllowed;  // the highest count still allowed, if any
    };
    // A count is allowed while it is below the limit minus two: for limit 10, 7 passes and 8 does
    // not.
    const std::vector<Case> cases{
        {"limit 10 allows up to 7", 10, 7},
        {"limit 3 allows only 0", 3, 0},
        {"limit 2 allows nothing", 2, std::nullopt},
        {"limit 0 allows nothing", 0, std::nullopt},
        {"the smallest limit allows nothing and does not overflow", lowest, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Backoff backoff{0, {30}, c.accountLimit};
        if (c.lastAllowed) {
            EXPECT_TRUE(backoff.passwordsAllowed(*c.lastAllowed));
            EXPECT_FALSE(backoff.passwordsAllowed(*c.lastAllowed + 1));
        } else {
            EXPECT_FALSE(backoff.passwordsAllowed(0));
        }
        EXPECT_FALSE(backoff.passwordsAllowed(highest));
    }
    EXPECT_FALSE((Backoff{0, {30}, lowest}.passwordsAllowed(lowest)));

    // Leaving out the third field means no account limit, so even the highest count is allowed.
    const Backoff unlimited{0, {30}};
    for (const std::int64_t n : {lowest, std::int64_t{0}, std::int64_t{8}, highest}) {
        EXPECT_TRUE(unlimited.passwordsAllowed(n)) << n;
    }
}

// Each unequal value differs from `base` in one field only, so a comparison that skipped that
// field would fail here.
TEST(Backoff, EqualityComparesEveryField) {
    const Backoff base{3, {30, 60}, 10};
    EXPECT_EQ(base, (Backoff{3, {30, 60}, 10}));
    EXPECT_NE(base, (Backoff{2, {30, 60}, 10}));
    EXPECT_NE(base, (Backoff{3, {30}, 10}));
    EXPECT_NE(base, (Backoff{3, {30, 60}}));
}

}  // namespace
}  // namespace torva
