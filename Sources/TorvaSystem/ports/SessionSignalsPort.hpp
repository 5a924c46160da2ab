#pragma once
// Port: what the login session says about the screen lock and about waking from sleep. On Linux
// the login manager (logind, system bus) reports the watched session's `LockedHint` and
// `PrepareForSleep`, and the session bus's screen saver reports `ActiveChanged`. The backend only
// listens and passes on what it hears, unfiltered for repeats, each source as itself; SessionEvents
// decides what an owner is told.
//
// The watched session is the caller's own: the login session of this process
// (`sd_pid_get_session`), else the one named by `XDG_SESSION_ID`, else the session the login
// manager names as the user's display session. It is chosen when the listening starts and chosen
// again whenever the login manager's bus name passes to a new owner (a restarted logind), whose
// reading of it is then taken afresh.
//
// Only the real services are heard: a signal that claims to come from the login manager or the
// screen saver counts only when its sender is the connection that owns that service's bus name
// at that moment. Look-alikes from any other peer, broadcast or addressed to us, are dropped.
// Owning the name is not the same as being trusted, though: the system bus lets only the login
// manager own its name, but on the session bus any client may take the screen saver's name when
// nobody holds it (a plain window manager runs none), and a screen saver that only blanks the
// screen reports `ActiveChanged(false)` as soon as the user moves the mouse. So the screen saver's
// reports are kept apart from the login manager's, and only the login manager's can tell of an
// unlock (see SessionEvents).
//
// Reports run on the thread of the loop the backend was made with, from its dispatch. Never
// fails: a bus that cannot be reached is a source that never reports.

#include <TorvaSystem/ports/PortSubscription.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace torva {

/// The names of the two signals that tell of the screen being locked and unlocked.
struct SessionNames {
    std::string screenLocked;
    std::string screenUnlocked;

    /// The system's own: on Linux these stand for the login manager's `LockedHint` and the screen
    /// saver's `ActiveChanged`.
    static const SessionNames system;

    bool operator==(const SessionNames&) const = default;
};

inline const SessionNames SessionNames::system{"com.apple.screenIsLocked",
                                               "com.apple.screenIsUnlocked"};

/// One thing the backend heard.
enum class SessionReport {
    /// The login manager says the watched session is locked: its `LockedHint` was read as true
    /// (when the listening starts, or when the session is chosen again) or changed to true.
    sessionLocked,
    /// The login manager's `LockedHint` of the watched session changed to false. A reading that
    /// finds it false is no change and reports nothing.
    sessionUnlocked,
    /// The screen saver's `ActiveChanged(true)` / `ActiveChanged(false)`.
    screenSaverActive,
    screenSaverInactive,
    /// A named signal (see `SessionSource::named`) arrived; each one is an event of its own.
    lockedSignal,
    unlockedSignal,
    /// The machine has woken from sleep.
    wake,
    /// The login manager is about to put the machine to sleep (`PrepareForSleep(true)`).
    sleeping,
    /// The login manager asks the watched session's locker to lock it (its session object's
    /// `Lock` signal, as `loginctl lock-session` sends it).
    lockRequested,
};

/// What to listen to.
struct SessionSource {
    /// Unset: the system's lock sources, the watched session's `LockedHint` and the screen saver.
    /// Set: those are not watched; instead a session-bus signal whose interface and member,
    /// joined with a dot, equal `screenLocked` (`screenUnlocked`) reports `lockedSignal`
    /// (`unlockedSignal`), whoever sends it.
    std::optional<SessionNames> named;
};

class SessionSignalsPort {
  public:
    using Sink = std::function<void(SessionReport)>;

    /// Listening in progress; destroying it ends the listening (also from inside a report).
    using Subscription = PortSubscription;

    SessionSignalsPort() = default;
    SessionSignalsPort(const SessionSignalsPort&) = delete;
    SessionSignalsPort& operator=(const SessionSignalsPort&) = delete;
    virtual ~SessionSignalsPort() = default;

    /// Starts listening to `source`: when this returns, every later signal is heard (a change of
    /// `LockedHint` only once the watched session is known, which takes the login manager's
    /// answer when it is the display session). Wakes are always listened to. A watched session
    /// that is locked as it stands is reported once, soon after it is known, unless a change was
    /// heard first.
    virtual std::unique_ptr<Subscription> subscribe(const SessionSource& source, Sink sink) = 0;
};

// The real backend comes from `makeSystemServices`: the system bus (`DBUS_SYSTEM_BUS_ADDRESS`
// when set) and the session bus, over the connections the other services share, each
// subscription adding its own match rules and removing them when it ends.

}  // namespace torva
