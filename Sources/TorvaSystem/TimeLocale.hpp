#pragma once
// The locale and the time zone times are written in, as the C library would choose them, for
// every program here (the cover's clock and attempt times, kavractl's attempt lines).
//
// Locale: LC_ALL, then LC_TIME, then LANG (the first set and not empty), with the codeset and
// the modifier dropped ("de_DE.UTF-8@euro" is "de_DE"); "C" and "POSIX" are "en_US_POSIX"; none
// is "en".
// Time zone: TZ when set (a leading ':' dropped; a path into a zoneinfo folder names the zone
// after "zoneinfo/", another path the zone it links to, else it counts as unset; an empty TZ is
// UTC, as for the C library), else the zone /etc/localtime links to, else the first line of
// /etc/timezone, else the zone ICU finds for the host, else "UTC".
//
// Pure over what they are given; `fromProcess` reads the environment. Never throws; any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace torva::TimeLocale {

struct Environment {
    std::optional<std::string> lcAll;
    std::optional<std::string> lcTime;
    std::optional<std::string> lang;
    std::optional<std::string> tz;
};

/// This process's environment.
Environment fromProcess();

std::string locale(const Environment& environment);

/// ICU's zone for the host ("" when it finds none).
std::string hostZone();

std::string timeZone(const Environment& environment,
                     const std::filesystem::path& localtime = "/etc/localtime",
                     const std::filesystem::path& timezoneFile = "/etc/timezone",
                     const std::function<std::string()>& host = hostZone);

}  // namespace torva::TimeLocale
