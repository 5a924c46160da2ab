#pragma once
// The haptic pulse that confirms an unlock attempt: the generic pattern for a failure, the
// level-change pattern for a success, both performed now. Whether to give it is the caller's.
//
// Never fails (HapticPerformerPort.hpp); no state; the caller's thread.

#include <TorvaCore/sound/Haptic.hpp>
#include <TorvaSystem/ports/HapticPerformerPort.hpp>

#include <cstdint>

namespace torva::Haptics {

/// Feedback patterns of the performer.
namespace Pattern {
inline constexpr std::int64_t generic = 0;
inline constexpr std::int64_t alignment = 1;
inline constexpr std::int64_t levelChange = 2;
}  // namespace Pattern

/// When the performer gives the pulse.
namespace PerformanceTime {
inline constexpr std::int64_t byDefault = 0;
inline constexpr std::int64_t now = 1;
inline constexpr std::int64_t drawCompleted = 2;
}  // namespace PerformanceTime

/// The pattern of an outcome: `generic` for failure, `levelChange` for success.
std::int64_t pattern(Haptic haptic);

/// Performs the outcome's pattern now.
void perform(HapticPerformerPort& performer, Haptic haptic);

}  // namespace torva::Haptics
