/*
 * Converts stored property values to the type a caller asks for, and implements a store held in
 * memory. The typed getters of UserDefaults fetch through objectForKey and hand the value to
 * DefaultsConversion. Its integer, real and boolean conversions meet in asNumber, which sends
 * strings to numberFromString. That function tries words, then a 64-bit integer, then a double,
 * and turns to underflows only when the double is out of range.
 */
#include <TorvaCore/settings/UserDefaults.hpp>

#include <TorvaCore/foundation/NumberText.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace torva {

namespace {

// The result is a view into the argument and must not outlive it. Text of nothing but white space
// returns early, because substr would throw for a start of npos.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first: std::equal takes its length from a alone and would read
    // past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

std::optional<bool> booleanLike(std::string_view text) {
    for (const auto word : {"true", "yes"}) {
        if (equalsIgnoringCase(text, word)) {
            return true;
        }
    }
    for (const auto word : {"false", "no"}) {
        if (equalsIgnoringCase(text, word)) {
            return false;
        }
    }
    return std::nullopt;
}

// A whole decimal number: optional sign, digits with an optional fraction and exponent.
// from_chars alone would also take "nan", "inf" and hexadecimal-free forms we do not want.
bool looksDecimal(std::string_view text) {
    // Only one sign is removed, so "+-5" is refused here. Otherwise numberFromString would strip
    // the plus and from_chars would accept the "-5" that is left.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    // Only the start is examined: "12ab" passes, and numberFromString turns it down when
    // from_chars stops before the end.
    return !text.empty() && (std::isdigit(static_cast<unsigned char>(text.front())) ||
                             (text.front() == '.' && text.size() > 1 &&
                              std::isdigit(static_cast<unsigned char>(text[1]))));
}

// Whether a decimal number that a double cannot hold is too small rather than too large: the
// decimal order of its first significant digit, plus its exponent, is negative. `text` is a
// whole decimal number as `looksDecimal` and from_chars accepted it (sign, digits with an
// optional fraction, an optional exponent).
bool underflows(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    const auto e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view power = text.substr(e + 1);
        // from_chars takes no leading plus. Left in place, it would keep the exponent at 0, and
        // "0.001e+400" would count as too small.
        if (!power.empty() && power.front() == '+') {
            power.remove_prefix(1);
        }
        const auto [end, error] =
            std::from_chars(power.data(), power.data() + power.size(), exponent);
        // An exponent beyond 64 bits outweighs any digits the text could hold, so its sign alone
        // decides.
        if (error == std::errc::result_out_of_range) {
            return !power.empty() && power.front() == '-';
        }
    }
    const auto point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    std::int64_t order = 0;
    // The order is the power of ten of the first nonzero digit. "123e400" has order 2, and 400 <
    // -2 is false, so it is too large. "0.00012e-320" has three zeros after the point and order
    // -4, and -320 < 4 is true, so it is too small.
    if (const auto first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        order = static_cast<std::int64_t>(whole.size() - first) - 1;
    } else {
        const std::string_view fraction =
            point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
        const auto significant = fraction.find_first_not_of('0');
        if (significant == std::string_view::npos) {
            return true;  // zero
        }
        order = -static_cast<std::int64_t>(significant) - 1;
    }
    // order + exponent < 0, without overflow: |order| is bounded by the text's length.
    return exponent < -order;
}

// The value of a numeric or boolean-like string as a number value (integer or real).
std::optional<PropertyValue> numberFromString(std::string_view text) {
    text = trimmed(text);
    if (const auto flag = booleanLike(text)) {
        return PropertyValue{static_cast<std::int64_t>(*flag ? 1 : 0)};
    }
    if (!looksDecimal(text)) {
        return std::nullopt;
    }
    std::string_view digits = text;
    // from_chars accepts a leading minus but not a plus.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
    }
    std::int64_t integer = 0;
    // The integer is tried first to stay exact: 9007199254740993 would lose its last digit as a
    // double. The whole text must be used up, so "1.5", which stops at the point, goes on to the
    // double, as does 9223372036854775808, which is one too large for the integer.
    const auto [intEnd, intError] =
        std::from_chars(digits.data(), digits.data() + digits.size(), integer);
    if (intError == std::errc{} && intEnd == digits.data() + digits.size()) {
        return PropertyValue{integer};
    }
    double real = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), real);
    // A range error is let through because the text did match as a number and only its size is the
    // problem. Characters left over, as in "0x10", give none.
    if (end != digits.data() + digits.size() || !std::isfinite(real) ||
        (error != std::errc{} && error != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: keep the sign and the order of magnitude.
        const bool negative = digits.front() == '-';
        if (underflows(digits)) {
            return PropertyValue{0.0};
        }
        // "-1e400" gives minus infinity, for example.
        return PropertyValue{negative ? -HUGE_VAL : HUGE_VAL};
    }
    return PropertyValue{real};
}

