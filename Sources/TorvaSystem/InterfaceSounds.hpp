#pragma once
// Whether the user has the system's interface sound effects switched on, decided from the
// user's global preferences domain. The product plays its lock sounds only when they are on
// (and the user's own sound preference allows it); deciding that is the caller's.
//
// Missing or odd settings count as sounds on: only a number that is exactly zero under
// "com.apple.sound.uiaudio.enabled" (the integer 0, the Boolean false, or a real 0.0) switches
// them off. Text such as "0" and fractional numbers leave them on.
// Pure, any thread, never throws.

#include <TorvaCore/foundation/PropertyValue.hpp>

#include <string_view>

namespace torva::InterfaceSounds {

/// The global-preferences key of the setting.
inline constexpr std::string_view enabledKey = "com.apple.sound.uiaudio.enabled";

/// The decision for a global-preferences dictionary; null means there is none (sounds on).
bool enabled(const PropertyValue::Dictionary* globalDomain);

}  // namespace torva::InterfaceSounds
