#pragma once
// The bytes of a format-32 X property as the server sends them, for tests of the pure readers of
// window properties.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace torva::test {

/// Native-order 32-bit items, as the server sends a format-32 property.
inline std::string items(std::initializer_list<std::uint32_t> values) {
    std::string bytes(values.size() * 4, '\0');
    std::size_t at = 0;
    for (const std::uint32_t value : values) {
        std::memcpy(bytes.data() + at, &value, 4);
        at += 4;
    }
    return bytes;
}

}  // namespace torva::test
