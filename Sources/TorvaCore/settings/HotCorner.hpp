#pragma once
// Where the hot corner's zone lies and which corners the system itself already uses. The main app
// watches the pointer, measures how long it rests in the zone of the chosen corner
// (`TriggerSettings::hotCorner`) and fires once it has rested `dwell`; it reads the Dock's
// preferences itself and passes them in. A missing or unreadable preference counts for nothing.
// Pure functions; any thread; nothing fails.

#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaCore/foundation/PropertyValue.hpp>
#include <TorvaCore/settings/TriggerSettings.hpp>

#include <set>

namespace torva {

namespace HotCorner {

/// How long the pointer must rest in the corner zone before the corner fires, in seconds.
inline constexpr double dwell = 0.25;

/// The 1 x 1 point zone at `corner` of `display`, in toolkit screen space (origin at the bottom
/// left, y upward, so the top edge is the largest y).
Rect rect(TriggerSettings::Corner corner, const Rect& display);

/// The corners the system's Dock already uses: its "wvous-tl-corner", "wvous-tr-corner",
/// "wvous-bl-corner" and "wvous-br-corner" preferences when they hold a number greater than 1
/// (0 and 1 mean no action; missing keys and values that are not numbers count for nothing).
std::set<TriggerSettings::Corner> cornersMacOSUses(const PropertyValue::Dictionary& dock);

}  // namespace HotCorner

}  // namespace torva
