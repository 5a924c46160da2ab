#pragma once
// Shared by the fuzz targets: a check that stops the run with a message (libFuzzer then keeps the
// input as a finding), a reader that cuts one input into the several values a target needs, and
// the comparison of property values under which a read-back must equal what was written.

#include <TorvaCore/foundation/PropertyValue.hpp>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace torva::fuzz {

/// Takes values off the front of the input; once it runs dry every value is zero or empty.
class InputReader {
  public:
    InputReader(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t byte() {
        if (rest_.empty()) {
            return 0;
        }
        const auto value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | byte();
        }
        return value;
    }
    std::uint64_t u64() { return (std::uint64_t{u32()} << 32) | u32(); }
    double real() { return std::bit_cast<double>(u64()); }
    /// Up to the next NUL byte (dropped), or the rest.
    std::string_view text() {
        const auto end = rest_.find('\0');
        const std::string_view value = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return value;
    }
    std::string_view rest() {
        const std::string_view value = rest_;
        rest_ = {};
        return value;
    }
    bool empty() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

/// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07u;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            value = (value << 6) | (next & 0x3Fu);
        }
        if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
            (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
            return false;
        }
        i += length;
    }
    return true;
}

/// Equal values under PropertyValue's own equality, except that a NaN real equals a NaN real (a
/// property list can hold one, and it must read back as one). Reals compare as numbers, so -0.0
/// equals 0.0: the XML form writes both as 0.0, and no setting tells them apart.
inline bool sameValue(const PropertyValue& a, const PropertyValue& b) {
    if (a.storage().index() != b.storage().index()) {
        return false;
    }
    if (const auto* x = std::get_if<double>(&a.storage())) {
        const double y = std::get<double>(b.storage());
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    if (const auto* x = a.array()) {
        const auto& y = *b.array();
        if (x->size() != y.size()) {
            return false;
        }
        for (std::size_t i = 0; i < x->size(); ++i) {
            if (!sameValue((*x)[i], y[i])) {
                return false;
            }
        }
        return true;
    }
    if (const auto* x = a.dictionary()) {
        const auto& y = *b.dictionary();
        if (x->size() != y.size()) {
            return false;
        }
        for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j) {
            if (i->first != j->first || !sameValue(i->second, j->second)) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

}  // namespace torva::fuzz
