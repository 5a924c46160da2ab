#pragma once
// One dynamically typed value, as property lists, window descriptions and user-defaults stores
// hold them: Boolean, integer, real, string, data, date, array or string-keyed dictionary.
//
// The helpers answer the questions the settings and planners keep asking:
// - `isNumber()`: a "number object" is a Boolean, an integer or a real (a Boolean is a number
//   whose value is 0 or 1, as in property lists read by the platform).
// - `integerValue()`: the integer value of a number object. A real is truncated toward zero;
//   NaN reads as 0 and values beyond the 64-bit range are clamped to it. Not a number: nothing.
// - `doubleValue()`: the value of a number object as a double. Not a number: nothing.
// - `booleanValue()`: the value of a Boolean only. Anything else, numbers included: nothing.
// - `numberAsBoolean()`: a number object read as a Boolean (non-zero is true). Not a number:
//   nothing.
// Pure values; any thread. Nothing here throws except allocation.

#include <TorvaCore/foundation/Date.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace torva {

class PropertyValue {
  public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<PropertyValue>;
    using Dictionary = std::map<std::string, PropertyValue, std::less<>>;
    using Storage =
        std::variant<bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary>;

    PropertyValue() : storage_(false) {}
    PropertyValue(bool value) : storage_(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) PropertyValue(T value)
        : storage_(static_cast<std::int64_t>(value)) {}
    PropertyValue(double value) : storage_(value) {}
    PropertyValue(std::string value) : storage_(std::move(value)) {}
    PropertyValue(std::string_view value) : storage_(std::string(value)) {}
    PropertyValue(const char* value) : storage_(std::string(value)) {}
    PropertyValue(Data value) : storage_(std::move(value)) {}
    PropertyValue(Date value) : storage_(value) {}
    PropertyValue(Array value) : storage_(std::move(value)) {}
    PropertyValue(Dictionary value) : storage_(std::move(value)) {}

    const Storage& storage() const { return storage_; }

    bool isBoolean() const { return std::holds_alternative<bool>(storage_); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(storage_); }
    bool isReal() const { return std::holds_alternative<double>(storage_); }
    bool isNumber() const { return isBoolean() || isInteger() || isReal(); }
    bool isString() const { return std::holds_alternative<std::string>(storage_); }
    bool isData() const { return std::holds_alternative<Data>(storage_); }
    bool isDate() const { return std::holds_alternative<Date>(storage_); }
    bool isArray() const { return std::holds_alternative<Array>(storage_); }
    bool isDictionary() const { return std::holds_alternative<Dictionary>(storage_); }

    std::optional<std::int64_t> integerValue() const;
    std::optional<double> doubleValue() const;
    std::optional<bool> booleanValue() const;
    std::optional<bool> numberAsBoolean() const;

    /// The held value of that kind, or null when the value is of another kind.
    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    const Data* data() const { return std::get_if<Data>(&storage_); }
    const Date* date() const { return std::get_if<Date>(&storage_); }
    const Array* array() const { return std::get_if<Array>(&storage_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&storage_); }

    /// The value under `key` when this is a dictionary that has it; null otherwise.
    const PropertyValue* find(std::string_view key) const;

    bool operator==(const PropertyValue&) const = default;

  private:
    Storage storage_;
};

/// A readable, JSON-like rendering for test failures and kavractl.
std::ostream& operator<<(std::ostream& out, const PropertyValue& value);

}  // namespace torva
