#pragma once
// Port: keeping the displays from idle sleep. On Linux: the session bus's screen saver
// (`org.freedesktop.ScreenSaver.Inhibit` / `UnInhibit`). An inhibit lasts while the connection
// that asked for it stays open, so the backend keeps its connection open while any inhibit is
// held and closes it when the last one is lifted.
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

class MainLoop;

/// The real backend, on the session bus (`DBUS_SESSION_BUS_ADDRESS` when set), its connection
/// served by `loop` while open.
std::unique_ptr<DisplayInhibitPort> makeDisplayInhibitPort(MainLoop& loop);

}  // namespace torva
