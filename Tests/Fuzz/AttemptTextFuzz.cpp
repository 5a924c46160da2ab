// The wording of failed attempts with locale and time-zone identifiers from the environment
// (LC_TIME, TZ), which may be anything. Input: the locale up to a NUL byte, the time zone up to
// the next, a count byte, that many dates and the current date (eight bytes each, as doubles).
// Every text is UTF-8, and the texts are built from the time of day as `time` writes it.

#include <TorvaCore/lock/AttemptText.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"

using namespace torva;

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input{data, size};
    const std::string locale{input.text()};
    const std::string zone{input.text()};
    std::vector<Date> dates(std::size_t{input.byte()} % 8);
    for (auto& date : dates) {
        date = dateFromUnixSeconds(input.real());
    }
    const Date now = dateFromUnixSeconds(input.real());

    const auto count = static_cast<std::int64_t>(dates.size());
    const std::string title = AttemptText::toastTitle(count);
    FUZZ_CHECK(title.starts_with(std::to_string(count) + " failed attempt"));

    const std::string detail = AttemptText::toastDetail(dates, locale, zone);
    FUZZ_CHECK(fuzz::isValidUTF8(detail));
    FUZZ_CHECK(detail.empty() == dates.empty());
    if (!dates.empty()) {
        FUZZ_CHECK(detail.starts_with("At " + AttemptText::time(dates[0], locale, zone)));
    }

    for (const Date date : dates) {
        const std::string time = AttemptText::time(date, locale, zone);
        FUZZ_CHECK(fuzz::isValidUTF8(time));
        FUZZ_CHECK(time.empty() == !std::isfinite(unixSeconds(date)));
        if (!time.empty()) {
            const std::string line = AttemptText::historyLine(date, now, locale, zone);
            FUZZ_CHECK(fuzz::isValidUTF8(line));
            FUZZ_CHECK(endsWith(line, " at " + time));
        }
    }
    return 0;
}
