/*
 * Converts between Date and its text form by way of a day number and a second of the day, leaving
 * the calendar rules to std::chrono. Both directions test the instant against the same two bounds,
 * the lower included and the upper excluded. The parser checks the shape of the text at fixed
 * positions, then the field ranges, then the instant with its offset applied.
 */
#include <TorvaCore/foundation/Date.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace torva {

namespace {

using namespace std::chrono;

// Seconds from the epoch to 0000-01-01 and to 10000-01-01.
const double earliestSeconds =
    static_cast<double>(sys_days{year{0} / January / 1}.time_since_epoch().count()) * 86400.0;
const double latestSeconds =
    static_cast<double>(sys_days{year{10000} / January / 1}.time_since_epoch().count()) * 86400.0;

// Accepts exactly count ASCII digits, with no sign or space, and leaves out untouched on failure.
// Callers ask for at most four digits, so value cannot overflow.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

}  // namespace

std::string formatISO8601(Date date) {
    const double seconds = std::floor(unixSeconds(date));
    if (!std::isfinite(seconds) || seconds < earliestSeconds || seconds >= latestSeconds) {
        throw std::invalid_argument("date cannot be written as an ISO 8601 date-time");
    }
    const auto whole = static_cast<std::int64_t>(seconds);
    // Rounding down keeps secondOfDay within 0...86399 before 1970 too: whole = -1 gives day -1
    // and second 86399, where integer division would give day 0 and second -1.
    const sys_days day{days{static_cast<int>(std::floor(static_cast<double>(whole) / 86400.0))}};
    const std::int64_t secondOfDay = whole - day.time_since_epoch().count() * std::int64_t{86400};
    const year_month_day ymd{day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(secondOfDay / 3600),
                  int(secondOfDay / 60 % 60), int(secondOfDay % 60));
    return buffer;
}

std::optional<Date> parseISO8601(std::string_view text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The size test comes first because the separators are indexed unchecked. 20 is the 19
    // characters through the seconds plus at least one for the zone.
    if (text.size() < 20 || !readDigits(text, 0, 4, y) || text[4] != '-' ||
        !readDigits(text, 5, 2, mo) || text[7] != '-' || !readDigits(text, 8, 2, d) ||
        (text[10] != 'T' && text[10] != 't') || !readDigits(text, 11, 2, h) || text[13] != ':' ||
        !readDigits(text, 14, 2, mi) || text[16] != ':' || !readDigits(text, 17, 2, s)) {
        return std::nullopt;
    }
    const std::string_view zone = text.substr(19);
    int offsetSeconds = 0;
    if (zone == "Z" || zone == "z") {
        offsetSeconds = 0;
    } else if (zone.size() == 6 || zone.size() == 5) {
        int oh = 0, om = 0;
        const bool colon = zone.size() == 6;
        if ((zone[0] != '+' && zone[0] != '-') || !readDigits(zone, 1, 2, oh) ||
            (colon && zone[3] != ':') || !readDigits(zone, colon ? 4 : 3, 2, om) || oh > 23 ||
            om > 59) {
            return std::nullopt;
        }
        offsetSeconds = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    // ok() must pass before the conversion to sys_days, which would carry February 30 over into
    // March.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    const auto daysSinceEpoch = sys_days{ymd}.time_since_epoch().count();
    // UTC is the local time minus its offset: 08:30 at +01:00 has offsetSeconds 3600 and becomes
    // 07:30.
    const double seconds =
        static_cast<double>(daysSinceEpoch) * 86400.0 + h * 3600 + mi * 60 + s - offsetSeconds;
    // The offset can carry the instant outside the years formatISO8601 writes
    // ("9999-12-31T23:59:59-01:00"): what could not be written back is not read either.
    if (seconds < earliestSeconds || seconds >= latestSeconds) {
        return std::nullopt;
    }
    return dateFromUnixSeconds(seconds);
}

}  // namespace torva
