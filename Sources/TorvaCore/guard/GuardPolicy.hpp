#pragma once
// The crash guard's decisions: given the lock marker, the current boot session and what is known
// about the main app, what the guard must do. Stateless and pure; the time of the last relaunch
// belongs to the caller (the watcher), which passes it in and updates it when it carries out
// `engageMacOSLockAndRelaunch`. Times are seconds of system uptime. Any thread.

#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaCore/guard/LockMarker.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace torva {

enum class GuardAction {
    /// Engage the system screen lock, then open the main app again.
    engageMacOSLockAndRelaunch,
    /// Engage the system screen lock only.
    engageMacOSLock,
    /// Do nothing.
    stay,
};

template <>
struct EnumCases<GuardAction> {
    static constexpr std::array values{
        std::pair{GuardAction::engageMacOSLockAndRelaunch,
                  std::string_view{"engageMacOSLockAndRelaunch"}},
        std::pair{GuardAction::engageMacOSLock, std::string_view{"engageMacOSLock"}},
        std::pair{GuardAction::stay, std::string_view{"stay"}},
    };
};

/// Carries out a GuardAction: `engageLock` first, then `relaunch` when the action says so.
struct GuardResponder {
    std::function<void()> engageLock;
    std::function<void()> relaunch;

    void perform(GuardAction action) const;
};

namespace GuardPolicy {

/// The shortest time, in seconds of uptime, between two relaunches by one guard process.
inline constexpr double relaunchCooldown = 600;

/// At the guard's start: lock and relaunch when the main app is not running and a marker of this
/// boot exists; otherwise stay. There is no cooldown at start-up.
GuardAction onGuardStart(const std::optional<LockMarker>& marker, std::string_view bootSession,
                         bool torvaRunning);

/// When the main app has ended: with a marker of this boot, lock, and relaunch too unless the
/// last relaunch was less than `relaunchCooldown` ago. A difference that is not a number counts
/// as the cooldown having passed; a negative difference as it not having passed.
GuardAction onTorvaExit(const std::optional<LockMarker>& marker, std::string_view bootSession,
                        std::optional<double> lastRelaunch, double now);

}  // namespace GuardPolicy

}  // namespace torva
