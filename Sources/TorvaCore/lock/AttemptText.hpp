#pragma once
// The wording of failed unlock attempts: the title and detail of the notice shown after an unlock,
// and one line per attempt for a history list, with times written as the given locale writes
// them. The texts are fixed English; only the times and the day-and-month text are localized.
//
// Locale and time zone are identifiers passed in by the caller ("en_US", "Europe/Berlin"); this
// file never consults the process's locale or time zone:
// - A locale identifier for which ICU has no data, not even for its language ("zz_ZZ", "",
//   garbage), is written as "en", the language of the texts around the times. A known language
//   with an unknown region ("en_ZZ") uses the language's formats.
// - A time-zone identifier ICU does not know ("Mars/Base", "utc" in lower case) is taken as UTC.
//   Custom offsets such as "GMT+05:30" are known.
// - A date that is not finite is written as the empty string.
// Times use the locale's own pattern for the skeleton "jmm" (hour in the locale's 12- or 24-hour
// style, and minutes); the day and month the pattern for "dMMM". Both come from the ICU data in
// use (CLDR), so for example US English times carry a narrow no-break space (U+202F) before
// "AM"/"PM".
//
// Pure functions of their arguments; any thread; never throw (apart from std::bad_alloc).

#include <TorvaCore/foundation/Date.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torva::AttemptText {

/// "1 failed attempt while you were away"; any other count (0 and negative ones included):
/// "<count> failed attempts while you were away".
std::string toastTitle(std::int64_t count);

/// "" for no dates; "At T0"; "At T0 and T1"; three or more: "At T0, T1 and <count − 2> more",
/// with the times of the dates in the order given.
std::string toastDetail(const std::vector<Date>& dates, std::string_view locale,
                        std::string_view timeZone);

/// "Today at T" when `date` falls on the calendar day of `now` in `timeZone` (Gregorian);
/// "Yesterday at T" on the day before (calendar arithmetic, so a daylight-saving change in
/// between does not matter); otherwise "<day and month> at T".
std::string historyLine(Date date, Date now, std::string_view locale, std::string_view timeZone);

/// The time of day of `date` as the locale writes hours and minutes.
std::string time(Date date, std::string_view locale, std::string_view timeZone);

}  // namespace torva::AttemptText
