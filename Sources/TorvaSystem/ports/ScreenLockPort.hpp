#pragma once
// Port: the system screen lock. The primary way is the login manager's lock of one session (Linux:
// logind's `Session.Lock`); the fallback is the session bus's screen saver
// (`org.freedesktop.ScreenSaver.Lock`). The backend only performs the calls; MacOSLock decides
// which session to lock and which way to take.
//
// Every call is synchronous, bounded by a short timeout, and absorbs its failures.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torva {

class MainLoop;

/// One of the user's login sessions as the login manager lists it.
struct LoginSession {
    /// The session's object path.
    std::string path;
    /// The session's type ("x11", "wayland", "tty", "mir", "unspecified", ...).
    std::string type;

    bool operator==(const LoginSession&) const = default;
};

class ScreenLockPort {
  public:
    ScreenLockPort() = default;
    ScreenLockPort(const ScreenLockPort&) = delete;
    ScreenLockPort& operator=(const ScreenLockPort&) = delete;
    virtual ~ScreenLockPort() = default;

    /// The session the login manager names as the user's display session; nothing when it names
    /// none or cannot be asked.
    virtual std::optional<std::string> userDisplaySession() = 0;
    /// Every session of the user, in the login manager's order; empty when it cannot be asked.
    virtual std::vector<LoginSession> userSessions() = 0;
    /// Asks the login manager to lock `session`. True when the request was accepted.
    virtual bool lockSession(const std::string& session) = 0;
    /// The session's `LockedHint`; nothing when unknown.
    virtual std::optional<bool> sessionLockedHint(const std::string& session) = 0;
    /// Asks the session bus's screen saver to lock. True when the request was accepted.
    virtual bool lockScreenSaver() = 0;
    /// The session's `State` ("online", "active", "closing"); nothing when unknown.
    virtual std::optional<std::string> sessionState(const std::string& session) = 0;
    /// Whether the login manager says the machine is shutting down or restarting
    /// (`PreparingForShutdown`); false when unknown.
    virtual bool preparingForShutdown() = 0;
};

}  // namespace torva
