/*
 * Turns window rectangles, frame ids and the root's child list into the values a cover is
 * configured with, and checks them against a later child list. A Stacking value links the steps:
 * one function chooses it, and others test a child list against it or cut the list at its place.
 * The functions share no state, and sibling 0 means "no sibling" throughout, so 0 can't stand for
 * a real window.
 */
#include <TorvaSystem/linux/X11WindowCoverRules.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace torva::x11::windowcovers {

namespace {

bool contains(const std::vector<std::uint32_t>& windows, std::uint32_t window) {
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

}  // namespace

std::optional<Area> rootArea(Rect rect, Point origin) {
    if (rect.isNull()) {
        return std::nullopt;
    }
    // Both edges are rounded before the size is taken: x from 10.4 to 20.2 becomes 10 to 21, width
    // 11.
    const double left = std::floor(rect.minX() + origin.x);
    const double top = std::floor(rect.minY() + origin.y);
    const double right = std::ceil(rect.maxX() + origin.x);
    const double bottom = std::ceil(rect.maxY() + origin.y);
    constexpr double lowest = std::numeric_limits<std::int16_t>::min();
    constexpr double highest = std::numeric_limits<std::int16_t>::max();
    constexpr double widest = std::numeric_limits<std::uint16_t>::max();
    // Written so that a NaN fails every test.
    if (!(left >= lowest && left <= highest && top >= lowest && top <= highest)) {
        return std::nullopt;
    }
    if (!(right - left >= 1 && right - left <= widest && bottom - top >= 1 &&
          bottom - top <= widest)) {
        return std::nullopt;
    }
    // The casts rely on the range tests above, since converting an out-of-range double to an
    // integer is undefined.
    return Area{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                static_cast<std::uint16_t>(right - left), static_cast<std::uint16_t>(bottom - top)};
}

Stacking stacking(WindowCover::Kind kind, std::uint32_t frame,
                  std::optional<std::uint32_t> lowestLockCover) {
    const Stacking onTop = lowestLockCover ? Stacking{Stacking::below, *lowestLockCover}
                                           : Stacking{Stacking::above, 0};
    switch (kind) {
        case WindowCover::Kind::appLock:
        case WindowCover::Kind::privateApp:
            return frame != 0 ? Stacking{Stacking::above, frame} : onTop;
        // With a frame, the lock's covers play no part in the choice.
        case WindowCover::Kind::focusBlur:
            return frame != 0 ? Stacking{Stacking::below, frame} : onTop;
        case WindowCover::Kind::quickBlur:
            return onTop;
    }
    return onTop;
}

// The outer loop follows the stacking order, not the order of `named`: children {5, 9, 7} with
// named {7, 9} give 9.
std::optional<std::uint32_t> lowestNamed(const std::vector<std::uint32_t>& rootChildren,
                                         const std::vector<std::uint32_t>& named) {
    for (const std::uint32_t child : rootChildren) {
        if (contains(named, child)) {
            return child;
        }
    }
    return std::nullopt;
}

bool inPlace(const std::vector<std::uint32_t>& rootChildren, std::uint32_t cover,
             const Stacking& stacking, const std::vector<std::uint32_t>& ours) {
    const auto at = std::find(rootChildren.begin(), rootChildren.end(), cover);
    if (at == rootChildren.end()) {
        return false;
    }
    // Without a sibling the mode is not looked at.
    if (stacking.sibling == 0) {
        return std::all_of(at + 1, rootChildren.end(),
                           [&](std::uint32_t w) { return contains(ours, w); });
    }
    // Only the direct neighbour counts, so a window between cover and sibling fails; the bounds
    // tests keep the iterator within the list.
    if (stacking.mode == Stacking::above) {
        return at != rootChildren.begin() && *(at - 1) == stacking.sibling;
    }
    return at + 1 != rootChildren.end() && *(at + 1) == stacking.sibling;
}

std::vector<std::uint32_t> beneath(const std::vector<std::uint32_t>& rootChildren,
                                   const Stacking& stacking,
                                   const std::vector<std::uint32_t>& excluded) {
    auto end = rootChildren.end();
    if (stacking.sibling != 0) {
        end = std::find(rootChildren.begin(), rootChildren.end(), stacking.sibling);
        // For children {1, 2, 3} and sibling 2, below keeps {1} and above keeps {1, 2}. A sibling
        // not in the list leaves `end` at the list's end, so it must not be advanced, and every
        // child counts as beneath.
        if (end != rootChildren.end() && stacking.mode == Stacking::above) {
            ++end;
        }
    }
    std::vector<std::uint32_t> shown;
    for (auto it = rootChildren.begin(); it != end; ++it) {
        if (!contains(excluded, *it)) {
            shown.push_back(*it);
        }
    }
    return shown;
}

std::chrono::microseconds repaintDelay(std::chrono::microseconds now,
                                       std::chrono::microseconds lastPaint) {
    // Painted at 1,000,000 and asked at 1,030,000, the cover is due at 1,100,000: a delay of
    // 70,000 microseconds.
    const auto due = lastPaint + std::chrono::microseconds{repaintInterval};
    return now >= due ? std::chrono::microseconds{0} : due - now;
}

}  // namespace torva::x11::windowcovers
