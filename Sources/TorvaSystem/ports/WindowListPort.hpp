#pragma once
// Port: the window server's descriptions of windows (Linux: the X server through the window
// manager's stacking list). A description is the dictionary WindowInfo::fromCGDictionary reads:
// "kCGWindowNumber", "kCGWindowOwnerPID", "kCGWindowLayer", "kCGWindowBounds" (in window-server
// space: origin at the primary display's top-left, y down), "kCGWindowIsOnscreen", and where
// known "kCGWindowOwnerName" (the X backend gives no "kCGWindowName": nothing reads a window's
// title, and leaving it out keeps titles out of every listing). The backend only fetches and
// describes; WindowServer decides what to make of the answers.
//
// Every call is synchronous and absorbs its failures: nothing means the window server could not
// be asked. One thread: the owner's.

#include <TorvaCore/foundation/PropertyValue.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace torva {

class WindowListPort {
  public:
    WindowListPort() = default;
    WindowListPort(const WindowListPort&) = delete;
    WindowListPort& operator=(const WindowListPort&) = delete;
    virtual ~WindowListPort() = default;

    /// The descriptions of the on-screen windows, front-most first, without desktop elements
    /// (the desktop picture and icons).
    virtual std::optional<PropertyValue::Array> onScreenDescriptions() = 0;

    /// Whether this window server has the cheap list of on-screen window numbers alone.
    virtual bool hasNumberList() = 0;
    /// That list, in the same order and of the same windows as `onScreenDescriptions`; nothing
    /// when it cannot be had.
    virtual std::optional<std::vector<std::uint32_t>> onScreenNumbers() = 0;

    /// The descriptions of those of `windows` that exist, on screen or not, in the order asked.
    virtual std::optional<PropertyValue::Array> descriptions(
        const std::vector<std::uint32_t>& windows) = 0;
};

}  // namespace torva
