/*
 * Turns an unlock outcome into a pattern number for the performer to play.
 */
#include <TorvaSystem/Haptics.hpp>

namespace torva::Haptics {

std::int64_t pattern(Haptic haptic) {
    switch (haptic) {
        case Haptic::failure:
            return Pattern::generic;
        case Haptic::success:
            return Pattern::levelChange;
    }
    // A value that matches neither case gets the generic pattern.
    return Pattern::generic;
}

void perform(HapticPerformerPort& performer, Haptic haptic) {
    performer.perform(pattern(haptic), PerformanceTime::now);
}

}  // namespace torva::Haptics
