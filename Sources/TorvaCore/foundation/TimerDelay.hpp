#pragma once
// A delay in seconds, as settings and the state machines give it (a double: any value a stored
// setting holds, infinity and NaN included), turned into the whole microseconds a timer is set
// for. Every timer set from such a value goes through here, so that a huge value cannot overflow
// the conversion (undefined behaviour, and in practice a timer set at 0 again and again).
//
// Pure, any thread, never throws.

#include <chrono>
#include <optional>

namespace torva::TimerDelay {

/// The longest delay a timer is set for, about 285,000 years: a due time beyond it never comes.
inline constexpr double longestSeconds = 9.0e12;

/// `seconds` from now as a timer's delay: none for a due time that never comes (infinite, NaN or
/// beyond `longestSeconds`), 0 for one already past, else rounded up to the next microsecond (a
/// timer never fires before its time).
std::optional<std::chrono::microseconds> fromSeconds(double seconds);

}  // namespace torva::TimerDelay
