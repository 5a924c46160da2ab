/*
 * Turns attempt dates into English sentences whose times, days and months follow a locale and time
 * zone given as identifiers. Each public function that writes a date uses a `Writer`, which
 * resolves both identifiers, falls back to English or UTC where ICU knows nothing, and makes its
 * formatters when first asked. `historyLine` also compares calendar days in the writer's zone to
 * choose between today, yesterday and a dated form. Failures to build a formatter lead to plainer
 * patterns or empty text instead of an error for the caller.
 */
#include <TorvaCore/lock/AttemptText.hpp>

#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ures.h>

#include <cmath>
#include <memory>
#include <optional>

namespace torva::AttemptText {

namespace {

/// The locale named by `identifier`, or "en" when ICU has no data for it at all. ICU itself would
/// fall back to the process's default locale, which this library never depends on.
icu::Locale localeFor(std::string_view identifier) {
    icu::Locale fallback{"en"};
    if (identifier.empty()) {
        return fallback;
    }
    icu::Locale locale{std::string{identifier}.c_str()};
    if (locale.isBogus()) {
        return fallback;
    }
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* bundle = ures_open(nullptr, locale.getName(), &status);
    ures_close(bundle);
    // A fallback from region to language reports a different warning and is accepted, so "en_ZZ"
    // keeps English formats. The default warning means that nothing matched the name's language.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING) {
        return fallback;
    }
    return locale;
}

/// The time zone named by `identifier`, or UTC when ICU does not know it.
std::unique_ptr<icu::TimeZone> timeZoneFor(std::string_view identifier) {
    const auto id = icu::UnicodeString::fromUTF8(
        icu::StringPiece{identifier.data(), static_cast<std::int32_t>(identifier.size())});
    std::unique_ptr<icu::TimeZone> zone{icu::TimeZone::createTimeZone(id)};
    // ICU answers an unknown identifier with its special unknown zone, not with null, so that zone
    // has to be compared for explicitly.
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString{u"UTC"}));
    }
    return zone;
}

UDate icuDate(Date date) {
    // ICU counts in milliseconds: 1740817805.25 seconds become 1740817805250, so the fraction
    // survives.
    return unixSeconds(date) * 1000.0;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

/// Formats dates with the localized patterns of one locale and time zone; built once per call of
/// the public functions and reused for every date they write.
class Writer {
  public:
    Writer(std::string_view locale, std::string_view timeZone)
        : locale_(localeFor(locale)), zone_(timeZoneFor(timeZone)) {
        UErrorCode status = U_ZERO_ERROR;
        generator_.reset(icu::DateTimePatternGenerator::createInstance(locale_, status));
        if (U_FAILURE(status)) {
            generator_.reset();
        }
    }

    std::string time(Date date) {
        // Tests the outer optional, so a failed attempt, stored as an inner null, is not repeated
        // for later dates.
        if (!timeFormat_) {
            timeFormat_ = formatter(u"jmm", u"HH:mm");
        }
        return write(timeFormat_->get(), date);
    }

    std::string dayAndMonth(Date date) {
        if (!dayMonthFormat_) {
            dayMonthFormat_ = formatter(u"dMMM", u"d MMM");
        }
        return write(dayMonthFormat_->get(), date);
    }

    const icu::TimeZone& zone() const { return *zone_; }

  private:
    std::unique_ptr<icu::SimpleDateFormat> formatter(const char16_t* skeleton,
                                                     const char16_t* fallbackPattern) {
        icu::UnicodeString pattern{fallbackPattern};
        if (generator_) {
            UErrorCode status = U_ZERO_ERROR;
            const icu::UnicodeString best =
                generator_->getBestPattern(icu::UnicodeString{skeleton}, status);
            if (U_SUCCESS(status) && !best.isEmpty()) {
                pattern = best;
            }
        }
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale_, status);
        if (U_FAILURE(status)) {
            // ICU calls return at once when handed a failing status, so it must be cleared before
            // the second try, which gives up the locale's style to still get a text.
            status = U_ZERO_ERROR;
            format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString{fallbackPattern},
                                                             icu::Locale::getRoot(), status);
            if (U_FAILURE(status)) {
                return nullptr;
            }
        }
        // Without this the formatter would write times in the process's default time zone.
        format->setTimeZone(*zone_);
        return format;
    }

    static std::string write(const icu::SimpleDateFormat* format, Date date) {
        if (format == nullptr || !std::isfinite(unixSeconds(date))) {
            return {};
        }
        icu::UnicodeString out;
        format->format(icuDate(date), out);
        return utf8(out);
    }

    icu::Locale locale_;
    std::unique_ptr<icu::TimeZone> zone_;
    std::unique_ptr<icu::DateTimePatternGenerator> generator_;
    // Made on first use; an inner null means no formatter could be made.
    std::optional<std::unique_ptr<icu::SimpleDateFormat>> timeFormat_;
    std::optional<std::unique_ptr<icu::SimpleDateFormat>> dayMonthFormat_;
};

