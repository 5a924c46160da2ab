/*
 * Filters out NaN, too-long and non-positive delays before converting, so the integer cast only
 * sees values it can hold.
 */
#include <TorvaCore/foundation/TimerDelay.hpp>

#include <cmath>
#include <cstdint>

namespace torva::TimerDelay {

std::optional<std::chrono::microseconds> fromSeconds(double seconds) {
    // NaN needs its own test because every comparison with it is false.
    if (std::isnan(seconds) || seconds > longestSeconds) {
        return std::nullopt;
    }
    if (seconds <= 0) {
        return std::chrono::microseconds{0};
    }
    // At most 9.0e18, below the 64-bit limit of about 9.22e18; 0.0000015 s gives 2.
    return std::chrono::microseconds{static_cast<std::int64_t>(std::ceil(seconds * 1e6))};
}

}  // namespace torva::TimerDelay
