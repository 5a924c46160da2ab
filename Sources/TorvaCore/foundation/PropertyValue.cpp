/*
 * Converts, looks up and prints a value that holds one of several kinds. The conversions probe the
 * storage kind by kind and give nothing when no kind fits, so callers need not know the kind
 * beforehand. Printing visits the storage and recurses through arrays and dictionaries.
 */
#include <TorvaCore/foundation/PropertyValue.hpp>

#include <cmath>
#include <iomanip>
#include <limits>

namespace torva {

// A double is truncated toward zero (-2.9 gives -2), clamped at the ends of the int64 range, and
// read as 0 when NaN, since casting such values directly would be undefined.
std::optional<std::int64_t> PropertyValue::integerValue() const {
    if (const auto* b = std::get_if<bool>(&storage_)) {
        return *b ? 1 : 0;
    }
    if (const auto* i = std::get_if<std::int64_t>(&storage_)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(&storage_)) {
        if (std::isnan(*d)) {
            return 0;
        }
        constexpr double limit = 9223372036854775808.0;  // 2^63
        // The test is >= because 2^63 itself is one above the largest int64.
        if (*d >= limit) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (*d <= -limit) {
            return std::numeric_limits<std::int64_t>::min();
        }
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<double> PropertyValue::doubleValue() const {
    if (const auto* b = std::get_if<bool>(&storage_)) {
        return *b ? 1.0 : 0.0;
    }
    if (const auto* i = std::get_if<std::int64_t>(&storage_)) {
        // Integers beyond 2^53 may be rounded: 2^53 + 1 becomes 2^53.
        return static_cast<double>(*i);
    }
    if (const auto* d = std::get_if<double>(&storage_)) {
        return *d;
    }
    return std::nullopt;
}

std::optional<bool> PropertyValue::booleanValue() const {
    if (const auto* b = std::get_if<bool>(&storage_)) {
        return *b;
    }
    return std::nullopt;
}

// Goes through doubleValue, not integerValue, so 0.5 is true although it truncates to 0. NaN is
// true as well, as it differs from zero.
std::optional<bool> PropertyValue::numberAsBoolean() const {
    if (const auto d = doubleValue()) {
        return *d != 0.0;
    }
    return std::nullopt;
}

const PropertyValue* PropertyValue::find(std::string_view key) const {
    const auto* dict = dictionary();
    if (dict == nullptr) {
        return nullptr;
    }
    const auto it = dict->find(key);
    // The pointer leads into the dictionary itself, so it must not outlive that entry.
    return it == dict->end() ? nullptr : &it->second;
}

std::ostream& operator<<(std::ostream& out, const PropertyValue& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                out << (v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
                // Doubles follow the stream's own precision, six significant digits by default,
                // and 2.0 prints like the integer 2.
                out << v;
            } else if constexpr (std::is_same_v<T, std::string>) {
                out << std::quoted(v);
            } else if constexpr (std::is_same_v<T, PropertyValue::Data>) {
                out << "<" << v.size() << " bytes>";
            } else if constexpr (std::is_same_v<T, Date>) {
                out << "date(" << unixSeconds(v) << ")";
            } else if constexpr (std::is_same_v<T, PropertyValue::Array>) {
                out << "[";
                for (std::size_t i = 0; i < v.size(); ++i) {
                    out << (i ? ", " : "") << v[i];
                }
                out << "]";
            } else {
                // This last branch takes whatever kind is left and expects key and value pairs, so
                // a new kind needs its own branch above.
                out << "{";
                bool first = true;
                for (const auto& [key, item] : v) {
                    out << (first ? "" : ", ") << std::quoted(key) << ": " << item;
                    first = false;
                }
                out << "}";
            }
        },
        value.storage());
    return out;
}

}  // namespace torva
