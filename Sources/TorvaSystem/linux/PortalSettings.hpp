#pragma once
// The desktop portal's Settings on the session bus, as far as the desktop's appearance goes: its
// names, and the readers of the values it sends. Any peer can shape a message, so every reader
// checks the form it reads and gives nothing for anything else; whether the message came from
// the portal's current owner is the caller's check. Never fails. Internal to the backends (not a
// port).
//
// The interface: `ReadOne(s namespace, s key)` answers a variant holding the value (newer
// portals); `Read(s namespace, s key)` answers the same value wrapped in one more variant (older
// portals, which know no ReadOne); `SettingChanged(s namespace, s key, v value)` tells a new
// value. In the namespace "org.freedesktop.appearance", "color-scheme" is an unsigned number, 0
// no preference, 1 prefer dark, 2 prefer light; "contrast" is one too, 0 no preference (normal
// contrast), 1 higher contrast.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>

namespace torva::sdbus::portal {

inline constexpr const char* name = "org.freedesktop.portal.Desktop";
inline constexpr const char* path = "/org/freedesktop/portal/desktop";
inline constexpr const char* settings = "org.freedesktop.portal.Settings";
inline constexpr const char* appearance = "org.freedesktop.appearance";
inline constexpr const char* colorSchemeKey = "color-scheme";
inline constexpr const char* contrastKey = "contrast";

/// A setting's number from the current position (the start of a reply, or SettingChanged's
/// third argument): a variant holding an unsigned 32-bit number, or a variant holding such a
/// variant (older portals' Read). Nothing for any other form, a deeper nesting among them.
std::optional<std::uint32_t> readSettingNumber(sd_bus_message* message);

/// SettingChanged's arguments; `number` is nothing when the value is not of a setting's form.
struct SettingChange {
    std::string nameSpace;
    std::string key;
    std::optional<std::uint32_t> number;
    bool operator==(const SettingChange&) const = default;
};
/// From the start of the body: two strings, then the value as `readSettingNumber` reads it.
/// Nothing when the body does not begin with two strings.
std::optional<SettingChange> readSettingChanged(sd_bus_message* message);

/// What a "color-scheme" number says: 1 dark, 2 light; nothing for 0 (no preference), for a
/// number the portal does not define, or for no number.
std::optional<bool> darkFromColorScheme(std::optional<std::uint32_t> number);

/// What a "contrast" number says: 1 higher contrast; nothing for 0 (no preference), for a
/// number the portal does not define, or for no number.
std::optional<bool> higherContrastFromContrast(std::optional<std::uint32_t> number);

}  // namespace torva::sdbus::portal
