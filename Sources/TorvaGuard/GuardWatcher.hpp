#pragma once
// The crash guard's watcher: makes sure a crash of the main app never leaves the screen open
// while a Kavra lock is in force. At start it asks whether the main app runs and reads the lock
// marker; at every termination of the main app it reads the marker again; each time it lets
// GuardPolicy decide and carries the answer out: the screen lock first, then, when the action
// says so, the main app relaunched in the background.
//
// The watcher reads the marker only; it never writes or removes it. It remembers one thing, the
// uptime of its last relaunch, in memory only: a guard that is itself restarted starts with no
// cooldown. A lock-only action leaves that time alone, so the cooldown counts from the last
// actual relaunch.
//
// One thread: `start()` and every termination (delivered from the main loop) run on
// the guard's thread. Failures of the lock and of the relaunch are neither retried nor reported.

#include <TorvaCore/guard/GuardPolicy.hpp>
#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/ports/AppLauncherPort.hpp>
#include <TorvaSystem/ports/BootSessionPort.hpp>
#include <TorvaSystem/ports/MainAppPort.hpp>
#include <TorvaSystem/ports/ScreenLockPort.hpp>
#include <TorvaSystem/ports/UptimePort.hpp>

#include <filesystem>
#include <optional>

namespace torva {

/// The services the guard uses. The owner keeps them alive as long as the watcher.
struct GuardServices {
    MainAppPort& mainApp;
    ScreenLockPort& screenLock;
    AppLauncherPort& launcher;
    UptimePort& uptime;
    BootSessionPort& bootSession;
};

class GuardWatcher {
  public:
    GuardWatcher(LockMarkerStore markers, GuardServices services);
    GuardWatcher(const GuardWatcher&) = delete;
    GuardWatcher& operator=(const GuardWatcher&) = delete;

    /// Subscribes to the main app's terminations, then takes the start-up decision and carries
    /// it out. Throws std::runtime_error when the subscription cannot be made.
    void start();

    /// The uptime of the last relaunch by this watcher; nothing before the first.
    std::optional<double> lastRelaunch() const { return lastRelaunch_; }

    /// The main app's executable: `Brand.executable` in the guard's own folder.
    static std::filesystem::path mainAppExecutable(AppLauncherPort& launcher);

  private:
    void torvaExited();
    void carryOut(GuardAction action);
    void relaunchTorva();

    LockMarkerStore markers_;
    GuardServices services_;
    GuardResponder responder_;
    std::optional<double> lastRelaunch_;
};

}  // namespace torva
