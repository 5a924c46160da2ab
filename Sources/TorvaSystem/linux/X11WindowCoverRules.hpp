#pragma once
// The decisions of the covers over single windows on X11 (X11WindowCovers.cpp), as plain
// functions of what the server answered, so that each is tested with tables and no server: where
// a cover goes on the root (its area and its place in the stacking), whether it is still there,
// which of the root's children a whole-screen blur shows, and when a cover may be painted again.
//
// Window ids are plain numbers here; the root's children are listed bottom-most first, as
// QueryTree gives them. Pure; any thread; never throws beyond allocation.

#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaSystem/ports/WindowCoverPort.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace torva::x11::windowcovers {

/// An area of the root, as ConfigureWindow takes it.
struct Area {
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;

    bool operator==(const Area&) const = default;
};

/// `rect` (window-server space) on the root, whose primary monitor's top-left corner is `origin`;
/// rounded outward to whole pixels so that no edge pixel of the window is left open. Nothing for
/// an empty or null rectangle, or one that does not fit the server's 16-bit coordinates.
std::optional<Area> rootArea(Rect rect, Point origin);

/// Where a cover is restacked: `ConfigureWindow`'s stack mode (XCB_STACK_MODE_ABOVE or _BELOW,
/// the same numbers as the protocol's) and its sibling (0: none, on top of the root's children).
struct Stacking {
    static constexpr std::uint8_t above = 0;
    static constexpr std::uint8_t below = 1;

    std::uint8_t mode = above;
    std::uint32_t sibling = 0;

    bool operator==(const Stacking&) const = default;
};

/// The stacking of a cover of `kind`: appLock and privateApp right above `frame` (the covered
/// window's top-level ancestor), focusBlur right below it (the front window's); quickBlur on top,
/// or right below `lowestLockCover` when the whole-screen lock's covers are up. A window cover
/// without a frame (0: its window is gone) and a focus blur without one go on top as the quick
/// blur does: a cover that cannot find its place hides more, never less.
Stacking stacking(WindowCover::Kind kind, std::uint32_t frame,
                  std::optional<std::uint32_t> lowestLockCover);

/// The lowest of `named` (the windows the root's `_KAVRA_COVER` names) among `rootChildren`;
/// windows that are not children of the root (gone, or anywhere else) count for nothing.
std::optional<std::uint32_t> lowestNamed(const std::vector<std::uint32_t>& rootChildren,
                                         const std::vector<std::uint32_t>& named);

/// Whether `cover` sits where `stacking` puts it among `rootChildren`: right above or right
/// below its sibling, or, without one, above every child but `ours` (the other covers of the
/// backend, which stack among themselves). A cover or sibling not among the children is not in
/// place.
bool inPlace(const std::vector<std::uint32_t>& rootChildren, std::uint32_t cover,
             const Stacking& stacking, const std::vector<std::uint32_t>& ours);

/// The children a whole-screen blur placed at `stacking` shows, bottom-most first: those beneath
/// its place (below the sibling for `below`, up to and including it for `above`, all for none),
/// leaving out `excluded` (the backend's covers and the lock's).
std::vector<std::uint32_t> beneath(const std::vector<std::uint32_t>& rootChildren,
                                   const Stacking& stacking,
                                   const std::vector<std::uint32_t>& excluded);

/// How soon a cover may be painted again after its last paint.
inline constexpr std::chrono::milliseconds repaintInterval{100};

/// The delay before a cover whose window changed is painted again: none once `repaintInterval`
/// has passed since `lastPaint`, else what is left of it. `now` and `lastPaint` on one clock.
std::chrono::microseconds repaintDelay(std::chrono::microseconds now,
                                       std::chrono::microseconds lastPaint);

}  // namespace torva::x11::windowcovers
