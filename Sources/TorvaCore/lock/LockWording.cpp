#include <TorvaCore/lock/LockWording.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace torva::LockWording {

Backoff standardBackoff(std::optional<std::int64_t> accountLimit) {
    return Backoff{3, {30, 60, 300, 900}, accountLimit};
}

std::string countdown(double secondsLeft) {
    // Beyond a year the figure means nothing to a reader; it only has to stay a number.
    constexpr double longest = 366.0 * 24 * 3600;
    const double left =
        std::isfinite(secondsLeft) ? std::clamp(std::ceil(secondsLeft), 0.0, longest) : 0.0;
    const auto seconds = static_cast<long long>(left);
    char text[64];
    std::snprintf(text, sizeof text, "Try again in %lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

std::string attemptCount(std::int64_t count) {
    return count == 1 ? std::string{"1 failed attempt"}
                      : std::to_string(count) + " failed attempts";
}

}  // namespace torva::LockWording
