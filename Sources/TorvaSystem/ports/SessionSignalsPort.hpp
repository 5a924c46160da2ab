#pragma once
// Port: what the login session says about the screen lock and about waking from sleep. On Linux
// the login manager (logind, system bus) reports the graphical session's `LockedHint` and
// `PrepareForSleep`, and the session bus's screen saver reports `ActiveChanged`. The backend only
// listens and passes on what it hears, unfiltered for repeats; SessionEvents decides what an
// owner is told.
//
// Only the real services are heard: a signal that claims to come from the login manager or the
// screen saver counts only when its sender is the connection that owns that service's bus name
// at that moment. Look-alikes from any other peer, broadcast or addressed to us, are dropped.
//
// Reports run on the thread of the loop the backend was made with, from its dispatch. Never
// fails: a bus that cannot be reached is a source that never reports.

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
    /// The system's sources say the screen is locked / unlocked now. Several sources report the
    /// same state, and a source may repeat itself.
    lockedState,
    unlockedState,
    /// A named signal (see `SessionSource::named`) arrived; each one is an event of its own.
    lockedSignal,
    unlockedSignal,
    /// The machine has woken from sleep.
    wake,
};

/// What to listen to.
struct SessionSource {
    /// The login session whose lock state is watched (its object path); none: the login
    /// manager's lock state is not watched (the screen saver's still is, unless `named`).
    std::optional<std::string> lockSession;
    /// Set: the system's lock sources are not watched; instead a session-bus signal whose
    /// interface and member, joined with a dot, equal `screenLocked` (`screenUnlocked`) reports
    /// `lockedSignal` (`unlockedSignal`), whoever sends it.
    std::optional<SessionNames> named;
};

class SessionSignalsPort {
  public:
    using Sink = std::function<void(SessionReport)>;

    /// Listening in progress; destroying it ends the listening (also from inside a report).
    class Subscription {
      public:
        Subscription() = default;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        virtual ~Subscription() = default;
    };

    SessionSignalsPort() = default;
    SessionSignalsPort(const SessionSignalsPort&) = delete;
    SessionSignalsPort& operator=(const SessionSignalsPort&) = delete;
    virtual ~SessionSignalsPort() = default;

    /// Starts listening to `source`: when this returns, every later signal is heard. Wakes are
    /// always listened to. The system's lock state as it stands is reported once, soon after, as
    /// a state report (unless a change was heard first).
    virtual std::unique_ptr<Subscription> subscribe(const SessionSource& source, Sink sink) = 0;
};

// The real backend comes from `makeSystemServices`: the system bus (`DBUS_SYSTEM_BUS_ADDRESS`
// when set) and the session bus, over the connections the other services share, each
// subscription adding its own match rules and removing them when it ends.

}  // namespace torva
