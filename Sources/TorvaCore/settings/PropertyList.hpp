#pragma once
// Property lists as bytes: the file format of the user-defaults domains (one dictionary per
// file). Decoding reads both the XML and the binary form (bplist00), as written by the platform,
// by other tools or by us; encoding writes the binary form. Built on libplist. Pure; any thread.
//
// Mapping to PropertyValue: <true/>/<false/> Boolean, <integer> integer (signed 64-bit; the
// unsigned values above 2^63-1 that some writers allow wrap to negative), <real> real, <string>
// string (UTF-8), <data> data, <date> date, <array> array, <dict> dictionary. Dates are kept to
// the whole second (a fraction is dropped toward the past, on reading and on writing) and must
// lie within 32-bit seconds of
// the format's reference date 2001-01-01, that is from 1932-12-13 to 2069-01-19.
//
// Strings and keys are valid UTF-8: invalid sequences in a file read as U+FFFD. Whatever
// `decode` gives, `encode` can write.
//
// `decode` never fails: bytes that are not a property list, a UID value (keyed archives are not
// settings), a string holding a NUL character, nesting deeper than `maxDepth`, or more than
// `maxSize` bytes give nothing. A binary file's object table is checked before libplist reads
// it, because the library aborts the process on some damaged files (a key with a NUL in it).
// `encode` throws std::invalid_argument for what the format cannot hold faithfully: a date
// outside the 32-bit seconds around 2001, or a string or key that holds a NUL character or is
// not valid UTF-8.

#include <TorvaCore/foundation/PropertyValue.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torva::PropertyList {

inline constexpr std::size_t maxSize = 16 * 1024 * 1024;
inline constexpr int maxDepth = 256;

std::optional<PropertyValue> decode(std::string_view bytes);

/// The binary form.
std::string encode(const PropertyValue& value);

/// The XML form, for people and tests.
std::string encodeXML(const PropertyValue& value);

}  // namespace torva::PropertyList
