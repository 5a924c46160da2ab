#pragma once
// The text form of a double that decision values print with `operator<<` (kavractl shows it):
// the shortest decimal that reads back as the same double, "130", "0.5", "1e+300", "nan",
// "inf". Pure; any thread; never throws.

#include <charconv>
#include <cmath>
#include <string>

namespace torva {

inline std::string shortestText(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace torva
