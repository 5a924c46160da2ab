/*
 * Keeps failed unlock times as a list of finite dates in ascending order and moves it to and from
 * a JSON file. The constructor and `record` keep that order, and `since` relies on it for its
 * binary search. Reading goes from `load` through `decode`, whose streaming reader collects the
 * numbers, to the constructor, so a file with unsorted times still yields an ordered log. Writing
 * goes from `save` through `encoded`, which turns each date back into seconds.
 */
#include <TorvaCore/foundation/AtomicFile.hpp>
#include <TorvaCore/foundation/DataFolder.hpp>
#include <TorvaCore/foundation/NumberText.hpp>
#include <TorvaCore/lock/AttemptLog.hpp>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace torva {

namespace {

bool isFinite(Date date) {
    return std::isfinite(unixSeconds(date));
}

// Accepts exactly one flat array of numbers and stops at the first thing that is anything else,
// so that no nested structure is ever built, however deep or large the input.
class FlatNumberArray final : public nlohmann::json_sax<nlohmann::json> {
  public:
    // Filled while parsing, so after a refused input it may hold the numbers read so far; `decode`
    // uses it when the parse succeeds.
    std::vector<Date> dates;

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t value) override { return add(static_cast<double>(value)); }
    bool number_unsigned(number_unsigned_t value) override {
        return add(static_cast<double>(value));
    }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return false; }
    bool key(string_t&) override { return false; }
    bool end_object() override { return false; }
    bool start_array(std::size_t) override {
        // The flag stays set after the first bracket, so the inner array in [1,[2]] stops the
        // parse.
        if (opened_) {
            return false;
        }
        opened_ = true;
        return true;
    }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool add(double seconds) {
        // A bare number such as 5 arrives before any array has opened and is refused here.
        if (!opened_ || !std::isfinite(seconds)) {
            return false;
        }
        dates.push_back(dateFromUnixSeconds(seconds));
        return true;
    }

    bool opened_ = false;
};

nlohmann::json secondsValue(Date date) {
    // Whole seconds are written as integers, as the main app's own encoder writes them.
    constexpr double exactLimit = 9007199254740992.0;  // 2^53
    const double seconds = unixSeconds(date);
    // 1740817800.0 becomes the integer 1740817800, while 1740817805.25 stays a double. The limit
    // also keeps the cast within the range of std::int64_t, outside which it would be undefined.
    if (std::trunc(seconds) == seconds && std::fabs(seconds) <= exactLimit) {
        return static_cast<std::int64_t>(seconds);
    }
    return seconds;
}

}  // namespace

AttemptLog::AttemptLog(std::vector<Date> attempts) : attempts_(std::move(attempts)) {
    // Dropping NaN first matters because sorting needs a strict weak ordering, which NaN does not
    // give.
    std::erase_if(attempts_, [](Date date) { return !isFinite(date); });
    std::stable_sort(attempts_.begin(), attempts_.end());
}

void AttemptLog::record(Date date) {
    if (!isFinite(date)) {
        return;
    }
    attempts_.insert(std::upper_bound(attempts_.begin(), attempts_.end(), date), date);
}

void AttemptLog::prune(Date now) {
    std::erase_if(attempts_, [now](Date attempt) {
        // An attempt later than `now` gives a negative age and stays.
        return unixSeconds(now) - unixSeconds(attempt) > keepFor;
    });
}

std::vector<Date> AttemptLog::since(Date date) const {
    return {std::lower_bound(attempts_.begin(), attempts_.end(), date), attempts_.end()};
}

AttemptLog AttemptLog::load(const std::filesystem::path& url) {
    const auto bytes = readFileBounded(url, readLimit);
    if (!bytes) {
        return {};
    }
    return decode(*bytes).value_or(AttemptLog{});
}

void AttemptLog::save(const std::filesystem::path& url) const {
    // A bare file name has an empty parent path, so there is no folder to create.
    if (url.has_parent_path()) {
        std::filesystem::create_directories(url.parent_path());
    }
    writeFileAtomically(url, encoded());
}

std::string AttemptLog::encoded() const {
    nlohmann::json array = nlohmann::json::array();
    for (const Date attempt : attempts_) {
        array.push_back(secondsValue(attempt));
    }
    return array.dump();
}

std::optional<AttemptLog> AttemptLog::decode(std::string_view bytes) {
    FlatNumberArray reader;
    if (!nlohmann::json::sax_parse(bytes, &reader)) {
        return std::nullopt;
    }
    return AttemptLog{std::move(reader.dates)};
}

std::ostream& operator<<(std::ostream& out, const AttemptLog& log) {
    out << "AttemptLog([";
    for (std::size_t i = 0; i < log.attempts().size(); ++i) {
        out << (i == 0 ? "" : ", ") << shortestText(unixSeconds(log.attempts()[i]));
    }
    return out << "])";
}

}  // namespace torva
