#pragma once
// The user-defaults store the settings are loaded from and saved to: one domain of string keys
// holding property values (PropertyValue.hpp), with the typed readers and writers the settings
// use. TorvaCore never opens a store itself; callers pass one in (the main app passes its own
// domain). `InMemoryUserDefaults` is the store for tests and for callers that keep settings in
// memory; TorvaSystem's `PersistentUserDefaults` keeps one property-list file per domain.
//
// Subclasses provide the five primitive operations (`objectForKey`, `setObject`,
// `removeObjectForKey`, `dictionaryRepresentation`, `persistentDomainForName`); the typed readers
// and writers are built on them once, here, so every store converts alike.
//
// Typed readers: what each gives for the value found under the key. "Numeric string": after
// trimming ASCII white space, a whole decimal number ("12", "-3", "+4", "2.5", "1e3"; not "0x10",
// "12abc", "nan" or "inf"). "Boolean-like string": after trimming, "true", "yes", "false" or "no"
// in any letter case. A Boolean is a number whose value is 1 or 0.
//
// | stored value              | stringForKey  | integerForKey | doubleForKey | boolForKey  |
// |---------------------------|---------------|---------------|--------------|-------------|
// | absent                    | none          | 0             | 0            | false       |
// | numeric string            | the string    | value, trunc* | its value    | value != 0  |
// | boolean-like string       | the string    | 1 or 0        | 1 or 0       | true, false |
// | any other string          | the string    | 0             | 0            | false       |
// | Boolean                   | "1" or "0"    | 1 or 0        | 1 or 0       | itself      |
// | integer                   | decimal text  | itself        | as a double  | value != 0  |
// | real                      | shortest text | trunc*        | itself       | value != 0  |
// | data, date, array, dict   | none          | 0             | 0            | false       |
//
// (*) trunc: truncated toward zero; NaN gives 0; beyond the 64-bit range it is clamped to the
// range. A real prints as `shortestText` (NumberText.hpp) prints it: the shortest text that reads
// back as the same double, without an exponent for everyday magnitudes ("1.5", "30",
// "1740000000"), with one otherwise ("1e+300"); NaN "nan".
// `stringArrayForKey` gives the strings of an array whose elements are all strings (an empty
// array gives an empty list); an array holding anything else, and any value that is not an
// array, gives none: no element is converted. `objectForKey` gives the stored value unchanged.
//
// Writers: `setObject` stores the value unchanged; `setInteger`, `setBool` and `setDouble` store
// an integer, a Boolean and a real; `removeObjectForKey` removes the key (absent is no error).
// Keys are compared exactly (case-sensitive bytes).
//
// `persistentDomainForName(name)` gives the whole domain of another program (or this one) as a
// dictionary, or none when that domain has no readable contents.
//
// A store is used from one thread at a time. Reading never fails. Writing to an in-memory store
// never fails; a persistent store keeps writes in memory and reports a failed save from its own
// `synchronize()`, so the writers here never throw (allocation aside).

#include <TorvaCore/foundation/PropertyValue.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

class UserDefaults {
  public:
    UserDefaults() = default;
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;
    virtual ~UserDefaults() = default;

    // --- primitive operations ---
    virtual std::optional<PropertyValue> objectForKey(std::string_view key) const = 0;
    virtual void setObject(std::string_view key, PropertyValue value) = 0;
    virtual void removeObjectForKey(std::string_view key) = 0;
    /// Every key of this domain with its value.
    virtual PropertyValue::Dictionary dictionaryRepresentation() const = 0;
    virtual std::optional<PropertyValue::Dictionary> persistentDomainForName(
        std::string_view name) const = 0;

    // --- typed readers (see the table above) ---
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;

    // --- typed writers ---
    void setInteger(std::string_view key, std::int64_t value) { setObject(key, value); }
    void setBool(std::string_view key, bool value) { setObject(key, value); }
    void setDouble(std::string_view key, double value) { setObject(key, value); }
};

/// The conversions of the typed readers, on one value (the rows of the table above).
namespace DefaultsConversion {
std::optional<std::string> string(const PropertyValue& value);
std::int64_t integer(const PropertyValue& value);
double real(const PropertyValue& value);
bool boolean(const PropertyValue& value);
std::optional<std::vector<std::string>> stringArray(const PropertyValue& value);
}  // namespace DefaultsConversion

/// A store held in memory. Other programs' domains are whatever the caller put there with
/// `setPersistentDomain`.
class InMemoryUserDefaults final : public UserDefaults {
  public:
    InMemoryUserDefaults() = default;
    explicit InMemoryUserDefaults(PropertyValue::Dictionary values) : values_(std::move(values)) {}

    std::optional<PropertyValue> objectForKey(std::string_view key) const override;
    void setObject(std::string_view key, PropertyValue value) override;
    void removeObjectForKey(std::string_view key) override;
    PropertyValue::Dictionary dictionaryRepresentation() const override { return values_; }
    std::optional<PropertyValue::Dictionary> persistentDomainForName(
        std::string_view name) const override;

    void setPersistentDomain(std::string name, PropertyValue::Dictionary domain);

  private:
    PropertyValue::Dictionary values_;
    std::map<std::string, PropertyValue::Dictionary, std::less<>> domains_;
};

}  // namespace torva
