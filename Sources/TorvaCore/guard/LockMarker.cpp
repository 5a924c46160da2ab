/*
 * Turns lock markers into JSON and back, and keeps one in a file. Writing encodes first and then
 * replaces the file; reading loads a bounded number of bytes and passes them to the decoder, which
 * gives nothing for whatever is not a full marker. The store holds only the path, so each query
 * reads the file again.
 */
#include <TorvaCore/foundation/AtomicFile.hpp>
#include <TorvaCore/foundation/DataFolder.hpp>
#include <TorvaCore/guard/LockMarker.hpp>

#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace torva {

namespace {

// The JSON library reports unsigned numbers as integers too, and parses non-negative ones as
// unsigned, so the two kinds are told apart and the unsigned one is range-checked before the cast.
std::optional<std::int64_t> exactInteger(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        // A number written as 3.0 is still the integer 3; 3.5 or 1e300 is not an integer.
        const double d = value.get<double>();
        // The upper bound is exclusive because 2^63 is one more than INT64_MAX and casting it
        // would be undefined; -2^63 itself fits.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string LockMarker::encoded() const {
    // The ordered variant keeps keys in insertion order; the plain json type would sort them.
    nlohmann::ordered_json object;
    object["lockedAt"] = formatISO8601(lockedAt);
    object["bootSession"] = bootSession;
    object["failures"] = failures;
    // Invalid UTF-8 in the boot session is replaced rather than thrown on, so that a marker is
    // always written when a lock begins.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<LockMarker> LockMarker::decode(std::string_view bytes) {
    // With exceptions off, malformed text parses to a discarded value, which is no object and so
    // fails the next check.
    const auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto lockedAt = json.find("lockedAt");
    const auto bootSession = json.find("bootSession");
    const auto failures = json.find("failures");
    // The string types are tested here because get_ref below throws on a mismatch; the type of
    // failures is left to exactInteger.
    if (lockedAt == json.end() || bootSession == json.end() || failures == json.end() ||
        !lockedAt->is_string() || !bootSession->is_string()) {
        return std::nullopt;
    }
    const auto date = parseISO8601(lockedAt->get_ref<const std::string&>());
    const auto count = exactInteger(*failures);
    if (!date || !count) {
        return std::nullopt;
    }
    return LockMarker{*date, bootSession->get<std::string>(), *count};
}

std::ostream& operator<<(std::ostream& out, const LockMarker& marker) {
    // A date that cannot be encoded makes encoded() throw, so printing falls back to raw seconds.
    try {
        return out << marker.encoded();
    } catch (const std::exception&) {
        return out << "LockMarker(lockedAt: " << unixSeconds(marker.lockedAt)
                   << ", bootSession: " << marker.bootSession << ", failures: " << marker.failures
                   << ")";
    }
}

void LockMarkerStore::write(const LockMarker& marker) const {
    if (url_.has_parent_path()) {
        std::filesystem::create_directories(url_.parent_path());
    }
    // Encoding comes before the file is touched, so a throw here leaves the old marker in place.
    const std::string bytes = marker.encoded();
    writeFileAtomically(url_, bytes);
}

std::optional<LockMarker> LockMarkerStore::read() const {
    const auto bytes = readFileBounded(url_, readLimit);
    if (!bytes) {
        return std::nullopt;
    }
    return LockMarker::decode(*bytes);
}

void LockMarkerStore::clear() const {
    ::unlink(url_.c_str());
}

std::optional<LockMarker> LockMarkerStore::activeMarker(std::string_view bootSession) const {
    auto marker = read();
    if (marker && marker->bootSession == bootSession) {
        return marker;
    }
    return std::nullopt;
}

}  // namespace torva