struct CalendarDay {
    // Needed because years are counted within an era: 1 BC and AD 1 both have year 1.
    std::int32_t era = 0;
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    bool operator==(const CalendarDay&) const = default;
};

CalendarDay dayOf(icu::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    CalendarDay day;
    day.era = calendar.get(UCAL_ERA, status);
    day.year = calendar.get(UCAL_YEAR, status);
    day.month = calendar.get(UCAL_MONTH, status);
    day.day = calendar.get(UCAL_DATE, status);
    return day;
}

}  // namespace

std::string toastTitle(std::int64_t count) {
    if (count == 1) {
        return "1 failed attempt while you were away";
    }
    return std::to_string(count) + " failed attempts while you were away";
}

std::string toastDetail(const std::vector<Date>& dates, std::string_view locale,
                        std::string_view timeZone) {
    if (dates.empty()) {
        return {};
    }
    Writer writer{locale, timeZone};
    if (dates.size() == 1) {
        return "At " + writer.time(dates[0]);
    }
    if (dates.size() == 2) {
        return "At " + writer.time(dates[0]) + " and " + writer.time(dates[1]);
    }
    // At least three dates are left here, so the unsigned subtraction cannot wrap: five dates end
    // in "and 3 more".
    return "At " + writer.time(dates[0]) + ", " + writer.time(dates[1]) + " and " +
           std::to_string(dates.size() - 2) + " more";
}

std::string historyLine(Date date, Date now, std::string_view locale, std::string_view timeZone) {
    Writer writer{locale, timeZone};
    const std::string t = writer.time(date);
    // A non-finite date or `now` has no calendar day to compare, so the dated form is used.
    if (!std::isfinite(unixSeconds(date)) || !std::isfinite(unixSeconds(now))) {
        return writer.dayAndMonth(date) + " at " + t;
    }

    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar{writer.zone(), icu::Locale::getRoot(), status};
    if (U_FAILURE(status)) {
        return writer.dayAndMonth(date) + " at " + t;
    }
    calendar.setTime(icuDate(date), status);
    const CalendarDay attemptDay = dayOf(calendar);
    calendar.setTime(icuDate(now), status);
    const CalendarDay today = dayOf(calendar);
    // The calendar still holds `now`, so this steps back from today: from 1 March 2025 to 28
    // February. Subtracting 24 hours instead could skip a day: at 00:30 after a 23-hour Sunday it
    // would land on Saturday.
    calendar.add(UCAL_DATE, -1, status);
    const CalendarDay yesterday = dayOf(calendar);
    // One status runs through the setTime and add calls, so a failure in any of them gives up the
    // comparison and uses the dated form.
    if (U_SUCCESS(status)) {
        if (attemptDay == today) {
            return "Today at " + t;
        }
        if (attemptDay == yesterday) {
            return "Yesterday at " + t;
        }
    }
    // Also reached for a date later than today.
    return writer.dayAndMonth(date) + " at " + t;
}

std::string time(Date date, std::string_view locale, std::string_view timeZone) {
    return Writer{locale, timeZone}.time(date);
}

}  // namespace torva::AttemptText
