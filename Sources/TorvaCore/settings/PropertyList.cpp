/*
 * Converts between property list bytes and `PropertyValue`, with libplist doing the parsing and
 * writing. Reading applies a size limit, walks the object table of binary input, lets the library
 * parse, then copies its tree recursively into our own values; an unreadable part makes the whole
 * result none, not a partial one. Writing builds a library tree from the value and serialises it
 * as binary or XML, throwing `std::invalid_argument` for text or dates that cannot be stored.
 */
#include <TorvaCore/settings/PropertyList.hpp>

#include <plist/plist.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>

namespace torva::PropertyList {

namespace {

// Seconds from 1970-01-01 to the format's reference date 2001-01-01.
constexpr double referenceDate = 978307200.0;

// Strings are kept as valid UTF-8: a damaged file's invalid sequences read as U+FFFD.
std::string validUTF8(std::string_view text) {
    std::string result;
    icu::UnicodeString::fromUTF8(
        icu::StringPiece{text.data(), static_cast<std::int32_t>(text.size())})
        .toUTF8String(result);
    return result;
}

// Reads `width` bytes, most significant first: 01 02 gives 258. The caller must have checked that
// `at + width` lies inside `bytes`, and a width above 8 would shift the leading bytes out.
std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The library aborts the process on a dictionary key that holds a NUL character, which a binary
// file can carry in a UTF-16 string. So before the library sees a binary file, its object table
// is walked and a file whose structure does not hold together, or whose UTF-16 strings hold a
// zero code unit, is refused as damaged.
bool binaryIsSafe(std::string_view bytes) {
    // A binary property list starts with 8 bytes of magic and version and ends with a 32-byte
    // trailer.
    constexpr std::size_t header = 8;
    constexpr std::size_t trailer = 32;
    if (bytes.size() < header + trailer) {
        return false;
    }
    const std::size_t tail = bytes.size() - trailer;
    // The trailer holds the width of an offset entry at byte 6, the object count at bytes 8 to 15
    // and the position of the offset table at bytes 24 to 31.
    const std::size_t offsetSize = static_cast<unsigned char>(bytes[tail + 6]);
    const std::uint64_t count = bigEndian(bytes, tail + 8, 8);
    const std::uint64_t tableAt = bigEndian(bytes, tail + 24, 8);
    // The order of these tests matters: a zero `offsetSize` is refused before the division, and
    // `tableAt > tail` before the subtraction could wrap. Dividing the space, instead of
    // multiplying `count`, avoids overflow with a huge count.
    if (offsetSize < 1 || offsetSize > 8 || tableAt < header || tableAt > tail ||
        count > (tail - tableAt) / offsetSize) {
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = bigEndian(bytes, tableAt + i * offsetSize, offsetSize);
        // Objects lie between the header and the offset table, so an offset elsewhere is refused
        // before it is used as an index.
        if (at < header || at >= tableAt) {
            return false;
        }
        const auto marker = static_cast<unsigned char>(bytes[at]);
        // The high four bits give the object's type, and 6 is a UTF-16 string; other types are
        // passed over.
        if ((marker >> 4) != 0x6) {
            continue;
        }
        std::uint64_t units = marker & 0xF;
        std::uint64_t start = at + 1;
        // A low half of 15 means that the length follows as an integer object. For 6F 11 01 00,
        // the marker 11 gives a width of 2, `units` becomes 256 and the text starts at `at + 4`.
        if (units == 0xF) {
            if (start >= tableAt) {
                return false;
            }
            const auto lengthMarker = static_cast<unsigned char>(bytes[start]);
            const std::size_t width = std::size_t{1} << (lengthMarker & 0xF);
            if ((lengthMarker >> 4) != 0x1 || width > 8 || start + 1 + width > tableAt) {
                return false;
            }
            units = bigEndian(bytes, start + 1, width);
            start += 1 + width;
        }
        // `start` is at most `tableAt` here, so the subtraction cannot wrap, and halving the space
        // avoids overflow in `2 * units`.
        if (units > (tableAt - start) / 2) {
            return false;
        }
        for (std::uint64_t u = 0; u < units; ++u) {
            // Both bytes must be zero: 00 41 is the letter A and passes.
            if (bytes[start + 2 * u] == '\0' && bytes[start + 2 * u + 1] == '\0') {
                return false;
            }
        }
    }
    return true;
}

// `plist_free` releases a node with all its children, so a `Node` may own only a root. A child
// must be released from its `Node` when it is attached to a parent.
struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// Copies a borrowed node; the caller keeps ownership. The root has depth 0 and a node at
// `maxDepth` is still read, while a deeper one gives none, which passes up through its parents.
// The limit also bounds this recursion.
std::optional<PropertyValue> fromNode(plist_t node, int depth) {
    if (node == nullptr || depth > maxDepth) {
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return PropertyValue{flag != 0};
        }
        case PLIST_UINT: {
            std::uint64_t bits = 0;
            plist_get_uint_val(node, &bits);
            // The library hands over 64 unsigned bits, and the cast reads them as signed: all ones
            // becomes -1.
            return PropertyValue{static_cast<std::int64_t>(bits)};
        }
        case PLIST_REAL: {
            double real = 0;
            plist_get_real_val(node, &real);
            return PropertyValue{real};
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            const std::string_view raw{text == nullptr ? "" : text, text ? length : 0};
            if (raw.find('\0') != std::string_view::npos) {
                return std::nullopt;  // damaged: no string of ours holds a NUL
            }
            return PropertyValue{validUTF8(raw)};
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
            // A null pointer gives an empty range, so no arithmetic is done on it.
            return PropertyValue{
                PropertyValue::Data(first, bytes == nullptr ? first : first + length)};
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t micro = 0;
            plist_get_date_val(node, &seconds, &micro);
            // Whole seconds, as they are written, so that what is read can be saved unchanged.
            const double whole = std::clamp(std::floor(seconds + static_cast<double>(micro) / 1e6),
                                            double{std::numeric_limits<std::int32_t>::min()},
                                            double{std::numeric_limits<std::int32_t>::max()});
            // The library counts from 2001, so 0 becomes 978307200 in Unix time. Flooring goes
            // downwards before 2001 too: -1 second plus 500000 microseconds is -0.5 and becomes
            // -1. The clamp keeps the result within the 32-bit range that `toNode` accepts.
            return PropertyValue{dateFromUnixSeconds(referenceDate + whole)};
        }
        case PLIST_ARRAY: {
            PropertyValue::Array items;
            const std::uint32_t count = plist_array_get_size(node);
            items.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                auto item = fromNode(plist_array_get_item(node, i), depth + 1);
                // One unreadable item discards the whole array, since skipping it would shift the
                // positions of those after it.
                if (!item) {
                    return std::nullopt;
                }
                items.push_back(std::move(*item));
            }
            return PropertyValue{std::move(items)};
        }
        case PLIST_DICT: {
            PropertyValue::Dictionary entries;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            if (iter == nullptr) {
                return std::nullopt;
            }
            std::optional<PropertyValue> result;
            bool failed = false;
            // Each key is a copy that we must free. Failure leaves through a flag and `break`, not
            // a return, so that `iter` is still freed after the loop.
            while (true) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                // A null item marks the end of the dictionary; `key` may be null then, which
                // `free` accepts.
                if (item == nullptr) {
                    std::free(key);
                    break;
                }
                auto value = fromNode(item, depth + 1);
                if (!value || key == nullptr) {
                    std::free(key);
                    failed = true;
                    break;
                }
                // `validUTF8` makes its own copy, so the key can be freed next. If two damaged
                // keys turn into the same text, the later entry wins.
                entries.insert_or_assign(validUTF8(key), std::move(*value));
                std::free(key);
            }
            std::free(iter);
            if (failed) {
                return std::nullopt;
            }
            return PropertyValue{std::move(entries)};
        }
        default:
            // PLIST_KEY outside a dictionary, PLIST_UID, PLIST_NONE: not settings.
            return std::nullopt;
    }
}

