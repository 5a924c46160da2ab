/*
 * Gives ordinary, infinite and not-a-number times in seconds to TimerDelay::fromSeconds and
 * compares the optional microseconds that come back. Zero and past times give a zero delay, a part
 * of a microsecond rounds up, and a time too long to count gives no value, as NaN does.
 */
#include <TorvaCore/foundation/TimerDelay.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

namespace torva {
namespace {

using std::chrono::microseconds;

TEST(TimerDelay, EveryDoubleBecomesADelayOrNoTimerAtAll) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double seconds;
        std::optional<microseconds> expected;
    };
    // The longest delay is 9e18 µs, just under the signed 64-bit limit of about 9.22e18; 9.3e12 s
    // would be 9.3e18 µs and overflow.
    const Case cases[] = {
        {"now", 0, microseconds{0}},
        {"past", -3.5, microseconds{0}},
        {"minus infinity: past", -infinity, microseconds{0}},
        {"a second and a half", 1.5, microseconds{1'500'000}},
        {"a part of a microsecond rounds up", 1e-9, microseconds{1}},
        {"an hour", 3600, microseconds{3'600'000'000}},
        {"the longest", TimerDelay::longestSeconds, microseconds{9'000'000'000'000'000'000}},
        {"beyond the longest: never", 9.3e12, std::nullopt},
        {"written to mean never", 1e99, std::nullopt},
        {"infinity", infinity, std::nullopt},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TimerDelay::fromSeconds(c.seconds), c.expected);
    }
}

}  // namespace
}  // namespace torva
