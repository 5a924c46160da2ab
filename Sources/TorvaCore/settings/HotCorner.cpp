/*
 * Places a one-point zone at a screen corner and reads from the Dock's preferences which corners
 * are already taken. The two functions share no state and work only from their arguments.
 */
#include <TorvaCore/settings/HotCorner.hpp>

#include <array>
#include <string_view>
#include <utility>

namespace torva {

namespace HotCorner {

Rect rect(TriggerSettings::Corner corner, const Rect& display) {
    using C = TriggerSettings::Corner;
    const bool left = corner == C::topLeft || corner == C::bottomLeft;
    const bool top = corner == C::topLeft || corner == C::topRight;
    // The far edges step back by 1 so that the zone lies inside the display: on one spanning x 0
    // to 1440, a right corner covers 1439 to 1440.
    const double x = left ? display.minX() : display.maxX() - 1;
    const double y = top ? display.maxY() - 1 : display.minY();
    return Rect{x, y, 1, 1};
}

std::set<TriggerSettings::Corner> cornersMacOSUses(const PropertyValue::Dictionary& dock) {
    using C = TriggerSettings::Corner;
    static constexpr std::array<std::pair<std::string_view, C>, 4> keys{{
        {"wvous-tl-corner", C::topLeft},
        {"wvous-tr-corner", C::topRight},
        {"wvous-bl-corner", C::bottomLeft},
        {"wvous-br-corner", C::bottomRight},
    }};
    std::set<C> corners;
    for (const auto& [key, corner] : keys) {
        const auto it = dock.find(key);
        if (it == dock.end()) {
            continue;
        }
        // The optional is tested before it is dereferenced, so a value with no number is skipped.
        if (const auto value = it->second.doubleValue(); value && *value > 1) {
            corners.insert(corner);
        }
    }
    return corners;
}

}  // namespace HotCorner

}  // namespace torva
