#pragma once
// The password back-off shared by the whole-screen lock (LockMachine) and the single-app unlock
// (AppUnlockMachine): after a count of consecutive rejected passwords, how long the next attempt
// must wait, and whether password entry must stop because the system account itself is close to
// its own limit of failed attempts.
//
// A plain value: no standard values are built in; the owner of the unlock machines constructs
// the back-off it wants. Both machines ask about the count that includes the attempt just
// rejected, and ask `passwordsAllowed` first. Pure; any thread; never throws.

#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace torva {

struct Backoff {
    /// No free attempts, no cooldowns, no account limit.
    Backoff() = default;
    Backoff(std::int64_t freeAttempts, std::vector<double> schedule,
            std::optional<std::int64_t> accountLimit = std::nullopt)
        : freeAttempts(freeAttempts), schedule(std::move(schedule)), accountLimit(accountLimit) {}

    /// Failed attempts allowed before any cooldown applies.
    std::int64_t freeAttempts = 0;
    /// Seconds to wait after the first failure beyond the free ones, the next, and so on; the
    /// last entry repeats for every further failure. Empty: no cooldowns.
    std::vector<double> schedule;
    /// Failed attempts the system account tolerates; password entry stops two attempts before
    /// it. Absent: password entry never stops.
    std::optional<std::int64_t> accountLimit;

    bool operator==(const Backoff&) const = default;

    /// True without an account limit; otherwise exactly when `failures` < accountLimit − 2
    /// (so an account limit of 2 or less allows no password at all).
    bool passwordsAllowed(std::int64_t failures) const;

    /// 0 below `freeAttempts` or with an empty schedule; otherwise
    /// schedule[min(failures − freeAttempts, schedule.size() − 1)]. The entries are returned as
    /// they are: a caller treats 0, a negative entry or NaN as no cooldown.
    double cooldown(std::int64_t failures) const;
};

/// "Backoff(freeAttempts: 3, schedule: [30, 60], accountLimit: 10)"; "none" for no limit.
std::ostream& operator<<(std::ostream& out, const Backoff& backoff);

}  // namespace torva
