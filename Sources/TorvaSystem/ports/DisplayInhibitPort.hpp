#pragma once
// Port: keeping the displays from idle sleep. On Linux: the session bus's screen saver
// (`org.freedesktop.ScreenSaver.Inhibit` / `UnInhibit`). An inhibit lasts until it is lifted or
// the connection that asked for it closes. The backend asks on the session-bus connection the
// other services share, which stays open, so it lifts each inhibit with `UnInhibit`: on
// `uninhibit`, and for every one still held when the backend is destroyed.
//
// Synchronous, bounded by a short timeout; one thread (the loop's). Once the loop has ended, sd-bus
// has closed the connection, and the inhibits with it: release from inside the loop to lift them
// explicitly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace torva {

class DisplayInhibitPort {
  public:
    DisplayInhibitPort() = default;
    DisplayInhibitPort(const DisplayInhibitPort&) = delete;
    DisplayInhibitPort& operator=(const DisplayInhibitPort&) = delete;
    virtual ~DisplayInhibitPort() = default;

    /// Asks for an inhibit registered under `application` with `reason`; its cookie, or nothing
    /// when the screen saver refused, failed or cannot be reached.
    virtual std::optional<std::uint32_t> inhibit(const std::string& application,
                                                 const std::string& reason) = 0;
    /// Lifts the inhibit of `cookie`. Failures are absorbed.
    virtual void uninhibit(std::uint32_t cookie) = 0;
};

// The real backend comes from `makeSystemServices`, on the session bus
// (`DBUS_SESSION_BUS_ADDRESS` when set).

}  // namespace torva
