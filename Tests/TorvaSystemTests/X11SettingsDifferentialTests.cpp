// The XSETTINGS reader against a plain one written here from the property's layout, on seeded
// random properties: well formed in either byte order (with names given twice, junk in the
// unused and padding bytes, junk after the last entry), and the same damaged by cuts, flipped
// bytes and lengths near the 32-bit limit. Both must accept the same bytes and read the same
// values; the well-formed ones must read back what was written.

#include <TorvaSystem/linux/X11Settings.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace torva::test {
namespace {

using x11::SettingColour;
using x11::SettingValue;
using x11::XSettings;

// A plain reader: an index into the bytes, every field read through one bounds check done in
// 64-bit arithmetic.
class PlainReader {
  public:
    // The reader keeps a view, not a copy, so the bytes must outlive it.
    explicit PlainReader(std::string_view bytes) : bytes_(bytes) {}

    // Gives nothing as soon as a field does not fit. The entries read so far are dropped with it,
    // so there is no partial result to compare.
    std::optional<XSettings> read() {
        if (bytes_.empty() || (bytes_[0] != 0 && bytes_[0] != 1)) {
            return std::nullopt;
        }
        big_ = bytes_[0] == 1;
        // Skips the byte-order byte and the three unused ones. A shorter input needs no check of
        // its own: with 2 bytes, the next read asks for 4 + 4 <= 2 and is refused.
        at_ = 4;
        XSettings settings;
        std::uint64_t count = 0;
        if (!number(4, settings.serial) || !number(4, count)) {
            return std::nullopt;
        }
        // A damaged count can be near 2^32, but each entry takes at least 12 bytes, so the loop
        // ends at the first entry that does not fit. Nothing is reserved from the count.
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t type = 0;
            std::uint64_t nameLength = 0;
            std::uint64_t lastChange = 0;
            std::string name;
            if (!number(1, type) || !has(1)) {
                return std::nullopt;
            }
            at_ += 1;
            if (!number(2, nameLength) || !text(nameLength, name) || !number(4, lastChange)) {
                return std::nullopt;
            }
            SettingValue value;
            if (type == 0) {
                std::uint64_t integer = 0;
                if (!number(4, integer)) {
                    return std::nullopt;
                }
                // Goes through the unsigned 32-bit value to keep the bit pattern: 0xFFFFFFFF is
                // read as -1.
                value = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer));
            } else if (type == 1) {
                std::uint64_t length = 0;
                std::string string;
                if (!number(4, length) || !text(length, string)) {
                    return std::nullopt;
                }
                value = string;
            } else if (type == 2) {
                // Blue comes before green in the bytes, while SettingColour is filled red, green,
                // blue, alpha. Swapping either order would exchange the two channels.
                std::uint64_t r = 0, b = 0, g = 0, a = 0;
                if (!number(2, r) || !number(2, b) || !number(2, g) || !number(2, a)) {
                    return std::nullopt;
                }
                value = SettingColour{static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(g),
                                      static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(a)};
            } else {
                // The size of an unknown type's value is not known, so the next entry cannot be
                // found and the whole property is refused.
                return std::nullopt;
            }
            // A name given twice keeps its last value, as in the model that write() builds.
            settings.values[name] = value;
        }
        // Bytes left after the last entry are accepted: at_ is not compared with the size.
        return settings;
    }

  private:
    bool has(std::uint64_t count) const { return std::uint64_t{at_} + count <= bytes_.size(); }

    // Reads an unsigned number of `width` bytes in the order big_ gives. On failure neither at_
    // nor `into` changes.
    template <typename Number>
    bool number(int width, Number& into) {
        if (!has(static_cast<std::uint64_t>(width))) {
            return false;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            // Takes the most significant byte first in both orders. Bytes 01 02 give 1 * 256 + 2 =
            // 258 when big-endian, and 2 * 256 + 1 = 513 when little-endian.
            const int from = big_ ? i : width - 1 - i;
            value = value * 256 +
                    static_cast<unsigned char>(bytes_[at_ + static_cast<std::size_t>(from)]);
        }
        at_ += static_cast<std::size_t>(width);
        into = static_cast<Number>(value);
        return true;
    }

    bool text(std::uint64_t length, std::string& into) {
        // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. The sum needs 64 bits:
        // 0xFFFFFFFD plus 3 would wrap to 0 in 32 bits and pass the check below.
        const std::uint64_t whole = length + (4 - length % 4) % 4;
        if (!has(whole)) {
            return false;
        }
        // substr throws when its start is past the end. The check above rules that out, also for
        // an empty text at the very end.
        into.assign(bytes_.substr(at_, static_cast<std::size_t>(length)));
        at_ += static_cast<std::size_t>(whole);
        return true;
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
    bool big_ = false;
};

// Writes properties from a model, with random content in the bytes the reader must ignore.
class RandomProperty {
  public:
    explicit RandomProperty(std::mt19937& random) : random_(random) {}

    std::string name() {
        static const char* const known[] = {"Net/EnableEventSounds", "Net/ThemeName", "A", ""};
        // Two names in three come from the short list, so repeats are common even among a few
        // entries. The empty name is one of them.
        if (pick(3) != 0) {
            return known[pick(4)];
        }
        return text(pick(14));
    }

    SettingValue value() {
        switch (pick(3)) {
            case 0:
                return static_cast<std::int32_t>(next());
            case 1:
                return text(pick(10));
            default:
                return SettingColour{word(), word(), word(), word()};
        }
    }

