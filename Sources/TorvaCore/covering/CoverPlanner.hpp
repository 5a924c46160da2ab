#pragma once
// Which windows get one of Kavra's covers, of which kind, over which rectangle and on which
// layer: every window of a locked app, and the windows of private apps while the user is not
// using them. The main app places its cover windows as the answer says. Besides `plan`, the
// geometry of covers that follow windows: the cover of a moving window, the split of a rectangle
// by display, the area to shield while a window moves, and whether a window heads for home.
//
// All rectangles and points are in window-server space (origin at the top-left corner of the
// primary display, y growing downward); convert with Geometry::cocoaRect before placing a window.
// Minimum, maximum, mid values, widths and heights are those of the standardised rectangle.
//
// Pure functions; any thread. Nothing here throws except allocation.

#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaCore/foundation/RawValue.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

namespace torva {

enum class CoverKind {
    /// The window belongs to a locked app.
    appLock,
    /// The window belongs to a private app that is not in use.
    privateApp,
};

template <>
struct EnumCases<CoverKind> {
    static constexpr std::array values{
        std::pair{CoverKind::appLock, std::string_view{"appLock"}},
        std::pair{CoverKind::privateApp, std::string_view{"privateApp"}},
    };
};

struct CoverInputs {
    /// The on-screen windows in stacking order, front-most first.
    std::vector<WindowInfo> windows;
    /// Processes of the apps that are locked now.
    IDSet lockedPIDs;
    /// Processes of the running private apps.
    IDSet privatePIDs;
    /// The process of the active application, if known. Absent: no private app counts as active.
    std::optional<std::int64_t> activePID;
    /// Window numbers (not process ids) of the windows that are moving now.
    IDSet moving;
    /// The bounds of the displays, in the order the system lists them.
    std::vector<Rect> displays;
    /// Where the user peeks through the covers, while a peek is in progress.
    std::optional<Point> peek;
    /// Kavra's own process: its windows are never covered and never peeked at.
    std::int64_t ownPID = 0;
};

struct CoverRequest {
    /// The number of the window to cover.
    std::int64_t window = 0;
    /// The window's owner.
    std::int64_t pid = 0;
    CoverKind kind = CoverKind::appLock;
    /// The area the cover spans.
    Rect rect;
    /// True when the window is moving, so that `rect` is `displayCover` of its frame.
    bool widened = false;
    /// The covered window's layer, unchanged.
    std::int64_t layer = 0;

    bool operator==(const CoverRequest&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CoverRequest& request);

namespace CoverPlanner {

/// Layers 0 up to 20, that is 0 through 19: only windows on these are ever covered.
inline constexpr LayerRange coveredLayers{0, 20};

/// One request per covered window, in the order of `inputs.windows`. A window is covered when it
/// lies on `coveredLayers`, is not Kavra's own, is at least 24 by 24 points, and belongs either
/// to a locked app (always, even when active or peeked at) or to a private app that is neither
/// the active app nor the one window revealed by the peek (the front-most window under the peek
/// point that is not Kavra's own and lies below layer 20). A process in both sets counts as
/// locked. A moving window's cover is `displayCover` of its frame; any other cover is the frame
/// grown by 1 point on each side. Allocates only the result.
std::vector<CoverRequest> plan(const CoverInputs& inputs);

/// The cover of a moving window: the union of every display the frame intersects; the frame grown
/// by 1 point on each side when it intersects none.
Rect displayCover(const Rect& frame, const std::vector<Rect>& displays);

/// The non-empty parts of `rect` on each display, in display order; `rect` itself, alone, when it
/// lies on no display.
std::vector<Rect> pieces(const Rect& rect, const std::vector<Rect>& displays);

/// The area to cover while a window moves from `previous` to `current`: both frames and the next
/// frame predicted by repeating the last step (negative or NaN predicted extents become 0), united
/// and grown by 1 point on each side.
Rect shieldRect(const Rect& previous, const Rect& current);

/// True when `current` is more than 1 point closer to `home` than `previous` was. The distance of
/// a frame from home is the distance between their centres plus the differences of their widths
/// and of their heights.
bool isHeadingHome(const Rect& previous, const Rect& current, const Rect& home);

}  // namespace CoverPlanner

}  // namespace torva