// A number value, taking numeric and boolean-like strings as numbers.
std::optional<PropertyValue> asNumber(const PropertyValue& value) {
    if (value.isNumber()) {
        return value;
    }
    if (const auto* text = value.string()) {
        return numberFromString(*text);
    }
    return std::nullopt;
}

}  // namespace

namespace DefaultsConversion {

std::optional<std::string> string(const PropertyValue& value) {
    if (const auto* text = value.string()) {
        return *text;
    }
    // A Boolean gives the same text as the integer 1 or 0, so the two cannot be told apart
    // afterwards.
    if (const auto flag = value.booleanValue()) {
        return std::string{*flag ? "1" : "0"};
    }
    if (value.isInteger()) {
        return std::to_string(*value.integerValue());
    }
    if (value.isReal()) {
        return shortestText(*value.doubleValue());
    }
    return std::nullopt;
}

// Two failures end in 0: a value that is no number, and a number for which integerValue gives
// none. The string " yes " is trimmed, matched as a word and gives 1.
std::int64_t integer(const PropertyValue& value) {
    const auto number = asNumber(value);
    return number ? number->integerValue().value_or(0) : 0;
}

double real(const PropertyValue& value) {
    const auto number = asNumber(value);
    return number ? number->doubleValue().value_or(0) : 0;
}

// Words go through numbers as well: "No" becomes the integer 0 before numberAsBoolean sees it.
bool boolean(const PropertyValue& value) {
    const auto number = asNumber(value);
    return number ? number->numberAsBoolean().value_or(false) : false;
}

std::optional<std::vector<std::string>> stringArray(const PropertyValue& value) {
    const auto* items = value.array();
    if (items == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> strings;
    strings.reserve(items->size());
    for (const auto& item : *items) {
        // One element that is not a string rejects the whole array; numbers are not turned into
        // text as string does. An empty array gives an empty vector, not none.
        const auto* text = item.string();
        if (text == nullptr) {
            return std::nullopt;
        }
        strings.push_back(*text);
    }
    return strings;
}

}  // namespace DefaultsConversion

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    return value ? DefaultsConversion::string(*value) : std::nullopt;
}

// An absent key reads like a stored 0 or a value that is no number. A caller that must tell them
// apart asks objectForKey, as the loading of the trigger timers does.
std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    return value ? DefaultsConversion::integer(*value) : 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    return value ? DefaultsConversion::real(*value) : 0;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    return value ? DefaultsConversion::boolean(*value) : false;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(
    std::string_view key) const {
    const auto value = objectForKey(key);
    return value ? DefaultsConversion::stringArray(*value) : std::nullopt;
}

std::optional<PropertyValue> InMemoryUserDefaults::objectForKey(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void InMemoryUserDefaults::setObject(std::string_view key, PropertyValue value) {
    // Replaces the value of an existing key, where a plain insert would keep the old one.
    values_.insert_or_assign(std::string{key}, std::move(value));
}

void InMemoryUserDefaults::removeObjectForKey(std::string_view key) {
    const auto it = values_.find(key);
    // Removing an absent key does nothing; the test is needed because erasing the end iterator is
    // undefined.
    if (it != values_.end()) {
        values_.erase(it);
    }
}

std::optional<PropertyValue::Dictionary> InMemoryUserDefaults::persistentDomainForName(
    std::string_view name) const {
    const auto it = domains_.find(name);
    if (it == domains_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void InMemoryUserDefaults::setPersistentDomain(std::string name, PropertyValue::Dictionary domain) {
    // The domain is replaced whole, not merged, so entries missing from the new dictionary are
    // gone. Domains have their own map, which objectForKey does not consult.
    domains_.insert_or_assign(std::move(name), std::move(domain));
}

}  // namespace torva
