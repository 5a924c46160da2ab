#pragma once
// Tells its owner when the system locks or unlocks the screen, when the machine wakes from sleep
// and when the arrangement of screens changes, by calling one of four actions. It decides
// nothing else.
//
// The lock and unlock actions are called on edges only: with the system's names, the login
// manager's `LockedHint` and the screen saver's `ActiveChanged` are two reports of one state,
// which starts as unlocked; a report of the state already known calls nothing. A program started
// while the screen is locked hears `onMacOSLocked` once, soon after construction. With names of
// one's own, every such signal calls its action.
//
// Threads: made, used and destroyed on the thread of the loop its ports were made with; the
// actions run there, from the loop's dispatch. The listeners hold the object weakly and read the
// action when a report arrives, so an action set after construction is the one called, and an
// action may destroy the object or call `stop()`.
//
// Never fails: a source that cannot be reached never reports.

#include <TorvaSystem/ports/ScreenChangesPort.hpp>
#include <TorvaSystem/ports/ScreenLockPort.hpp>
#include <TorvaSystem/ports/SessionSignalsPort.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace torva {

class SessionEvents : public std::enable_shared_from_this<SessionEvents> {
    struct Passkey {};

  public:
    using Action = std::function<void()>;
    using Names = SessionNames;

    /// The services it listens through.
    struct Ports {
        SessionSignalsPort& signals;
        ScreenChangesPort& screens;
        /// Finds the user's graphical session, whose lock state is watched.
        ScreenLockPort& screenLock;
    };

    /// Starts listening at once; there is no separate start. The ports must outlive the object.
    static std::shared_ptr<SessionEvents> make(Names names, Ports ports);

    SessionEvents(Passkey, Names names, Ports ports);
    SessionEvents(const SessionEvents&) = delete;
    SessionEvents& operator=(const SessionEvents&) = delete;
    ~SessionEvents();

    /// Ends all listening; afterwards no action is called. A second call does nothing.
    void stop();

    /// Called when the system has locked the screen.
    Action onMacOSLocked = [] {};
    /// Called when the system has unlocked the screen.
    Action onMacOSUnlocked = [] {};
    /// Called when the machine has woken from sleep.
    Action onWake = [] {};
    /// Called when screens were added, removed, moved or resized.
    Action onScreensChanged = [] {};

  private:
    void start();
    void deliver(SessionReport report);

    Names names_;
    Ports ports_;
    std::unique_ptr<SessionSignalsPort::Subscription> signals_;
    std::unique_ptr<ScreenChangesPort::Subscription> screens_;
    bool locked_ = false;
};

}  // namespace torva
