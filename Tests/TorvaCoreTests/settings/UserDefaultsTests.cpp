/*
 * Pins how stored property values are converted by typed readers, and how they are written to and
 * read from binary and XML property lists. The first tests put values into an in-memory store and
 * read them back through each reader. The later ones send values through encode or encodeXML and
 * then decode, which takes either form and yields nullopt for bytes it cannot read. Encoding
 * instead throws for values the format cannot hold, and damaged copies of good files check that
 * both sides hold together.
 */
#include <TorvaCore/settings/PropertyList.hpp>
#include <TorvaCore/settings/UserDefaults.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace torva {
namespace {

// One row per kind of stored value: what each typed reader gives for it.
TEST(UserDefaults, TypedReadersConvertAsDocumented) {
    // A nullopt string means the value has no text form, as for data, dates, arrays and
    // dictionaries. The numeric readers have no such signal and give zero or false.
    struct Case {
        const char* name;
        PropertyValue value;
        std::optional<std::string> string;
        std::int64_t integer;
        double real;
        bool boolean;
    };
    // Kept out of the table because NaN is unequal to itself, so the comparisons in the loop could
    // not pass; it is checked separately at the end.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Beyond a double's range without an exponent, or against what the exponent's sign says.
    const std::string tiny = "0." + std::string(400, '0') + "1";
    // Adding e-10 still leaves a value near 1e390, beyond the largest double of about 1.8e308, so
    // a negative exponent does not prevent overflow.
    const std::string huge = "1" + std::string(400, '0');
    // Integers are cut towards zero and clamped to the 64-bit range: "-2.9" gives -2, and 1e20
    // gives the maximum. A string must be numeric as a whole, apart from surrounding spaces, so
    // "12abc" gives 0. The Boolean follows the real value and not the integer, which is why -0.5
    // reads as integer 0 yet true. Words such as YES and No count for the numeric readers too, as
    // 1 and 0.
    const std::vector<Case> cases{
        {"string word", "hello", "hello", 0, 0, false},
        {"numeric string", "42", "42", 42, 42, true},
        {"numeric string with spaces", "  -7\n", "  -7\n", -7, -7, true},
        {"real string", "2.9", "2.9", 2, 2.9, true},
        {"negative real string", "-2.9", "-2.9", -2, -2.9, true},
        {"plus sign", "+4", "+4", 4, 4, true},
        {"exponent", "1e3", "1e3", 1000, 1000, true},
        {"zero string", "0", "0", 0, 0, false},
        {"huge integer string", "99999999999999999999", "99999999999999999999",
         std::numeric_limits<std::int64_t>::max(), 1e20, true},
        {"overflowing real string", "-1e400", "-1e400", std::numeric_limits<std::int64_t>::min(),
         -HUGE_VAL, true},
        {"underflowing real string", "1e-400", "1e-400", 0, 0, false},
        {"underflowing decimal string", tiny, tiny, 0, 0, false},
        {"negative underflowing decimal string", "-" + tiny, "-" + tiny, 0, 0, false},
        {"underflowing string with a positive exponent", tiny + "e10", tiny + "e10", 0, 0, false},
        {"overflowing string with a negative exponent", huge + "e-10", huge + "e-10",
         std::numeric_limits<std::int64_t>::max(), HUGE_VAL, true},
        {"partly numeric string", "12abc", "12abc", 0, 0, false},
        {"hexadecimal string", "0x10", "0x10", 0, 0, false},
        {"nan string", "nan", "nan", 0, 0, false},
        {"inf string", "inf", "inf", 0, 0, false},
        {"empty string", "", "", 0, 0, false},
        {"YES", "YES", "YES", 1, 1, true},
        {"true", "true", "true", 1, 1, true},
        {"No", "No", "No", 0, 0, false},
        {"FALSE", "FALSE", "FALSE", 0, 0, false},
        {"Boolean true", true, "1", 1, 1, true},
        {"Boolean false", false, "0", 0, 0, false},
        {"integer", std::int64_t{-12}, "-12", -12, -12, true},
        {"integer zero", std::int64_t{0}, "0", 0, 0, false},
        {"real", 2.5, "2.5", 2, 2.5, true},
        {"negative real", -0.5, "-0.5", 0, -0.5, true},
        {"whole real", 30.0, "30", 30, 30, true},
        {"date-sized real", 1740000000.0, "1740000000", 1740000000, 1740000000, true},
        {"tiny real", 1e-7, "1e-07", 0, 1e-7, true},
        {"huge real", 1e300, "1e+300", std::numeric_limits<std::int64_t>::max(), 1e300, true},
        {"data", PropertyValue::Data{1, 2}, std::nullopt, 0, 0, false},
        {"date", dateFromUnixSeconds(1000), std::nullopt, 0, 0, false},
        {"array", PropertyValue::Array{"1"}, std::nullopt, 0, 0, false},
        {"dictionary", PropertyValue::Dictionary{{"a", 1}}, std::nullopt, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryUserDefaults defaults;
        defaults.setObject("k", c.value);
        // Reading must not convert what is stored: the original kind comes back whatever the typed
        // readers make of it.
        EXPECT_EQ(defaults.objectForKey("k"), c.value);
        EXPECT_EQ(defaults.stringForKey("k"), c.string);
        EXPECT_EQ(defaults.integerForKey("k"), c.integer);
        // Allows a few units in the last place for parsed decimals. Infinities of the same sign
        // still compare equal, which the overflow rows need.
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("k"), c.real);
        EXPECT_EQ(defaults.boolForKey("k"), c.boolean);
    }

    InMemoryUserDefaults defaults;
    defaults.setDouble("nan", nan);
    // NaN has no integer value, so the reader gives 0 instead of casting, which would be undefined
    // behaviour in C++.
    EXPECT_EQ(defaults.integerForKey("nan"), 0);
    EXPECT_TRUE(std::isnan(defaults.doubleForKey("nan")));
    EXPECT_EQ(defaults.stringForKey("nan"), "nan");
}

// The numeric readers give the same result for a missing key as for a stored zero. A caller that
// must tell them apart has to ask objectForKey.
TEST(UserDefaults, AbsentKeysReadAsZeroValues) {
    const InMemoryUserDefaults defaults;
    EXPECT_EQ(defaults.objectForKey("missing"), std::nullopt);
    EXPECT_EQ(defaults.stringForKey("missing"), std::nullopt);
    EXPECT_EQ(defaults.integerForKey("missing"), 0);
    EXPECT_EQ(defaults.doubleForKey("missing"), 0);
    EXPECT_FALSE(defaults.boolForKey("missing"));
    EXPECT_EQ(defaults.stringArrayForKey("missing"), std::nullopt);
}

// The array is taken whole or not at all. A number inside it gives nullopt, unlike stringForKey,
// which would turn that number into text. An empty array is still a valid answer, distinct from
// nullopt.
TEST(UserDefaults, StringArrayConvertsNoElement) {
    struct Case {
        const char* name;
        PropertyValue value;
        std::optional<std::vector<std::string>> expected;
    };
    const std::vector<Case> cases{
        {"strings", PropertyValue::Array{"a", "b"}, std::vector<std::string>{"a", "b"}},
        {"empty array", PropertyValue::Array{}, std::vector<std::string>{}},
        {"array with a number", PropertyValue::Array{"a", 1}, std::nullopt},
        // The inner array made a value first: Clang reads Array{Array{...}} as a copy.
        {"array with an array", PropertyValue::Array{PropertyValue{PropertyValue::Array{"a"}}},
         std::nullopt},
        {"single string", "a", std::nullopt},
        {"dictionary", PropertyValue::Dictionary{{"0", "a"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryUserDefaults defaults;
        defaults.setObject("k", c.value);
        EXPECT_EQ(defaults.stringArrayForKey("k"), c.expected);
    }
}

TEST(UserDefaults, WritersStoreTheirKindAndKeysAreCaseSensitive) {
    InMemoryUserDefaults defaults;
    defaults.setInteger("i", 5);
    defaults.setBool("b", true);
    defaults.setDouble("d", 0.25);
    defaults.setObject("s", "text");
    // The typed writers must keep their kinds apart, since a Boolean stored as an integer would
    // read the same through most readers but save differently.
    EXPECT_TRUE(defaults.objectForKey("i")->isInteger());
    EXPECT_TRUE(defaults.objectForKey("b")->isBoolean());
    EXPECT_TRUE(defaults.objectForKey("d")->isReal());
    EXPECT_EQ(defaults.objectForKey("S"), std::nullopt);

    // Writing to an existing key replaces the value and its kind; the old integer does not
    // constrain the new string.
    defaults.setObject("i", "replaced");
    EXPECT_EQ(defaults.stringForKey("i"), "replaced");
    defaults.removeObjectForKey("i");
    // Removing an absent key does nothing, so callers need not check first.
    defaults.removeObjectForKey("never there");
    EXPECT_EQ(defaults.objectForKey("i"), std::nullopt);
    // Four keys were written and "i" was removed, which leaves b, d and s.
    EXPECT_EQ(defaults.dictionaryRepresentation().size(), 3u);
}

TEST(UserDefaults, InMemoryOtherDomains) {
    InMemoryUserDefaults defaults;
    EXPECT_EQ(defaults.persistentDomainForName("com.apple.dock"), std::nullopt);
    defaults.setPersistentDomain("com.apple.dock", {{"wvous-tl-corner", 2}});
    const auto dock = defaults.persistentDomainForName("com.apple.dock");
    // Stops the test here if the domain is missing, because the next line dereferences it.
    ASSERT_TRUE(dock);
    EXPECT_EQ(dock->at("wvous-tl-corner"), PropertyValue{2});
    // Another domain's keys must not leak into the app's own lookups.
    EXPECT_EQ(defaults.objectForKey("wvous-tl-corner"), std::nullopt);
}

TEST(PropertyList, RoundTripsEveryKindInBothForms) {
    // Holds each kind along with its awkward values: both integer limits, a fraction with no exact
    // binary form, markup characters that XML must escape, non-ASCII text, a zero byte in data,
    // and empty containers inside others.
    const PropertyValue domain{PropertyValue::Dictionary{
        {"bool", true},
        {"int", std::int64_t{-5}},
        {"big", std::numeric_limits<std::int64_t>::max()},
        {"small", std::numeric_limits<std::int64_t>::min()},
        {"real", 0.1},
        {"string", "héllo ✓ <&>"},
        {"empty", ""},
        {"data", PropertyValue::Data{0, 1, 255}},
        {"date", dateFromUnixSeconds(1700000000)},
        {"array", PropertyValue::Array{"a", 1, PropertyValue::Array{}}},
        {"dict", PropertyValue::Dictionary{{"nested", PropertyValue::Dictionary{}}}},
    }};
    const std::string binary = PropertyList::encode(domain);
    // The round trip alone would also pass if encode wrote XML, so the header proves the binary
    // form.
    EXPECT_EQ(binary.substr(0, 8), "bplist00");
    EXPECT_EQ(PropertyList::decode(binary), domain);
    // The same decode reads both forms without being told which one it has.
    EXPECT_EQ(PropertyList::decode(PropertyList::encodeXML(domain)), domain);
}

TEST(PropertyList, ExactXMLForm) {
    const PropertyValue domain{PropertyValue::Dictionary{{"lockStyle", "solid"}, {"on", true}}};
    // Compared byte for byte, so tabs, line breaks and the final newline are part of what is
    // pinned.
    EXPECT_EQ(PropertyList::encodeXML(domain),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>lockStyle</key>\n"
              "\t<string>solid</string>\n"
              "\t<key>on</key>\n"
              "\t<true/>\n"
              "</dict>\n"
              "</plist>\n");
}

TEST(PropertyList, DamagedBytesDecodeAsNothing) {
    // Both encodings start out valid, so the truncated rows fail because of the cut and not
    // because of their content.
    const std::string good =
        PropertyList::encode(PropertyValue{PropertyValue::Dictionary{{"a", "b"}, {"c", 1}}});
    const std::string xml = PropertyList::encodeXML(PropertyValue{PropertyValue::Dictionary{}});
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The binary row loses its last 10 bytes, which belong to the trailer a reader needs to find
    // the objects. The header-only row has the right first bytes with nothing behind them, so
    // recognising the header is not enough.
    const std::vector<Case> cases{
        {"empty", ""},
        {"text", "hello"},
        {"JSON", "{\"a\": 1}"},
        {"truncated binary", good.substr(0, good.size() - 10)},
        {"binary header only", "bplist00"},
        {"truncated XML", xml.substr(0, xml.size() / 2)},
        {"zero bytes", std::string(64, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PropertyList::decode(c.bytes), std::nullopt);
    }
}

TEST(PropertyList, RefusesWhatTheFormatCannotHold) {
    // The explicit length of 3 keeps the NUL and the b; built from the bare literal, the string
    // would end at the NUL and be accepted as "a".
    EXPECT_THROW(PropertyList::encode(PropertyValue{std::string("a\0b", 3)}),
                 std::invalid_argument);
    // Keys are held to the same rule as values.
    EXPECT_THROW(
        PropertyList::encode(PropertyValue{PropertyValue::Dictionary{{std::string("k\0", 2), 1}}}),
        std::invalid_argument);
    // This date lies in the year 2096. Encoding refuses it rather than store a different date.
    EXPECT_THROW(PropertyList::encode(PropertyValue{dateFromUnixSeconds(4e9)}),
                 std::invalid_argument);
    // The byte 0xff cannot occur in UTF-8, and the check reaches strings inside containers.
    EXPECT_THROW(PropertyList::encode(PropertyValue{PropertyValue::Array{"bad \xff UTF-8"}}),
                 std::invalid_argument);
    // A date keeps its whole seconds.
    const auto decoded =
        PropertyList::decode(PropertyList::encode(PropertyValue{dateFromUnixSeconds(1000.75)}));
    // Covers both a failed decode and a value of another kind before the next line dereferences
    // the two optionals.
    ASSERT_TRUE(decoded && decoded->date());
    EXPECT_EQ(unixSeconds(*decoded->date()), 1000);
}

// Equal data values in many places: the binary writer may write one object and share it among
// some of them (which ones depends on where the values lie in memory), so the bytes of two
// writings may differ; every writing reads back as the same value.
TEST(PropertyList, EqualDataValuesInManyPlacesReadBackEqual) {
    const PropertyValue::Data payload{0, '#'};
    PropertyValue::Array windows;
    // Puts the same payload in 128 places, while the differing n keeps the 64 dictionaries
    // distinct.
    for (std::int64_t i = 0; i < 64; ++i) {
        windows.push_back(PropertyValue::Dictionary{{"X", payload}, {"Y", payload}, {"n", i}});
    }
    const PropertyValue domain{PropertyValue::Dictionary{{"list", std::move(windows)}}};
    const std::string xml = PropertyList::encodeXML(domain);
    // Repeated because sharing depends on memory addresses, which can change from one encoding to
    // the next; a single pass could miss a bad case.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const auto reread = PropertyList::decode(PropertyList::encode(domain));
        ASSERT_TRUE(reread);
        EXPECT_EQ(*reread, domain);
        // Checks the content a second way, through the text form, where equal values must give
        // equal bytes.
        EXPECT_EQ(PropertyList::encodeXML(*reread), xml);
    }
}

}  // namespace
}  // namespace torva

namespace torva {
namespace {

// Damaged files come in every shape: flipped, dropped and truncated bytes of real property lists
// must decode as nothing or as a value that survives its own round trip, and never crash.
TEST(PropertyList, DamagedCopiesOfRealFilesAreHandled) {
    const PropertyValue domain{PropertyValue::Dictionary{
        {"lockStyle", "solid"},
        {"lockIntensity", 40},
        {"idleLockAfter", 90.5},
        {"privateApps", PropertyValue::Array{"com.apple.mail", "com.hnc.Discord"}},
        {"data", PropertyValue::Data{1, 2, 3}},
        {"date", dateFromUnixSeconds(1700000000)},
        {"nested", PropertyValue::Dictionary{{"a", PropertyValue::Array{true, false}}}},
    }};
    // The fixed seed makes a failure repeatable. The raw generator output is used with a remainder
    // because the standard fixes that sequence, whereas its distributions may differ between
    // libraries.
    std::mt19937 random{7};
    int decoded = 0;
    // Both forms go through the same damage, 3000 copies each, so 6000 in all.
    for (const std::string& original :
         {PropertyList::encode(domain), PropertyList::encodeXML(domain)}) {
        for (int round = 0; round < 3000; ++round) {
            std::string bytes = original;
            const int edits = 1 + static_cast<int>(random() % 4);
            // Stops once the bytes run out, because the remainder by a size of zero below would be
            // undefined.
            for (int e = 0; e < edits && !bytes.empty(); ++e) {
                const std::size_t at = random() % bytes.size();
                // Overwrites one byte, drops one byte, or cuts the rest off. A cut at position 0
                // empties the copy, and an overwrite may happen to pick the byte already there.
                switch (random() % 3) {
                    case 0:
                        bytes[at] = static_cast<char>(random());
                        break;
                    case 1:
                        bytes.erase(at, 1);
                        break;
                    default:
                        bytes.resize(at);
                }
            }
            // Nullopt is an acceptable outcome here; a crash or an escaping exception is not.
            const auto value = PropertyList::decode(bytes);
            if (value) {
                // Whatever is read can be saved again, unchanged (compared as XML bytes, so that
                // a NaN compares equal to itself; the binary bytes may differ in which equal data
                // values share one object).
                ++decoded;
                std::string saved;
                // Decoding must not yield a value that encode refuses, such as a string holding a
                // NUL, or settings read from a damaged file could not be saved again.
                ASSERT_NO_THROW(saved = PropertyList::encode(*value)) << *value;
                const auto reread = PropertyList::decode(saved);
                ASSERT_TRUE(reread) << *value;
                EXPECT_EQ(PropertyList::encodeXML(*reread), PropertyList::encodeXML(*value))
                    << *value;
            }
        }
    }
    // Without this the test would pass even if decode rejected every copy and the checks inside
    // the loop never ran.
    EXPECT_GT(decoded, 0);  // the mutations are mild enough that some copies still decode
}

}  // namespace
}  // namespace torva