    // The bytes of `entries` (names may repeat), and the settings they stand for.
    std::pair<std::string, XSettings> write(
        const std::vector<std::pair<std::string, SettingValue>>& entries, std::uint32_t serial) {
        big_ = pick(2) == 1;
        out_.clear();
        out_.push_back(big_ ? '\1' : '\0');
        junk(3);
        card(serial, 4);
        card(static_cast<std::uint32_t>(entries.size()), 4);
        XSettings settings{serial, {}};
        for (const auto& [name, value] : entries) {
            // The variant's index is written as the type byte, so SettingValue's alternatives must
            // stay in the order integer, string, colour, which the reader takes as 0, 1 and 2.
            out_.push_back(static_cast<char>(value.index()));
            junk(1);
            card(static_cast<std::uint32_t>(name.size()), 2);
            padded(name);
            // The entry's last-change number is random because the reader steps over it and
            // XSettings does not keep it.
            card(next(), 4);
            if (const auto* integer = std::get_if<std::int32_t>(&value)) {
                card(static_cast<std::uint32_t>(*integer), 4);
            } else if (const auto* string = std::get_if<std::string>(&value)) {
                card(static_cast<std::uint32_t>(string->size()), 4);
                padded(*string);
            } else {
                const auto& c = std::get<SettingColour>(value);
                card(c.red, 2);
                card(c.blue, 2);
                card(c.green, 2);
                card(c.alpha, 2);
            }
            settings.values.insert_or_assign(name, value);
        }
        if (pick(4) == 0) {
            junk(1 + pick(7));  // after the last entry
        }
        return {out_, settings};
    }

    // `bytes` damaged in one to three random ways.
    std::string damage(std::string bytes) {
        // An empty string ends the damage early: pick(0) would wrap its upper bound to the 32-bit
        // maximum and give a position outside the string.
        for (std::uint32_t n = 1 + pick(3); n > 0 && !bytes.empty(); --n) {
            const std::size_t at = pick(static_cast<std::uint32_t>(bytes.size()));
            switch (pick(5)) {
                case 0:
                    bytes.resize(at);
                    break;
                case 1:
                    bytes[at] = static_cast<char>(next());
                    break;
                case 2:
                    bytes[at] = static_cast<char>(bytes[at] ^ (1 << pick(8)));
                    break;
                case 3:  // a length or count near the 32-bit limit
                    for (std::size_t i = at; i < bytes.size() && i < at + 4; ++i) {
                        bytes[i] = static_cast<char>(pick(2) == 0 ? 0xFF : 0xFC + pick(4));
                    }
                    break;
                default:
                    // Inserts one to four copies of a byte, which shifts every later field and
                    // usually breaks the 4-byte alignment.
                    bytes.insert(at, 1 + pick(4), static_cast<char>(next()));
                    break;
            }
        }
        return bytes;
    }

    std::uint32_t pick(std::uint32_t below) {
        // The bounds are inclusive, so `below` must be at least 1. The standard fixes mt19937's
        // numbers but not this distribution's, so a seed may give other properties with another
        // standard library.
        return std::uniform_int_distribution<std::uint32_t>{0, below - 1}(random_);
    }

  private:
    std::uint32_t next() { return static_cast<std::uint32_t>(random_()); }
    std::uint16_t word() { return static_cast<std::uint16_t>(next()); }
    std::string text(std::uint32_t length) {
        std::string s;
        for (std::uint32_t i = 0; i < length; ++i) {
            // About one byte in three can have any value, zero included, so texts must be handled
            // by length and not as C strings.
            s.push_back(static_cast<char>(pick(3) == 0 ? next() : 'a' + pick(26)));
        }
        return s;
    }
    void junk(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            out_.push_back(static_cast<char>(next()));
        }
    }
    void card(std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            // For 0x0102 in two bytes, big-endian shifts by 8 then 0 and writes 01 02;
            // little-endian shifts by 0 then 8 and writes 02 01.
            const int shift = 8 * (big_ ? width - 1 - i : i);
            out_.push_back(static_cast<char>((value >> shift) & 0xFFU));
        }
    }
    void padded(const std::string& text) {
        out_ += text;
        // Adds 3 junk bytes after 5 characters and none after 4 or 0, the same rounding that
        // text() in PlainReader skips.
        junk(static_cast<std::uint32_t>((4 - text.size() % 4) % 4));
    }

    std::mt19937& random_;
    bool big_ = false;
    std::string out_;
};

TEST(X11SettingsDifferentialTest, AgreesWithAPlainReaderOnRandomProperties) {
    constexpr std::uint32_t seed = 0x5e771265;
    std::mt19937 random{seed};
    // Shares the generator by reference with the test, which also draws the serials from it. One
    // sequence runs through all rounds, so replaying a round means running those before it.
    RandomProperty property{random};
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::pair<std::string, SettingValue>> entries;
        for (std::uint32_t n = property.pick(7); n > 0; --n) {
            entries.emplace_back(property.name(), property.value());
        }
        const auto [bytes, written] = property.write(entries, static_cast<std::uint32_t>(random()));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));

        ASSERT_EQ(x11::parseXSettings(bytes), written);
        // Checks the plain reader against the model first, since it alone gives the expected
        // answer for the damaged bytes.
        ASSERT_EQ(PlainReader{bytes}.read(), written);

        const std::string damaged = property.damage(bytes);
        const auto plain = PlainReader{damaged}.read();
        // Equal means both refused, or both accepted with the same serial and values. Damage that
        // only touches ignored bytes leaves a property that is still accepted.
        ASSERT_EQ(x11::parseXSettings(damaged), plain);
        ++(plain ? accepted : refused);
    }
    // The damage reaches both answers often enough for the comparison to mean something.
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace torva::test
