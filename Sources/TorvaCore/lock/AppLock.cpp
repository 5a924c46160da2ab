/*
 * Chooses what the lock-app shortcut does and prints the types involved. The choice depends only
 * on the front app, an optional badge process id, the set of locked process ids and a fixed
 * exclusion list; the result is a value for the caller to carry out.
 */
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/lock/AppLock.hpp>

namespace torva {

std::ostream& operator<<(std::ostream& out, const FrontApp& app) {
    return out << "FrontApp(pid: " << app.pid << ", bundleID: " << app.bundleID.value_or("none")
               << ")";
}

std::optional<std::int64_t> AppLockAction::pid() const {
    if (const auto* lock = std::get_if<Lock>(&value_)) {
        return lock->pid;
    }
    if (const auto* unlock = std::get_if<RequestUnlock>(&value_)) {
        return unlock->pid;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const AppLockAction& action) {
    out << action.kind();
    if (const auto pid = action.pid()) {
        out << "(pid: " << *pid << ")";
    }
    return out;
}

namespace AppLockRules {

// Filled during dynamic initialisation, so canLock must not be called from another file's static
// initialiser.
const std::set<std::string, std::less<>> excluded{
    std::string{Brand::bundleIdentifier},
    "com.apple.loginwindow",
    "com.apple.dock",
    "com.apple.systemuiserver",
    "com.apple.controlcenter",
    "com.apple.notificationcenterui",
    "com.apple.Spotlight",
    "com.apple.WindowManager",
};

bool canLock(const std::optional<std::string>& bundleID) {
    return bundleID && !excluded.contains(*bundleID);
}

AppLockAction shortcut(const std::optional<FrontApp>& front, std::optional<std::int64_t> badgePID,
                       const std::set<std::int64_t>& locked) {
    // With 42 locked, a badge of 42 wins over front app 7; with 42 not locked, app 7 decides.
    if (badgePID && locked.contains(*badgePID)) {
        return AppLockAction::requestUnlock(*badgePID);
    }
    if (!front) {
        return AppLockAction::ignore();
    }
    // Tested before canLock, so an app that is already locked can be unlocked even without a
    // bundle identifier.
    if (locked.contains(front->pid)) {
        return AppLockAction::requestUnlock(front->pid);
    }
    if (!canLock(front->bundleID)) {
        return AppLockAction::ignore();
    }
    return AppLockAction::lock(front->pid);
}

}  // namespace AppLockRules

}  // namespace torva
