/*
 * Pins the lock's back-off schedule and the exact English text shown with it: the wait after each
 * count of wrong passwords, the countdown and the attempt count.
 */
#include <TorvaCore/lock/LockWording.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace torva {
namespace {

TEST(LockWording, TheShippedBackOffWaitsAfterTheThirdWrongPassword) {
    // What the README promises a person at the keyboard.
    const Backoff shipped = LockWording::standardBackoff();
    // The index is the failure count, so waits[3] = 30 is the wait after the third failure; the
    // loop below must stop at the array's nine entries.
    const double waits[] = {0, 0, 0, 30, 60, 300, 900, 900, 900};
    for (std::int64_t failures = 0; failures < 9; ++failures) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(shipped.cooldown(failures), waits[failures]);
        EXPECT_TRUE(shipped.passwordsAllowed(failures));
    }
    EXPECT_EQ(LockWording::standardBackoff(6).accountLimit, 6);
}

TEST(LockWording, TheCountdownRoundsUpToWholeSecondsAndStaysANumber) {
    const double inf = std::numeric_limits<double>::infinity();
    // Part seconds round up, as 29.01 to 0:30. Negative, NaN and infinite input reads 0:00, and
    // huge values stop at 527040 minutes, which is 366 days.
    const std::pair<double, const char*> cases[] = {
        {30, "Try again in 0:30"},
        {29.01, "Try again in 0:30"},
        {65, "Try again in 1:05"},
        {900, "Try again in 15:00"},
        {0, "Try again in 0:00"},
        {-5, "Try again in 0:00"},
        {std::nan(""), "Try again in 0:00"},
        {inf, "Try again in 0:00"},
        {1e300, "Try again in 527040:00"},
    };
    for (const auto& [left, text] : cases) {
        SCOPED_TRACE(left);
        EXPECT_EQ(LockWording::countdown(left), text);
    }
}

TEST(LockWording, TheAttemptCountSaysOneOrMany) {
    EXPECT_EQ(LockWording::attemptCount(1), "1 failed attempt");
    EXPECT_EQ(LockWording::attemptCount(2), "2 failed attempts");
    EXPECT_EQ(LockWording::attemptCount(0), "0 failed attempts");
}

}  // namespace
}  // namespace torva
