/*
 * Turns the locale and zone variables, and for the zone two system files and ICU, into plain
 * identifiers. The environment is captured once as a value, and the choices are then made from
 * that copy, so a caller can pass made-up values and paths instead. A source that yields no name
 * falls through to the next, down to a fixed default. Names are handed on as found, without a
 * check that such a locale or zone exists.
 */
#include <TorvaSystem/TimeLocale.hpp>

#include <unicode/timezone.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>

namespace torva::TimeLocale {

namespace {

// Keeps unset apart from empty: an empty TZ means UTC, while an unset one moves on to the
// localtime link.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>{value};
}

/// The zone a path into a zoneinfo folder names; nothing for another path.
std::optional<std::string> zoneOfPath(std::string_view path) {
    constexpr std::string_view marker = "zoneinfo/";
    const auto at = path.find(marker);
    // "../usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin"; a path that ends right after
    // the marker names no zone.
    if (at == std::string_view::npos || at + marker.size() == path.size()) {
        return std::nullopt;
    }
    return std::string{path.substr(at + marker.size())};
}

}  // namespace

Environment fromProcess() {
    return {variable("LC_ALL"), variable("LC_TIME"), variable("LANG"), variable("TZ")};
}

std::string locale(const Environment& environment) {
    for (const auto* value : {&environment.lcAll, &environment.lcTime, &environment.lang}) {
        if (!*value || (*value)->empty()) {
            continue;
        }
        std::string id = (*value)->substr(0, (*value)->find_first_of(".@"));
        if (id == "C" || id == "POSIX") {
            return "en_US_POSIX";
        }
        // A value such as ".UTF-8" is empty once cut, so the next variable gets its turn.
        if (!id.empty()) {
            return id;
        }
    }
    return "en";
}

std::string timeZone(const Environment& environment, const std::filesystem::path& localtime,
                     const std::filesystem::path& timezoneFile,
                     const std::function<std::string()>& host) {
    if (environment.tz) {
        std::string_view value = *environment.tz;
        if (value.starts_with(':')) {
            value.remove_prefix(1);
        }
        if (value.empty()) {
            return "UTC";
        }
        // Returned unchecked, so a POSIX rule such as "CET-1CEST" comes back whole.
        if (!value.starts_with('/')) {
            return std::string{value};
        }
        if (auto zone = zoneOfPath(value)) {
            return *zone;
        }
        // Another path (":/etc/localtime"): the zone it links to, else as if TZ were unset.
        std::error_code error;
        const auto target = std::filesystem::read_symlink(std::string{value}, error).string();
        if (auto zone = error ? std::nullopt : zoneOfPath(target)) {
            return *zone;
        }
    }
    std::error_code error;
    // Reads one link only, and a missing or regular file sets `error` instead of throwing.
    const auto target = std::filesystem::read_symlink(localtime, error).string();
    if (!error) {
        if (auto zone = zoneOfPath(target)) {
            return *zone;
        }
    }
    std::ifstream file{timezoneFile};
    std::string zone;
    if (std::getline(file, zone) && !zone.empty()) {
        return zone;
    }
    // Calling an empty std::function would throw.
    zone = host ? host() : std::string{};
    return zone.empty() ? "UTC" : zone;
}

std::string hostZone() {
    std::unique_ptr<icu::TimeZone> zone{icu::TimeZone::detectHostTimeZone()};
    if (!zone) {
        return {};
    }
    icu::UnicodeString id;
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    // ICU's id for an undetermined zone becomes "", which `timeZone` turns into "UTC".
    return out == "Etc/Unknown" ? std::string{} : out;
}

}  // namespace torva::TimeLocale
