#pragma once
// Tells its owner when the system locks or unlocks the screen, when the machine goes to sleep and
// wakes, when the login manager asks for a lock and when the arrangement of screens changes, by
// calling one of six actions. It decides
// nothing else.
//
// With the system's names there is one lock state, which starts as unlocked, and the lock and
// unlock actions are called on its edges only:
// - Locked: the login manager says the watched session is locked, or the screen saver reports
//   `ActiveChanged(true)`. Locking is the safe direction, so either source may tell of it. A
//   program started while the session is locked hears `onMacOSLocked` once, soon after
//   construction.
// - Unlocked: only when the login manager's `LockedHint` of the watched session changes from
//   true to false. The screen saver never unlocks: a screen saver that blanks without locking
//   reports `ActiveChanged(false)` whenever the idle user moves the mouse, and where nobody owns
//   the screen saver's name any process of the user may take it and report whatever it likes.
//   An unlock from that source would end a lock (`unlocksWithMacOS`) that nobody unlocked.
//   `ActiveChanged(false)` only ends a locked state that the screen saver alone reported, without
//   calling anything, so that the next lock from either source is an edge again.
// With names of one's own, every such signal calls its action.
//
// Threads: made, used and destroyed on the thread of the loop its ports were made with; the
// actions run there, from the loop's dispatch. The listeners hold the object weakly and read the
// action when a report arrives, so an action set after construction is the one called, and an
// action may destroy the object or call `stop()`.
//
// Never fails: a source that cannot be reached never reports.

#include <TorvaSystem/ports/ScreenChangesPort.hpp>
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
    /// Called when the machine is about to sleep (the login manager's `PrepareForSleep(true)`).
    Action onSleep = [] {};
    /// Called when the login manager asks the session's locker to lock (`loginctl
    /// lock-session`).
    Action onLockRequested = [] {};
    /// Called when screens were added, removed, moved or resized.
    Action onScreensChanged = [] {};

  private:
    void start();
    void deliver(SessionReport report);

    Names names_;
    Ports ports_;
    std::unique_ptr<SessionSignalsPort::Subscription> signals_;
    std::unique_ptr<ScreenChangesPort::Subscription> screens_;
    // The state the owner was told, and the login manager's LockedHint as last heard.
    bool locked_ = false;
    bool sessionLocked_ = false;
};

}  // namespace torva
