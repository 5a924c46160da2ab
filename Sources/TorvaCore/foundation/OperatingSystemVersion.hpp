#pragma once
// The version of the running operating system, as the caller learns it (the core never reads it
// itself): major, minor and patch numbers, e.g. {15, 1, 1} for macOS 15.1.1. A release without a
// patch number has patch 0. Plain value; any thread.

#include <cstdint>
#include <ostream>

namespace torva {

struct OperatingSystemVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    bool operator==(const OperatingSystemVersion&) const = default;
};

/// Prints "15.1.1".
inline std::ostream& operator<<(std::ostream& out, const OperatingSystemVersion& version) {
    return out << version.major << "." << version.minor << "." << version.patch;
}

}  // namespace torva
