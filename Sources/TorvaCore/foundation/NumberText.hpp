#pragma once
// The text form of a double that decision values print with `operator<<` (kavractl shows it):
// the shortest decimal that reads back as the same double, without an exponent for everyday
// magnitudes ("130", "0.5", "1740000000"), with one otherwise ("1e+300"); "nan", "inf", "-inf".
// Pure; any thread; never throws.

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
    const double magnitude = std::fabs(value);
    const bool everyday = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e15);
    char buffer[64];
    const auto result =
        everyday ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                 : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace torva
