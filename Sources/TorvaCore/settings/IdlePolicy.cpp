/*
 * Turns idle times and the current state into one action through a chain of early returns, so the
 * order of the tests is the priority.
 */
#include <TorvaCore/settings/IdlePolicy.hpp>

namespace torva {

namespace IdlePolicy {

IdleAction action(double idle, bool displayKeptAwake, const IdleSettings& settings,
                  bool blurredByIdle, bool locked) {
    return action(idle, idle, displayKeptAwake, settings, blurredByIdle, locked);
}

IdleAction action(double inputIdle, double timerIdle, bool displayKeptAwake,
                  const IdleSettings& settings, bool blurredByIdle, bool locked) {
    // Comes before the test for a lock or an awake display, so an idle blur still lifts in those
    // states.
    if (blurredByIdle && inputIdle < inputThreshold) {
        return IdleAction::reveal;
    }
    if (displayKeptAwake || locked) {
        return IdleAction::none;
    }
    // Must precede the blur test: with lockAfter 300 and blurAfter 60, a timerIdle of 300 meets
    // both and has to lock.
    if (settings.lockAfter && timerIdle >= *settings.lockAfter) {
        return IdleAction::lock;
    }
    if (settings.blurAfter && !blurredByIdle && timerIdle >= *settings.blurAfter) {
        return IdleAction::blur;
    }
    return IdleAction::none;
}

}  // namespace IdlePolicy

}  // namespace torva
