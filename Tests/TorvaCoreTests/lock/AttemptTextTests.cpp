/*
 * Checks the English sentences that tell the user about failed attempts: the toast's title and
 * detail, and the history line. The tests pass fixed instants, offsets from `friday` or from
 * daylight-saving edges, together with explicit locale and time zone identifiers, rather than
 * relying on the machine's own settings. Clock times and dates follow the locale, while the words
 * around them stay English. The history tests also pass in `now`, because the choice between
 * Today, Yesterday and a date compares two calendar days in the given zone.
 */
#include <TorvaCore/lock/AttemptText.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace torva {
namespace {

// Lets the tables keep instants as plain doubles in Unix seconds, so that offsets are simple sums
// and only this helper converts them to `Date`.
Date at(double seconds) {
    return dateFromUnixSeconds(seconds);
}

// 2025-03-14T08:05:00Z, a Friday after the North American and before the European change to
// summer time.
constexpr double friday = 1741939500;
// Fixed lengths of elapsed time. A calendar day can last 23 or 25 hours, so subtracting `day` is
// not the same as going back one date.
constexpr double hour = 3600;
constexpr double day = 86400;
// ICU's US English puts a narrow no-break space before AM and PM.
const std::string nnbsp = "\u202F";

// Only exactly 1 takes the singular. Zero and negative counts take the plural and are written as
// given, not clamped, and large counts get no thousands separator.
TEST(AttemptText, ToastTitle) {
    EXPECT_EQ(AttemptText::toastTitle(1), "1 failed attempt while you were away");
    EXPECT_EQ(AttemptText::toastTitle(2), "2 failed attempts while you were away");
    EXPECT_EQ(AttemptText::toastTitle(0), "0 failed attempts while you were away");
    EXPECT_EQ(AttemptText::toastTitle(-3), "-3 failed attempts while you were away");
    EXPECT_EQ(AttemptText::toastTitle(1234567), "1234567 failed attempts while you were away");
}

// One instant, 08:05 UTC, is read in each zone. New York is already on summer time, four hours
// behind UTC, which gives 4:05, while Berlin is still one hour ahead, which gives 09:05. A plain
// offset works as an identifier too: 08:05 plus 5:30 is 13:35, or 1:35 PM.
TEST(AttemptText, TimeAndDayInTheLocaleAndTimeZone) {
    struct Case {
        const char* locale;
        const char* timeZone;
        std::string time;           // of `friday`
        std::string twoDaysBefore;  // history line of `friday` seen two days later
    };
    const std::vector<Case> cases{
        {"en_US", "America/New_York", "4:05" + nnbsp + "AM", "Mar 14 at 4:05" + nnbsp + "AM"},
        {"en_GB", "Europe/London", "08:05", "14 Mar at 08:05"},
        {"de_DE", "Europe/Berlin", "09:05", "14. M\u00e4rz at 09:05"},
        {"ja_JP", "Asia/Tokyo", "17:05", "3\u670814\u65e5 at 17:05"},
        {"en_US", "GMT+05:30", "1:35" + nnbsp + "PM", "Mar 14 at 1:35" + nnbsp + "PM"},
        {"fr_CA", "America/Toronto", "04 h 05", "14 mars at 04 h 05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale << " " << c.timeZone);
        EXPECT_EQ(AttemptText::time(at(friday), c.locale, c.timeZone), c.time);
        // Two days later neither Today nor Yesterday applies, so the line has to show the date in
        // the locale's own order and script.
        EXPECT_EQ(AttemptText::historyLine(at(friday), at(friday + 2 * day), c.locale, c.timeZone),
                  c.twoDaysBefore);
    }
}

TEST(AttemptText, UnknownIdentifiersFallBackToEnglishAndUTC) {
    // The reference text comes from "en" and is then pinned to a literal, so a change in the
    // English format cannot slip through by altering both sides of the later comparisons.
    const std::string english = AttemptText::time(at(friday), "en", "UTC");
    EXPECT_EQ(english, "8:05" + nnbsp + "AM");
    // Unknown codes, an empty string and punctuation must all end in the same English format, for
    // the date as well as the time.
    for (const char* locale : {"zz_ZZ", "", "!!", "xx"}) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(AttemptText::time(at(friday), locale, "UTC"), english);
        EXPECT_EQ(AttemptText::historyLine(at(friday), at(friday + 3 * day), locale, "UTC"),
                  "Mar 14 at " + english);
    }
    // Identifiers are case-sensitive here: "Europe/berlin" would give 09:05 if it were taken for
    // Berlin, but 08:05 is UTC. The 24-hour form shows that a bad zone leaves a valid locale in
    // effect.
    for (const char* zone : {"Mars/Base", "", "utc", "Europe/berlin"}) {
        SCOPED_TRACE(zone);
        EXPECT_EQ(AttemptText::time(at(friday), "en_GB", zone), "08:05");
    }
    // A known language with an unknown region keeps the language's formats.
    EXPECT_EQ(AttemptText::time(at(friday), "de_ZZ", "UTC"), "08:05");
}

TEST(AttemptText, ToastDetailListsTwoTimesAndCountsTheRest) {
    // Builds attempts one minute apart, starting at `friday`. London is on UTC in mid-March, so
    // they read 08:05, 08:06 and so on.
    const auto times = [](int count) {
        std::vector<Date> dates;
        for (int i = 0; i < count; ++i) {
            dates.push_back(at(friday + i * 60));
        }
        return dates;
    };
    struct Case {
        int count;
        std::string expected;
    };
    // At most two times are spelled out and the rest is the count minus two, so five dates end in
    // "3 more". An empty list gives an empty string, without even the leading "At".
    const std::vector<Case> cases{
        {0, ""},
        {1, "At 08:05"},
        {2, "At 08:05 and 08:06"},
        {3, "At 08:05, 08:06 and 1 more"},
        {5, "At 08:05, 08:06 and 3 more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(AttemptText::toastDetail(times(c.count), "en_GB", "Europe/London"), c.expected);
    }
    // The dates are written in the order given, not sorted.
    EXPECT_EQ(AttemptText::toastDetail({at(friday + 60), at(friday)}, "de_DE", "Europe/Berlin"),
              "At 09:06 and 09:05");
    EXPECT_EQ(AttemptText::toastDetail({at(friday)}, "ja_JP", "Asia/Tokyo"), "At 17:05");
}

TEST(AttemptText, HistoryLineNamesTodayAndYesterdayByCalendarDay) {
    struct Case {
        const char* name;
        const char* locale;
        const char* timeZone;
        double attempt;
        double now;
        std::string expected;
    };
    // The Tokyo, New York and UTC rows share one pair of instants. Tokyo reads 08:35 and 10:05 on
    // the 15th, New York 19:35 and 21:05 on the 14th, so both say Today, while in UTC midnight
    // lies between them. A future attempt can be Today, but the next day is written as a date, and
    // a date a year back carries no year.
    const std::vector<Case> cases{
        {"the same day", "en_GB", "Europe/London", friday, friday + 10 * hour, "Today at 08:05"},
        {"an hour earlier", "en_GB", "Europe/London", friday - hour, friday, "Today at 07:05"},
        {"the day before, more than a day ago", "en_GB", "Europe/London", friday - 30 * hour,
         friday, "Yesterday at 02:05"},
        {"two days back", "en_GB", "Europe/London", friday - 2 * day, friday, "12 Mar at 08:05"},
        // 2025-03-14T23:35Z seen at 2025-03-15T01:05Z: the day depends on the time zone.
        {"yesterday in UTC", "en_GB", "UTC", friday + 15.5 * hour, friday + 17 * hour,
         "Yesterday at 23:35"},
        {"today in Tokyo", "ja_JP", "Asia/Tokyo", friday + 15.5 * hour, friday + 17 * hour,
         "Today at 8:35"},
        {"today in New York", "en_US", "America/New_York", friday + 15.5 * hour, friday + 17 * hour,
         "Today at 7:35" + nnbsp + "PM"},
        {"a future attempt on the same day", "de_DE", "Europe/Berlin", friday + hour, friday,
         "Today at 10:05"},
        {"a future attempt on the next day", "de_DE", "Europe/Berlin", friday + day, friday,
         "15. M\u00e4rz at 09:05"},
        {"a year earlier", "en_US", "America/New_York", friday - 365 * day, friday,
         "Mar 14 at 4:05" + nnbsp + "AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttemptText::historyLine(at(c.attempt), at(c.now), c.locale, c.timeZone),
                  c.expected);
    }
}

TEST(AttemptText, YesterdaySurvivesDaylightSavingChanges) {
    // After a 23-hour day, "now minus 24 hours" lands two days back; calendar arithmetic does
    // not. A 25-hour day must not stretch "Yesterday" either.
    struct Case {
        const char* name;
        const char* locale;
        const char* timeZone;
        double attempt;
        double now;
        std::string expected;
    };
    // 2025-03-09 was 23 hours long in New York; 2025-03-10T00:30-04:00 = 1741581000.
    const double newYorkAfterShortDay = 1741581000;
    // 2025-03-30 was 23 hours long in Berlin; 2025-03-31T00:30+02:00 = 1743373800.
    const double berlinAfterShortDay = 1743373800;
    // 2025-10-26 was 25 hours long in London; 2025-10-27T23:30Z = 1761607800.
    const double londonAfterLongDay = 1761607800;
    // The rows probe both sides of local midnight. In New York, 23.25 hours before 00:30 is 00:15
    // on the 9th, hence Yesterday, but 23.75 hours before is 23:45 on the 8th, two dates back in
    // less than 24 hours. In London, 48 hours before 23:30 is 00:30 on the 26th, still Yesterday
    // because that day had 25 hours.
    const std::vector<Case> cases{
        {"New York, the short day itself", "en_US", "America/New_York",
         newYorkAfterShortDay - 12.5 * hour, newYorkAfterShortDay,
         "Yesterday at 12:00" + nnbsp + "PM"},
        {"New York, the start of the short day", "en_US", "America/New_York",
         newYorkAfterShortDay - 23.25 * hour, newYorkAfterShortDay,
         "Yesterday at 12:15" + nnbsp + "AM"},
        {"New York, the evening before the short day", "en_US", "America/New_York",
         newYorkAfterShortDay - 23.75 * hour, newYorkAfterShortDay,
         "Mar 8 at 11:45" + nnbsp + "PM"},
        {"Berlin, the short day", "de_DE", "Europe/Berlin", berlinAfterShortDay - 23 * hour,
         berlinAfterShortDay, "Yesterday at 00:30"},
        {"Berlin, the evening before the short day", "de_DE", "Europe/Berlin",
         berlinAfterShortDay - 23.75 * hour, berlinAfterShortDay, "29. M\u00e4rz at 23:45"},
        {"London, the start of the long day", "en_GB", "Europe/London",
         londonAfterLongDay - 48 * hour, londonAfterLongDay, "Yesterday at 00:30"},
        {"London, the day before the long day", "en_GB", "Europe/London",
         londonAfterLongDay - 49.5 * hour, londonAfterLongDay, "25 Oct at 23:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttemptText::historyLine(at(c.attempt), at(c.now), c.locale, c.timeZone),
                  c.expected);
    }
}

TEST(AttemptText, DatesFarOutOrNotFiniteDoNotBreakTheText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(AttemptText::time(at(nan), "en_GB", "UTC"), "");
    // The empty time text still follows the prefix, so the detail keeps "At" and its trailing
    // space.
    EXPECT_EQ(AttemptText::toastDetail({at(nan)}, "en_GB", "UTC"), "At ");
    // These history lines only have to return without throwing; their wording is left open. The
    // extreme value goes once into the attempt and once into `now`, since both take part in the
    // calendar comparison.
    EXPECT_NO_THROW(AttemptText::historyLine(at(1e300), at(0), "en_GB", "UTC"));
    EXPECT_NO_THROW(AttemptText::historyLine(at(0), at(-1e300), "en_GB", "UTC"));
    EXPECT_NO_THROW(AttemptText::historyLine(at(nan), at(nan), "en_GB", "UTC"));
}

}  // namespace
}  // namespace torva
