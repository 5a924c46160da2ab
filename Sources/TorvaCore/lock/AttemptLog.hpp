#pragma once
// The record of failed unlock attempts, kept so that the user can be told after unlocking that
// somebody tried to get in while they were away, and can list past attempts. A sorted list of
// dates (oldest first, duplicates allowed) with a fixed retention of 30 days (`keepFor`), stored
// in "attempts.json" beside the lock marker. The wording is AttemptText's.
//
// File format ("attempts.json"): UTF-8 JSON, one compact array of numbers, each the time of one
// attempt in seconds since 1970-01-01T00:00:00Z, ascending, for example
//   [1740817800,1740817805.25]
// A whole number of seconds is written without a fraction; any other value with the shortest
// decimal that reads back as the same double.
//
// Only finite dates are kept: the constructor and `record` drop NaN and infinite dates, which no
// JSON number can hold. Reading never fails: a missing, unreadable or oversized file (more than
// `readLimit` bytes), or content that is not one flat array of finite numbers, reads as an empty
// log. Writing is a whole-file atomic replacement (AtomicFile.hpp) and throws the failing call's
// error unchanged. The file is read and written by the main app only, on its main thread; the
// values themselves may be used on any thread.

#include <TorvaCore/foundation/Date.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

class AttemptLog {
  public:
    /// How long an attempt stays in the log: 30 days, in seconds.
    static constexpr double keepFor = 2'592'000;
    /// Files larger than this are not attempt logs. 4 MiB holds about 200,000 attempts, far more
    /// than the password back-off lets anyone make in 30 days.
    static constexpr std::size_t readLimit = 4 * 1024 * 1024;

    AttemptLog() = default;
    /// The given dates in ascending order; NaN and infinite dates are dropped.
    explicit AttemptLog(std::vector<Date> attempts);

    /// Ascending, oldest first.
    const std::vector<Date>& attempts() const { return attempts_; }

    /// Adds one attempt in its place in the order (after any equal ones). A NaN or infinite date
    /// is ignored.
    void record(Date date);
    /// Removes every attempt more than `keepFor` seconds before `now` (one exactly 30 days old
    /// stays); the rest keep their order.
    void prune(Date now);
    /// The attempts at or after `date`, ascending.
    std::vector<Date> since(Date date) const;

    /// Never fails: see the contract above.
    static AttemptLog load(const std::filesystem::path& url);
    /// Creates the folder with its missing parents, then writes the file whole and atomically.
    /// Throws std::filesystem::filesystem_error or std::system_error unchanged; on failure the
    /// old file is kept.
    void save(const std::filesystem::path& url) const;

    /// The file's bytes.
    std::string encoded() const;
    /// Nothing unless `bytes` is one flat JSON array of finite numbers (empty allowed).
    static std::optional<AttemptLog> decode(std::string_view bytes);

    bool operator==(const AttemptLog&) const = default;

  private:
    std::vector<Date> attempts_;
};

/// "AttemptLog([1740817800, 1740817805.25])".
std::ostream& operator<<(std::ostream& out, const AttemptLog& log);

}  // namespace torva
