#pragma once
// The monitors of the screen, as the displays and the window list (for the origin of
// window-server space) read them: RandR's monitors (1.5), else the screen itself. Internal to the
// X11 backends (not a port). One thread: the connection's loop.

#include <TorvaSystem/linux/X11Connection.hpp>
#include <TorvaSystem/ports/DisplayPort.hpp>

#include <xcb/randr.h>

#include <optional>
#include <vector>

namespace torva {

/// The monitors in root coordinates, asked in two steps so that the request can go out with
/// others before any reply is read.
class X11MonitorSource {
  public:
    explicit X11MonitorSource(X11Connection& x);

    struct Pending {
        bool randr = false;
        xcb_randr_get_monitors_cookie_t cookie{};
    };

    /// Sends the request (nothing without RandR 1.5).
    Pending request();
    /// The monitors of `pending`'s reply, else the screen; nothing when the server did not answer.
    std::optional<std::vector<Monitor>> collect(const Pending& pending);

  private:
    X11Connection& x_;
    bool hasMonitors_ = false;
};

}  // namespace torva