// Writing refuses what reading would repair. The text is passed on as a C string, which would end
// silently at a NUL, and text is valid UTF-8 exactly when the conversion leaves it unchanged.
void requireStorable(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("a property list string cannot hold a NUL character");
    }
    if (validUTF8(text) != text) {
        throw std::invalid_argument("a property list string must be valid UTF-8");
    }
}

// Builds the tree from the leaves up. Each unfinished container is held by a `Node`, so an
// exception from a nested value frees what was built so far.
Node toNode(const PropertyValue& value) {
    return std::visit(
        [](const auto& v) -> Node {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return Node{plist_new_bool(v ? 1 : 0)};
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return Node{plist_new_uint(static_cast<std::uint64_t>(v))};
            } else if constexpr (std::is_same_v<T, double>) {
                return Node{plist_new_real(v)};
            } else if constexpr (std::is_same_v<T, std::string>) {
                requireStorable(v);
                return Node{plist_new_string(v.c_str())};
            } else if constexpr (std::is_same_v<T, PropertyValue::Data>) {
                return Node{plist_new_data(reinterpret_cast<const char*>(v.data()), v.size())};
            } else if constexpr (std::is_same_v<T, Date>) {
                // Fractions of a second are dropped downwards, so a date may read back up to a
                // second earlier.
                const double since = std::floor(unixSeconds(v) - referenceDate);
                // Written as a negated range test so that a NaN, which fails both comparisons, is
                // refused as well.
                if (!(since >= std::numeric_limits<std::int32_t>::min() &&
                      since <= std::numeric_limits<std::int32_t>::max())) {
                    throw std::invalid_argument(
                        "a property list date must lie between 1932-12-13 and 2069-01-19");
                }
                return Node{plist_new_date(static_cast<std::int32_t>(since), 0)};
            } else if constexpr (std::is_same_v<T, PropertyValue::Array>) {
                Node array{plist_new_array()};
                for (const auto& item : v) {
                    // The child is complete before `release` hands its ownership to the array.
                    plist_array_append_item(array.get(), toNode(item).release());
                }
                return array;
            } else {
                Node dict{plist_new_dict()};
                for (const auto& [key, item] : v) {
                    requireStorable(key);
                    auto node = toNode(item);
                    plist_dict_set_item(dict.get(), key.c_str(), node.release());
                }
                return dict;
            }
        },
        value.storage());
}

}  // namespace

