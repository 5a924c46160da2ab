/*
 * Handles each event in the same way: `start` and `torvaExited` gather the marker, the boot
 * session and the process or uptime facts, `GuardPolicy` picks an action, and `carryOut` passes it
 * to `responder_`. The responder acts through two callbacks that capture `this`, so the watcher
 * must stay at one address. Terminations arrive only after `start` has subscribed.
 */
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaGuard/GuardWatcher.hpp>
#include <TorvaSystem/BootSession.hpp>
#include <TorvaSystem/MacOSLock.hpp>

namespace torva {

GuardWatcher::GuardWatcher(LockMarkerStore markers, GuardServices services)
    : markers_(std::move(markers)), services_(services) {
    responder_.engageLock = [this] { (void)MacOSLock::engage(services_.screenLock); };
    responder_.relaunch = [this] { relaunchTorva(); };
}

void GuardWatcher::start() {
    // Subscribe before reading anything, so a termination right after start-up is not missed.
    services_.mainApp.watchTerminations([this] { torvaExited(); });
    const bool running = services_.mainApp.isRunning();
    const auto marker = markers_.read();
    const std::string bootSession = BootSession::current(services_.bootSession);
    carryOut(GuardPolicy::onGuardStart(marker, bootSession, running));
}

void GuardWatcher::torvaExited() {
    const auto marker = markers_.read();
    const std::string bootSession = BootSession::current(services_.bootSession);
    const double now = services_.uptime.systemUptime();
    carryOut(GuardPolicy::onTorvaExit(marker, bootSession, lastRelaunch_, now));
}

void GuardWatcher::carryOut(GuardAction action) {
    if (action == GuardAction::engageMacOSLockAndRelaunch) {
        // Noted before the action runs, so a relaunch that fails or finds no executable still
        // starts the cooldown.
        lastRelaunch_ = services_.uptime.systemUptime();
    }
    responder_.perform(action);
}

std::filesystem::path GuardWatcher::mainAppExecutable(AppLauncherPort& launcher) {
    const auto folder = launcher.ownExecutableFolder();
    // An empty folder must stay an empty path; joined with the name it would become a relative
    // path, resolved from the current directory.
    return folder.empty() ? std::filesystem::path{} : folder / std::string{Brand::executable};
}

void GuardWatcher::relaunchTorva() {
    const auto executable = mainAppExecutable(services_.launcher);
    if (!executable.empty()) {
        services_.launcher.launchDetached(executable);
    }
}

}  // namespace torva
