#pragma once
// XSETTINGS: the settings a desktop's settings manager publishes to every X client. The manager
// owns the selection `_XSETTINGS_S<screen>` with a window of its own, and keeps the settings in
// that window's property `_XSETTINGS_SETTINGS`, in the binary format read here; it announces
// itself with a MANAGER client message to the root window. Internal to the backends.

#include <TorvaSystem/linux/X11Connection.hpp>
#include <TorvaSystem/ports/AppearanceSettingPort.hpp>
#include <TorvaSystem/ports/InterfaceSoundSettingPort.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace torva {

class X11Link;

namespace x11 {

/// An XSETTINGS colour, each channel 0 to 65535.
struct SettingColour {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    std::uint16_t alpha = 0;
    bool operator==(const SettingColour&) const = default;
};

using SettingValue = std::variant<std::int32_t, std::string, SettingColour>;

/// The settings of one `_XSETTINGS_SETTINGS` property.
struct XSettings {
    std::uint32_t serial = 0;
    /// By name; a name given twice keeps its last value.
    std::map<std::string, SettingValue, std::less<>> values;
    bool operator==(const XSettings&) const = default;
};

/// The settings in the bytes of an `_XSETTINGS_SETTINGS` property: either byte order, integer,
/// string and colour entries. Nothing when the bytes are not a whole, well-formed property (cut
/// short, an unknown byte order or entry type, a length beyond the end): a damaged property
/// publishes nothing. Reads only within `bytes`, whatever they claim.
std::optional<XSettings> parseXSettings(std::string_view bytes);

/// The event-sound setting of parsed settings: `Net/EnableEventSounds` as an integer, non-zero
/// meaning on; nothing when it is missing or not an integer.
std::optional<bool> eventSounds(const XSettings& settings);

/// The appearance of parsed settings: what the theme's name `Net/ThemeName` (a string) says
/// (DesktopAppearance::fromThemeName), and dark also when `Gtk/ApplicationPreferDarkTheme` is a
/// non-zero integer (GTK programs then draw the theme's dark variant; a settings manager
/// publishes it only where the user or the desktop set it). Nothing when neither is published.
PublishedAppearance appearance(const XSettings& settings);

}  // namespace x11

/// The backend of X11Backends.hpp over the link's connection, made when a call first finds one;
/// until then nothing is published and a watch made then never reports.
std::unique_ptr<InterfaceSoundSettingPort> makeInterfaceSoundSettingPort(
    std::shared_ptr<X11Link> link);

/// The same for the appearance backend of X11Backends.hpp.
std::unique_ptr<AppearanceSettingPort> makeXSettingsAppearancePort(std::shared_ptr<X11Link> link);

}  // namespace torva
