/*
 * Decides from the lock marker and uptime what the guard must do, and carries a decision out
 * through two callbacks. Both decisions answer stay unless the marker belongs to this boot; the
 * one for an exit then weighs the time since the last relaunch. Nothing is remembered here, so the
 * caller keeps that time and passes it in.
 */
#include <TorvaCore/guard/GuardPolicy.hpp>

#include <cmath>

namespace torva {

void GuardResponder::perform(GuardAction action) const {
    switch (action) {
        case GuardAction::engageMacOSLockAndRelaunch:
            // Calling an empty std::function throws, so a callback that is not set is skipped.
            if (engageLock) {
                engageLock();
            }
            if (relaunch) {
                relaunch();
            }
            break;
        case GuardAction::engageMacOSLock:
            if (engageLock) {
                engageLock();
            }
            break;
        case GuardAction::stay:
            break;
    }
}

namespace GuardPolicy {

namespace {
bool isOfThisBoot(const std::optional<LockMarker>& marker, std::string_view bootSession) {
    return marker && marker->bootSession == bootSession;
}
}  // namespace

GuardAction onGuardStart(const std::optional<LockMarker>& marker, std::string_view bootSession,
                         bool torvaRunning) {
    if (torvaRunning || !isOfThisBoot(marker, bootSession)) {
        return GuardAction::stay;
    }
    return GuardAction::engageMacOSLockAndRelaunch;
}

GuardAction onTorvaExit(const std::optional<LockMarker>& marker, std::string_view bootSession,
                        std::optional<double> lastRelaunch, double now) {
    if (!isOfThisBoot(marker, bootSession)) {
        return GuardAction::stay;
    }
    if (!lastRelaunch) {
        return GuardAction::engageMacOSLockAndRelaunch;
    }
    // With the last relaunch at 1000, a now of 1599 gives 599 and only locks; 1600 gives 600 and
    // relaunches too.
    const double elapsed = now - *lastRelaunch;
    // NaN fails this comparison and so counts as the cooldown having passed.
    if (elapsed < relaunchCooldown) {
        return GuardAction::engageMacOSLock;
    }
    return GuardAction::engageMacOSLockAndRelaunch;
}

}  // namespace GuardPolicy

}  // namespace torva
