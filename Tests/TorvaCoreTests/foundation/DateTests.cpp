/*
 * Checks the conversion between instants, held as seconds since 1970, and ISO 8601 text in both
 * directions. Writing gives UTC with whole seconds and throws outside years 0000 to 9999; parsing
 * returns no value for text it refuses. The two must agree, so whatever parses can be written
 * again.
 */
#include <gtest/gtest.h>
#include <TorvaCore/foundation/Date.hpp>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace torva {
namespace {

TEST(Date, WritesInternetDateTimeInUtcWithWholeSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1740817800, "2025-03-01T08:30:00Z"},
        {1740817800.999, "2025-03-01T08:30:00Z"},
        {-0.5, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatISO8601(dateFromUnixSeconds(c.seconds)), c.text);
        const auto back = parseISO8601(c.text);
        ASSERT_TRUE(back);
        // Fractions round down, not towards zero: -0.5 is written as 23:59:59 on the last day of
        // 1969 and reads back as -1.
        EXPECT_EQ(unixSeconds(*back), std::floor(c.seconds));
    }
}

TEST(Date, DatesTheFormatCannotHoldAreRefused) {
    // The two finite values lie one second beyond the last and first writable instants; NaN and
    // the infinities have no date at all.
    for (double seconds : {std::nan(""), HUGE_VAL, -HUGE_VAL, 253402300800.0, -62167219201.0}) {
        SCOPED_TRACE(seconds);
        EXPECT_THROW(formatISO8601(dateFromUnixSeconds(seconds)), std::invalid_argument);
    }
}

TEST(Date, ReadsOffsetsAndRefusesEverythingElse) {
    // Three spellings of 08:30 UTC: 09:30 less one hour, 03:00 plus five and a half hours with no
    // colon in the offset, and lower-case letters.
    EXPECT_EQ(unixSeconds(*parseISO8601("2025-03-01T09:30:00+01:00")), 1740817800);
    EXPECT_EQ(unixSeconds(*parseISO8601("2025-03-01T03:00:00-0530")), 1740817800);
    EXPECT_EQ(unixSeconds(*parseISO8601("2025-03-01t08:30:00z")), 1740817800);
    // Among these, 2025 has no 29 February, second 60 is refused even though leap seconds exist,
    // and one text begins with a full-width digit.
    for (const char* bad : {"", "2025-03-01", "2025-03-01T08:30:00", "2025-03-01T08:30:00.5Z",
                            "2025-03-01 08:30:00Z", "2025-13-01T08:30:00Z", "2025-02-29T08:30:00Z",
                            "2025-03-01T24:00:00Z", "2025-03-01T08:60:00Z", "2025-03-01T08:30:60Z",
                            "2025-03-01T08:30:00+24:00", "+2025-03-01T08:30:00Z",
                            "2025-03-01T08:30:00Z ", "２025-03-01T08:30:00Z", "1740817800"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseISO8601(bad));
    }
}

// The offset moves the instant: text whose fields are in range can still name an instant before
// year 0000 or after year 9999 in UTC, which could not be written back. Those are refused; the
// instants just inside either bound are read.
TEST(Date, OffsetsThatCarryTheInstantOutsideTheWritableYearsAreRefused) {
    struct Case {
        const char* text;
        std::optional<const char*> written;
    };
    // One second decides at each bound: 22:59:59-01:00 is 23:59:59 UTC and still fits, while
    // 23:00:00-01:00 is already midnight of year 10000.
    const Case cases[] = {
        {"9999-12-31T22:59:59-01:00", "9999-12-31T23:59:59Z"},
        {"9999-12-31T23:00:00-01:00", std::nullopt},
        {"9999-12-31T23:59:59-01:00", std::nullopt},
        {"9999-12-31T23:59:59-2359", std::nullopt},
        {"9999-12-31T23:59:59+00:00", "9999-12-31T23:59:59Z"},
        {"0000-01-01T01:00:00+01:00", "0000-01-01T00:00:00Z"},
        {"0000-01-01T00:59:59+01:00", std::nullopt},
        {"0000-01-01T00:00:00+01:00", std::nullopt},
        {"0000-01-01T00:00:00+2359", std::nullopt},
        {"0000-01-01T00:00:00-00:00", "0000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = parseISO8601(c.text);
        // Stops the test on a mismatch, so the text below is dereferenced only when one is
        // expected.
        ASSERT_EQ(date.has_value(), c.written.has_value());
        if (date) {
            EXPECT_EQ(formatISO8601(*date), *c.written);
        }
    }
}

}  // namespace
}  // namespace torva
