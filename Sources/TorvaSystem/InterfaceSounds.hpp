#pragma once
// Whether the user has the system's interface sound effects switched on: the desktop's own
// setting when the desktop publishes one (InterfaceSoundSettingPort: on X11 the XSETTINGS
// manager's `Net/EnableEventSounds`), otherwise the user's global preferences domain. The product
// plays its lock sounds only when they are on (and the user's own sound preference allows it);
// deciding that is the caller's.
//
// Missing or odd settings count as sounds on: only a number that is exactly zero under
// "com.apple.sound.uiaudio.enabled" (the integer 0, the Boolean false, or a real 0.0) switches
// them off. Text such as "0" and fractional numbers leave them on.
//
// The global domain is the user-defaults domain named "GlobalPreferences": the property-list
// file "GlobalPreferences.plist" in the settings folder (PersistentUserDefaults.hpp), beside the
// main app's own domain. It holds settings that are the user's rather than one program's; a
// missing or damaged file is no global domain (sounds on).
//
// The decisions are pure; `enabled()` reads the file anew on every call, and the calls given a
// port ask it anew too (on its loop's thread). Never throws.

#include <TorvaCore/foundation/PropertyValue.hpp>
#include <TorvaCore/settings/UserDefaults.hpp>
#include <TorvaSystem/ports/InterfaceSoundSettingPort.hpp>

#include <optional>
#include <string_view>

namespace torva::InterfaceSounds {

/// The global-preferences key of the setting.
inline constexpr std::string_view enabledKey = "com.apple.sound.uiaudio.enabled";

/// The name of the global domain.
inline constexpr std::string_view globalDomainName = "GlobalPreferences";

/// The decision for a global-preferences dictionary; null means there is none (sounds on).
bool enabled(const PropertyValue::Dictionary* globalDomain);

/// The decision for the global domain as `defaults` reads it (`persistentDomainForName`).
bool enabled(const UserDefaults& defaults);

/// The decision for the current user's global domain in the settings folder alone: what the
/// desktop publishes is not asked (callers that decide whether to play take `enabled(desktop)`).
bool enabled();

/// Where a decision came from.
enum class Source {
    desktop,       // the setting the desktop publishes
    storedDomain,  // the global domain, for lack of one
};

struct Setting {
    bool enabled = true;
    Source source = Source::storedDomain;
    bool operator==(const Setting&) const = default;
};

/// The desktop's published value when there is one, else the decision for `defaults`.
Setting setting(std::optional<bool> published, const UserDefaults& defaults);

/// The desktop's published value as `desktop` reads it now, else the current user's global
/// domain in the settings folder.
Setting setting(InterfaceSoundSettingPort& desktop);

/// `setting(desktop).enabled`.
bool enabled(InterfaceSoundSettingPort& desktop);

}  // namespace torva::InterfaceSounds
