#pragma once
// What the whole-screen lock ships with and says on its cover: the back-off it uses, the
// countdown during a wait and the count of failed attempts. Pure functions.

#include <TorvaCore/lock/Backoff.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace torva::LockWording {

/// The lock's back-off: two wrong passwords cost nothing, the third waits 30 s, the next ones
/// 1 min, 5 min and then 15 min each; `accountLimit` as the system's account tolerates (none:
/// password entry never stops).
Backoff standardBackoff(std::optional<std::int64_t> accountLimit = std::nullopt);

/// "Try again in 1:05" for `secondsLeft` rounded up to a whole second (minutes without a leading
/// zero, seconds with two digits); nothing left, or no finite number, is 0:00.
std::string countdown(double secondsLeft);

/// "1 failed attempt", else the count and " failed attempts": the cover's own line above the
/// attempts' times (the notice after unlocking says "… while you were away").
std::string attemptCount(std::int64_t count);

}  // namespace torva::LockWording
