#pragma once
// The system screen lock: engage it, ask whether it is on. The crash guard engages it when the
// main app dies during a Kavra lock; the main app uses it around its own locks.
//
// On Linux the primary way is the login manager's lock of the user's graphical session. A user
// service is not itself in a session, so the session is found: the session the login manager
// names as the user's display session, else the first of the user's sessions whose type is "x11"
// or "wayland". The fallback is the session bus's screen saver.
//
// Never fails: every operation absorbs its failures and answers with a safe value. Synchronous;
// one thread at a time per port (the guard's thread).

#include <TorvaSystem/ports/ScreenLockPort.hpp>

#include <optional>
#include <string>

namespace torva::MacOSLock {

/// The user's graphical session as described above; nothing when there is none or the login
/// manager cannot be asked.
std::optional<std::string> graphicalSession(ScreenLockPort& port);

/// True when the primary way exists: the login manager answers and names a graphical session.
bool isAvailable(ScreenLockPort& port);

/// Locks the graphical session through the login manager; when that is impossible or refused,
/// asks the screen saver. True when a request went out and was accepted, false when no way
/// worked.
bool engage(ScreenLockPort& port);

/// The graphical session's `LockedHint`; false when there is no such session or it is unknown.
bool isScreenLocked(ScreenLockPort& port);

/// Whether the session is ending: the graphical session is "closing" (a log-out), or the machine
/// is shutting down or restarting. False when the login manager cannot say.
bool sessionEnding(ScreenLockPort& port);

}  // namespace torva::MacOSLock
