#pragma once
// The window server as the planners see it: the on-screen windows as WindowInfo records, front-
// most first; the numbers of the on-screen windows alone; the frames of chosen windows; and the
// displays. Everything is in window-server space: origin at the top-left corner of the primary
// display, y down (`windowServerOrigin`). The pointer is read through PointerState.hpp, and
// whether a given window is on screen through StatusItemVisibility.hpp.
//
// It takes no decisions beyond turning the ports' answers into plain values. Never fails: a
// failed or refused platform call gives the empty list, the empty map or an absent answer, and
// the caller cannot tell an empty answer from a refused one. Descriptions that do not parse are
// skipped.
//
// Threads: the owner's, as the ports it is given.

#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaCore/foundation/PropertyValue.hpp>
#include <TorvaSystem/ports/DisplayPort.hpp>
#include <TorvaSystem/ports/WindowListPort.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace torva {

/// Window-server space from the platform's monitors: its origin is the top-left corner of the
/// primary monitor (the one the platform names primary, else the first; (0, 0) when there is
/// none). These are the offsets to subtract from the platform's coordinates.
Point windowServerOrigin(const std::vector<Monitor>& monitors);

/// The dictionaries of a window list's answer (pointers into it: keep it alive), or nothing when
/// there is no answer or any element is not a dictionary.
std::optional<std::vector<const PropertyValue::Dictionary*>> windowDescriptions(
    const std::optional<PropertyValue::Array>& list);

/// Whether `number` can name a window: 1 to 2^32 - 1.
bool isWindowNumber(std::int64_t number);

class WindowServer {
  public:
    WindowServer(WindowListPort& windows, DisplayPort& displays)
        : windows_(windows), displays_(displays) {}
    WindowServer(const WindowServer&) = delete;
    WindowServer& operator=(const WindowServer&) = delete;

    /// The on-screen windows, front-most first; descriptions that do not parse are skipped.
    std::vector<WindowInfo> onScreenWindows();

    /// The numbers of the on-screen windows, in the same order: the port's cheap list when it
    /// has one (asked once, on first use, and remembered), else the numbers of
    /// `onScreenWindows()`.
    std::vector<std::int64_t> onScreenWindowNumbers();

    /// The current frames of those of `windows` that exist and are on screen. The empty list
    /// asks nothing; numbers that cannot be window ids (negative, or beyond 32 bits) have no
    /// entry.
    std::map<std::int64_t, Rect> bounds(const std::vector<std::int64_t>& windows);

    /// The bounds of every display, the primary first.
    std::vector<Rect> displayBounds();

  private:
    WindowListPort& windows_;
    DisplayPort& displays_;
    std::once_flag numberListLookup_;
    bool hasNumberList_ = false;
};

}  // namespace torva
