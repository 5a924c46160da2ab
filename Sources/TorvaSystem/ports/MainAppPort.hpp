#pragma once
// Port: the main app's presence and its terminations, as the guard watches them. On Linux the
// main app owns the session-bus name `Brand.bundleIdentifier` while it runs; the backend asks the
// bus whether that name has an owner and hears of the name's loss (a clean exit and a crash look
// the same). Terminations of every other name, and look-alike notifications from any sender but
// the bus itself, are ignored by the backend.
//
// One thread: the main loop's. The backend's connection is a source of the process's main loop;
// the handlers run from the loop as what they report arrives.

#include <functional>
#include <memory>

namespace torva {

class MainLoop;

class MainAppPort {
  public:
    MainAppPort() = default;
    MainAppPort(const MainAppPort&) = delete;
    MainAppPort& operator=(const MainAppPort&) = delete;
    virtual ~MainAppPort() = default;

    /// Starts listening for the main app's terminations; `onTerminated` runs from the loop once
    /// per termination. Throws std::runtime_error when the subscription cannot be made.
    virtual void watchTerminations(std::function<void()> onTerminated) = 0;

    /// Whether the main app runs now. False when the question cannot be answered.
    virtual bool isRunning() = 0;

    /// `onLost` runs once from the loop when the connection to the main app's bus has ended for
    /// good: no termination can be heard after that.
    virtual void watchConnectionLoss(std::function<void()> onLost) = 0;
};

}  // namespace torva
