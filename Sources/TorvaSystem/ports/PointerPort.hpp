#pragma once
// Port: the pointer now (Linux: the X server's answer for the root window), in the platform's own
// coordinates; PointerState moves it into window-server space.
//
// Synchronous; absorbs its failures. One thread: the owner's.

#include <TorvaCore/foundation/Geometry.hpp>

#include <cstdint>
#include <optional>

namespace torva {

struct PointerSample {
    /// The pointer's position in the platform's coordinates, y down.
    Point location;
    /// The pressed mouse buttons, bit 0 for the primary (left) button, bit 1 the secondary.
    std::uint32_t pressedButtons = 0;

    bool operator==(const PointerSample&) const = default;
};

class PointerPort {
  public:
    PointerPort() = default;
    PointerPort(const PointerPort&) = delete;
    PointerPort& operator=(const PointerPort&) = delete;
    virtual ~PointerPort() = default;

    /// The pointer now; nothing when it cannot be asked.
    virtual std::optional<PointerSample> query() = 0;
};

}  // namespace torva
