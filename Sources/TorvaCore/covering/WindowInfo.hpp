#pragma once
// One on-screen window as the window server reports it, and the stacking-order queries over lists
// of them. Every decision about other applications' windows (covers, the focus blur, motion, the
// window overview) works on these records.
//
// Window lists are always in the window server's stacking order: index 0 is the front-most window
// and each following window lies behind the one before it; windows of all layers share one list.
// Bounds are in window-server space (origin at the top-left corner of the primary display, y
// growing downward), in points.
//
// Pure values and functions; any thread. Nothing here throws except allocation.

#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaCore/foundation/PropertyValue.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <unordered_set>
#include <vector>

namespace torva {

struct WindowInfo {
    /// The window server's number of the window (its window id).
    std::int64_t number = 0;
    /// The process that owns the window.
    std::int64_t ownerPID = 0;
    /// The window server's layer (window level); 0 is the layer of ordinary application windows.
    std::int64_t layer = 0;
    /// The window's frame in window-server space.
    Rect bounds;

    /// One entry of the window server's window-description list, or nothing when the entry lacks
    /// "kCGWindowNumber", "kCGWindowOwnerPID" or "kCGWindowLayer" as number objects (their integer
    /// values are taken), or "kCGWindowBounds" as a rectangle dictionary: "X", "Y", "Width" and
    /// "Height", each a number object. Every other key is ignored.
    static std::optional<WindowInfo> fromCGDictionary(const PropertyValue::Dictionary& entry);

    bool operator==(const WindowInfo&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WindowInfo& window);

/// A set of process ids or of window numbers.
using IDSet = std::unordered_set<std::int64_t>;

/// A range of window layers, `lowerBound` included and `upperBound` excluded.
struct LayerRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    /// The layers `first` through `last`, both included.
    static constexpr LayerRange closed(std::int64_t first, std::int64_t last) {
        return LayerRange{first, last + 1};
    }
    constexpr bool contains(std::int64_t layer) const {
        return layer >= lowerBound && layer < upperBound;
    }
    bool operator==(const LayerRange&) const = default;
};

/// The rectangle in the window server's dictionary form ("X", "Y", "Width", "Height" holding
/// numbers), or nothing when a key is missing or does not hold a number object.
std::optional<Rect> rectFromCGDictionary(const PropertyValue& value);

/// Stacking-order queries. None changes the list; a window number that occurs more than once is
/// looked up at its first (front-most) occurrence.
namespace ZOrder {

/// The windows on layer 0 not owned by `excludedPID`, in their order.
std::vector<WindowInfo> normalWindows(const std::vector<WindowInfo>& windows,
                                      std::int64_t excludedPID);

/// The nearest window behind window `number` on the same layer as it; nothing when `number` is
/// not in the list or no window behind it shares its layer.
std::optional<std::int64_t> windowDirectlyBehind(std::int64_t number,
                                                 const std::vector<WindowInfo>& windows);

/// The nearest window in front of window `number` on the same layer as it; nothing when `number`
/// is not in the list or no window in front of it shares its layer.
std::optional<std::int64_t> windowDirectlyInFront(std::int64_t number,
                                                  const std::vector<WindowInfo>& windows);

}  // namespace ZOrder

}  // namespace torva
