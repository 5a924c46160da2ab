#pragma once
// Port: the displays (Linux: the X server's RandR monitors, or its one screen without RandR), in
// the platform's own coordinates (X: the root window's, whose origin need not be the primary
// display's corner). WindowServer moves them into window-server space.
//
// Synchronous; absorbs its failures. One thread: the owner's.

#include <TorvaCore/foundation/Geometry.hpp>

#include <optional>
#include <ostream>
#include <vector>

namespace torva {

struct Monitor {
    /// The monitor's area in the platform's coordinates, y down.
    Rect bounds;
    /// Whether the platform names it the primary display.
    bool primary = false;

    bool operator==(const Monitor&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Monitor& monitor) {
    return out << "Monitor(" << monitor.bounds << (monitor.primary ? ", primary)" : ")");
}

class DisplayPort {
  public:
    DisplayPort() = default;
    DisplayPort(const DisplayPort&) = delete;
    DisplayPort& operator=(const DisplayPort&) = delete;
    virtual ~DisplayPort() = default;

    /// Every monitor, in the platform's order; nothing when they cannot be listed.
    virtual std::optional<std::vector<Monitor>> monitors() = 0;
};

}  // namespace torva
