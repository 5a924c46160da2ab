/*
 * Chooses the window that should stay sharp and turns that choice into one stacking position per
 * display. plan asks frontWindow for the window, measures its overlap with each display through
 * overlapArea, and places the surface below it on the winning display. isOvertaken works apart
 * from this, on a surface already in the window list. Both searches depend on the list running
 * front to back, and nothing is kept between calls.
 */
#include <TorvaCore/covering/FocusPlanner.hpp>

#include <algorithm>

namespace torva {

namespace {

/// Front windows narrower or lower than this are passed over.
constexpr double minimumSide = 24;

double overlapArea(const Rect& display, const Rect& frame) {
    const Rect common = display.intersection(frame);
    // A null intersection gives 0 before its width and height are used, so a display the window
    // misses cannot become its home.
    return common.isNull() ? 0 : common.width() * common.height();
}

}  // namespace

std::optional<std::int64_t> FocusPlacement::Order::belowWindow() const {
    if (const auto* below = std::get_if<Below>(&value_)) {
        return below->window;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const FocusPlacement::Order& order) {
    if (const auto window = order.belowWindow()) {
        return out << "below(window: " << *window << ")";
    }
    return out << "front";
}

std::ostream& operator<<(std::ostream& out, const FocusPlacement& placement) {
    return out << "FocusPlacement(display: " << placement.display << ", order: " << placement.order
               << ")";
}

namespace FocusPlanner {

std::optional<WindowInfo> frontWindow(const std::vector<WindowInfo>& windows, std::int64_t ownPID,
                                      std::optional<std::int64_t> frontPID) {
    // When Kavra itself is in front, its windows are still excluded below, so insisting on its pid
    // would match nothing. The test also keeps frontPID from being read when absent.
    const bool anyOwner = !frontPID || *frontPID == ownPID;
    const auto found = std::find_if(windows.begin(), windows.end(), [&](const WindowInfo& w) {
        return w.layer == 0 && w.ownerPID != ownPID && (anyOwner || w.ownerPID == *frontPID) &&
               w.bounds.width() >= minimumSide && w.bounds.height() >= minimumSide;
    });
    if (found == windows.end()) {
        return std::nullopt;
    }
    return *found;
}

std::vector<FocusPlacement> plan(const std::vector<WindowInfo>& windows,
                                 const std::vector<Rect>& displays, std::int64_t ownPID,
                                 std::optional<std::int64_t> frontPID) {
    const std::optional<WindowInfo> front = frontWindow(windows, ownPID, frontPID);
    std::optional<Rect> home;
    if (front && !displays.empty()) {
        std::size_t best = 0;
        double bestOverlap = overlapArea(displays[0], front->bounds);
        for (std::size_t i = 1; i < displays.size(); ++i) {
            const double overlap = overlapArea(displays[i], front->bounds);
            // Strictly greater keeps the earlier display: overlaps of 300, 500 and 500 select
            // index 1.
            if (overlap > bestOverlap) {
                best = i;
                bestOverlap = overlap;
            }
        }
        if (bestOverlap > 0) {
            home = displays[best];
        }
    }
    std::vector<FocusPlacement> result;
    result.reserve(displays.size());
    for (const Rect& display : displays) {
        // home is set only when front holds a window, which allows front->number to be read here.
        const bool below = home && display == *home;
        result.push_back(FocusPlacement{display, below ? FocusPlacement::Order::below(front->number)
                                                       : FocusPlacement::Order::front()});
    }
    return result;
}

bool isOvertaken(std::int64_t surface, const Rect& display, const std::vector<WindowInfo>& windows,
                 std::int64_t ownPID) {
    const auto at = std::find_if(windows.begin(), windows.end(),
                                 [surface](const WindowInfo& w) { return w.number == surface; });
    if (at == windows.end()) {
        return true;  // also the empty list: a surface that is not on screen
    }
    // The range ends just before the surface, so windows behind it do not count. No minimum size
    // applies, unlike in frontWindow.
    return std::any_of(windows.begin(), at, [&](const WindowInfo& w) {
        return w.layer == 0 && w.ownerPID != ownPID && w.bounds.intersects(display);
    });
}

}  // namespace FocusPlanner

}  // namespace torva
