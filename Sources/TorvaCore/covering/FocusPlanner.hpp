#pragma once
// Where each display's focus-blur surface goes in the stacking order: on the display that holds
// the window the user works in, directly below that window, so that it stays sharp and everything
// behind it is blurred; on every other display, in front of everything. Also whether a surface
// has been overtaken by another application's ordinary window on its display.
//
// All rectangles are in window-server space; window lists are in stacking order, front-most
// first. Pure functions; any thread. Nothing here throws except allocation.

#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaCore/foundation/Geometry.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <variant>
#include <vector>

namespace torva {

struct FocusPlacement {
    /// Where a display's blur surface goes: directly below a window, or in front of all
    /// application windows on the display.
    class Order {
      public:
        enum class Kind { below, front };
        struct Below {
            std::int64_t window = 0;
            bool operator==(const Below&) const = default;
        };
        struct Front {
            bool operator==(const Front&) const = default;
        };

        static Order below(std::int64_t window) { return Order{Below{window}}; }
        static Order front() { return Order{Front{}}; }

        Kind kind() const {
            return std::holds_alternative<Below>(value_) ? Kind::below : Kind::front;
        }
        /// The window the surface goes below; nothing for `front`.
        std::optional<std::int64_t> belowWindow() const;

        bool operator==(const Order&) const = default;

      private:
        explicit Order(std::variant<Below, Front> value) : value_(value) {}
        std::variant<Below, Front> value_;
    };

    /// The bounds of the display this placement is for.
    Rect display;
    Order order = Order::front();

    bool operator==(const FocusPlacement&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FocusPlacement::Order& order);
std::ostream& operator<<(std::ostream& out, const FocusPlacement& placement);

namespace FocusPlanner {

/// The window the focus blur keeps sharp: the front-most window on layer 0, not Kavra's own, at
/// least 24 by 24 points, owned by `frontPID` — or by anyone when `frontPID` is absent or is
/// Kavra's own. Nothing when no window qualifies.
std::optional<WindowInfo> frontWindow(const std::vector<WindowInfo>& windows, std::int64_t ownPID,
                                      std::optional<std::int64_t> frontPID);

/// One placement per display, in display order: `below` the front window on its home display
/// (the one it overlaps most by area, the earlier on a tie, and every display equal to it),
/// `front` everywhere else. Without a front window, or with one on no display, all are `front`.
std::vector<FocusPlacement> plan(const std::vector<WindowInfo>& windows,
                                 const std::vector<Rect>& displays, std::int64_t ownPID,
                                 std::optional<std::int64_t> frontPID);

/// True when the surface window `surface` is missing from the list (or the list is empty), or
/// when a layer-0 window of another application lies in front of it and intersects `display`.
bool isOvertaken(std::int64_t surface, const Rect& display, const std::vector<WindowInfo>& windows,
                 std::int64_t ownPID);

}  // namespace FocusPlanner

}  // namespace torva
