#pragma once
// Port: the main app's presence and its terminations, as the guard watches them. On Linux the
// main app owns the session-bus name `Brand.bundleIdentifier` while it runs; the backend asks the
// bus whether that name has an owner and hears of the name's loss (a clean exit and a crash look
// the same). Terminations of every other name, and look-alike notifications from any sender but
// the bus itself, are ignored by the backend.
//
// One thread: the guard's. The backend never calls back on its own: `dispatch()` handles what
// has arrived and calls the termination handler from there, so the owner's poll loop drives it.

#include <functional>
#include <memory>

namespace torva {

/// What the owner's poll loop waits on for this source: one descriptor, no timeout (-1) unless
/// a reply is outstanding.
struct PollRequest {
    int fd = -1;
    short events = 0;
    int timeoutMilliseconds = -1;
};

class MainAppPort {
  public:
    MainAppPort() = default;
    MainAppPort(const MainAppPort&) = delete;
    MainAppPort& operator=(const MainAppPort&) = delete;
    virtual ~MainAppPort() = default;

    /// Starts listening for the main app's terminations; `onTerminated` runs from `dispatch()`
    /// once per termination. Throws std::runtime_error when the subscription cannot be made.
    virtual void watchTerminations(std::function<void()> onTerminated) = 0;

    /// Whether the main app runs now. False when the question cannot be answered.
    virtual bool isRunning() = 0;

    /// What to wait on before the next `dispatch()`.
    virtual PollRequest pollRequest() = 0;

    /// Handles everything that has arrived. False when the connection is gone for good.
    virtual bool dispatch() = 0;
};

/// The real backend of this OS, connected to the session bus (`DBUS_SESSION_BUS_ADDRESS` when
/// set). Throws std::runtime_error naming the cause when there is no session bus.
std::unique_ptr<MainAppPort> makeMainAppPort();

}  // namespace torva
