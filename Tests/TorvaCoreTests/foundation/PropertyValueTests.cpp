/*
 * Checks how PropertyValue converts its number kinds and keeps the kinds apart in lookup, equality
 * and printing. Booleans, integers and reals all count as numbers, but only a stored Boolean
 * answers booleanValue.
 */
#include <gtest/gtest.h>
#include <TorvaCore/foundation/PropertyValue.hpp>

#include <cmath>
#include <limits>

namespace torva {
namespace {

TEST(PropertyValue, NumberObjectsAreBooleansIntegersAndReals) {
    struct Case {
        const char* name;
        PropertyValue value;
        std::optional<std::int64_t> integer;
        std::optional<bool> asBoolean;
        std::optional<bool> boolean;
    };
    // Reals are clamped to 64 bits, and NaN becomes 0. NaN still reads as true, so numberAsBoolean
    // cannot be derived from integerValue.
    const Case cases[] = {
        {"true", true, 1, true, true},
        {"false", false, 0, false, false},
        {"integer", 42, 42, true, std::nullopt},
        {"zero", 0, 0, false, std::nullopt},
        {"real truncates toward zero", -2.9, -2, true, std::nullopt},
        {"NaN", std::nan(""), 0, true, std::nullopt},
        {"huge", 1e300, std::numeric_limits<std::int64_t>::max(), true, std::nullopt},
        {"minus huge", -1e300, std::numeric_limits<std::int64_t>::min(), true, std::nullopt},
        {"string", "1", std::nullopt, std::nullopt, std::nullopt},
        {"array", PropertyValue::Array{1}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One column serves both checks: a value is a number exactly when it has an integer value.
        EXPECT_EQ(c.value.isNumber(), c.integer.has_value());
        EXPECT_EQ(c.value.integerValue(), c.integer);
        EXPECT_EQ(c.value.numberAsBoolean(), c.asBoolean);
        EXPECT_EQ(c.value.booleanValue(), c.boolean);
    }
}

TEST(PropertyValue, DictionariesAndKindsStayApart) {
    const PropertyValue dict{PropertyValue::Dictionary{
        {"X", 10}, {"Name", "ten"}, {"Nested", PropertyValue::Array{1.5, "a"}}}};
    // ASSERT ends the test here, before a null pointer would be dereferenced below.
    ASSERT_NE(dict.find("X"), nullptr);
    EXPECT_EQ(*dict.find("X"), PropertyValue(10));
    EXPECT_EQ(dict.find("x"), nullptr);
    // Looking up a key in something that is not a dictionary gives a null pointer, not an error.
    EXPECT_EQ(PropertyValue(10).find("X"), nullptr);
    EXPECT_NE(PropertyValue(1), PropertyValue(true));
    EXPECT_NE(PropertyValue(1), PropertyValue(1.0));
    EXPECT_EQ(*dict.find("Name")->string(), "ten");
    std::ostringstream text;
    text << dict;
    // Keys print in sorted order, not in the order they were given above.
    EXPECT_EQ(text.str(), R"({"Name": "ten", "Nested": [1.5, "a"], "X": 10})");
}

}  // namespace
}  // namespace torva
