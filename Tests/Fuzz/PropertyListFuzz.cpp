// Property-list bytes (XML or binary) from a user-defaults file another program wrote. Whatever the
// reader returns, both writers accept, and each form reads back as the same value. Then what the
// settings and planners make of the values read: the window description of each dictionary, and
// the user-defaults conversions of each value, which must agree with one another.

#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaCore/settings/PropertyList.hpp>
#include <TorvaCore/settings/UserDefaults.hpp>

#include <string>

#include "FuzzSupport.hpp"

using namespace torva;

namespace {

void checkConversions(const PropertyValue& value) {
    namespace C = DefaultsConversion;
    if (const auto flag = value.booleanValue()) {
        FUZZ_CHECK(C::string(value) == std::string{*flag ? "1" : "0"});
        FUZZ_CHECK(C::integer(value) == (*flag ? 1 : 0));
        FUZZ_CHECK(C::boolean(value) == *flag);
    } else if (value.isInteger()) {
        const std::int64_t integer = *value.integerValue();
        FUZZ_CHECK(C::string(value) == std::to_string(integer));
        FUZZ_CHECK(C::integer(value) == integer);
        FUZZ_CHECK(C::real(value) == static_cast<double>(integer));
        FUZZ_CHECK(C::boolean(value) == (integer != 0));
    } else if (value.isReal()) {
        FUZZ_CHECK(C::integer(value) == *value.integerValue());
        FUZZ_CHECK(C::string(value).has_value());
    } else if (const auto* text = value.string()) {
        FUZZ_CHECK(C::string(value) == *text);
        (void)C::integer(value);
        (void)C::real(value);
        (void)C::boolean(value);
    } else {
        FUZZ_CHECK(!C::string(value) && C::integer(value) == 0 && C::real(value) == 0 &&
                   !C::boolean(value));
    }
    const auto strings = C::stringArray(value);
    if (const auto* array = value.array()) {
        bool allStrings = true;
        for (const auto& element : *array) {
            allStrings = allStrings && element.isString();
        }
        FUZZ_CHECK(strings.has_value() == allStrings);
        if (strings) {
            FUZZ_CHECK(strings->size() == array->size());
            for (std::size_t i = 0; i < array->size(); ++i) {
                FUZZ_CHECK((*strings)[i] == *(*array)[i].string());
            }
        }
        for (const auto& element : *array) {
            checkConversions(element);
        }
    } else {
        FUZZ_CHECK(!strings);
    }
    if (const auto* dictionary = value.dictionary()) {
        if (const auto window = WindowInfo::fromCGDictionary(*dictionary)) {
            FUZZ_CHECK(window->number == value.find("kCGWindowNumber")->integerValue());
            FUZZ_CHECK(window->ownerPID == value.find("kCGWindowOwnerPID")->integerValue());
            FUZZ_CHECK(window->layer == value.find("kCGWindowLayer")->integerValue());
        }
        for (const auto& [key, element] : *dictionary) {
            FUZZ_CHECK(fuzz::isValidUTF8(key));
            checkConversions(element);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes{reinterpret_cast<const char*>(data), size};
    const auto value = PropertyList::decode(bytes);
    if (!value) {
        return 0;
    }
    const std::string binary = PropertyList::encode(*value);  // throws if it cannot be written
    const std::string xml = PropertyList::encodeXML(*value);
    const auto fromBinary = PropertyList::decode(binary);
    const auto fromXML = PropertyList::decode(xml);
    FUZZ_CHECK(fromBinary && fuzz::sameValue(*fromBinary, *value));
    FUZZ_CHECK(fromXML && fuzz::sameValue(*fromXML, *value));
    // What was read back writes the same XML again, byte for byte. The binary bytes may differ:
    // the binary writer may write equal data values once and share the object, or write each
    // out, and decides by where they lie in memory; both forms read back as the same value.
    FUZZ_CHECK(PropertyList::encodeXML(*fromBinary) == xml);
    const auto rewritten = PropertyList::decode(PropertyList::encode(*fromBinary));
    FUZZ_CHECK(rewritten && fuzz::sameValue(*rewritten, *value));
    checkConversions(*value);
    return 0;
}
