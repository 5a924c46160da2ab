#pragma once
// Absolute dates and their one stored text form, the ISO 8601 internet date-time (RFC 3339) in
// UTC with whole seconds, e.g. "2025-03-01T08:30:00Z", as the lock marker and the attempt log store
// them. Pure; any thread. Nothing here reads the clock: callers pass the current date in.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace torva {

/// An absolute date: seconds (as a double) since 1970-01-01T00:00:00Z on the system clock.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

inline Date dateFromUnixSeconds(double seconds) {
    return Date{std::chrono::duration<double>{seconds}};
}
inline double unixSeconds(Date date) {
    return date.time_since_epoch().count();
}

/// "YYYY-MM-DDTHH:MM:SSZ"; a fraction of a second is dropped (rounded toward the past).
/// Throws std::invalid_argument for a date that is not finite or whose year is outside
/// 0000...9999, which the format cannot hold.
std::string formatISO8601(Date date);

/// Reads "YYYY-MM-DDTHH:MM:SSZ" or the same with a numeric offset ("+01:00", "-0530"); the
/// letters T and Z may be lower case. No fractional seconds, no other forms: anything else, and
/// any field out of range (month 13, February 30, hour 24, second 60), gives nothing; so does an
/// instant that falls outside 0000...9999 in UTC once the offset is applied, which
/// `formatISO8601` could not write back. Every date this returns can be formatted.
std::optional<Date> parseISO8601(std::string_view text);

}  // namespace torva
