#pragma once
// Option helpers shared by kavractl's command groups.

#include "Command.hpp"

#include <TorvaCore/foundation/Date.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace kavractl {

/// The date in an ISO 8601 option, or a UsageError naming the option.
inline torva::Date parseDateOption(const std::string& option, const std::string& text) {
    const auto date = torva::parseISO8601(text);
    if (!date) {
        throw UsageError(option +
                         ": not an ISO 8601 date-time (like 2025-03-01T08:30:00Z): " + text);
    }
    return *date;
}

/// The current date from the system clock.
inline torva::Date currentDate() {
    return std::chrono::time_point_cast<torva::Date::duration>(std::chrono::system_clock::now());
}

}  // namespace kavractl
