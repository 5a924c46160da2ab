/*
 * Reduces the port's raw boot identifier to its first line.
 */
#include <TorvaSystem/BootSession.hpp>

namespace torva::BootSession {

std::string current(const BootSessionPort& port) {
    const auto raw = port.readIdentifier();
    if (!raw) {
        return std::string{unknown};
    }
    // The length 3 keeps the leading NUL in the set; "ab\n" gives "ab".
    std::string value = raw->substr(0, raw->find_first_of(std::string_view{"\0\r\n", 3}));
    if (value.empty()) {
        return std::string{unknown};
    }
    return value;
}

}  // namespace torva::BootSession