std::optional<PropertyValue> decode(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > maxSize) {
        return std::nullopt;
    }
    // Only input with the binary magic is walked; other formats go straight to the library.
    // `substr` accepts input shorter than six bytes.
    if (bytes.substr(0, 6) == "bplist" && !binaryIsSafe(bytes)) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    // The status is not consulted: a root left null makes `fromNode` return none.
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    // Owns the library's tree until the copy is finished.
    const Node owner{root};
    return fromNode(root, 0);
}

// The buffer belongs to the library and is released by its own function after the copy. The copy
// goes by `length`, because binary output can contain zero bytes.
std::string encode(const PropertyValue& value) {
    const Node node = toNode(value);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node.get(), &bytes, &length);
    if (bytes == nullptr) {
        throw std::invalid_argument("the value cannot be written as a property list");
    }
    std::string result(bytes, length);
    plist_to_bin_free(bytes);
    return result;
}

// Uses the same tree as `encode`, so the same values are refused; only the serialiser and its
// matching release function differ.
std::string encodeXML(const PropertyValue& value) {
    const Node node = toNode(value);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node.get(), &bytes, &length);
    if (bytes == nullptr) {
        throw std::invalid_argument("the value cannot be written as a property list");
    }
    std::string result(bytes, length);
    plist_to_xml_free(bytes);
    return result;
}

}  // namespace torva::PropertyList
