#pragma once
// The key combinations a Linux desktop binds itself, as its own settings show them, and the
// shortcut doctor's judgement of a shortcut on Linux.
//
// GNOME: `gsettings` for the media keys (its lock is `screensaver`, Super+L) and the window
// manager's bindings; Xfce: `xfconf-query` over its keyboard shortcuts (else the default file
// Xfce ships); KDE: the user's `kglobalshortcutsrc`. Each is read only where installed; what
// cannot be read is left out. The parsers are pure and take any text; the readers run the
// desktops' own tools with fixed arguments (no shell), bounded by a time-out. Synchronous: for
// kavractl, never the app's loop. Never throws.

#include <TorvaCore/settings/TriggerSettings.hpp>
#include <TorvaCore/shortcuts/Shortcut.hpp>
#include <TorvaCore/shortcuts/ShortcutRules.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torva::DesktopShortcuts {

/// One combination a desktop binds: which desktop, what it does there, and the combination.
struct Binding {
    std::string desktop;
    std::string what;
    Shortcut::Modifiers modifiers;
    /// The key's name as the desktop writes it ("l", "Delete", "F4").
    std::string key;
    bool operator==(const Binding&) const = default;
};

/// A combination in GTK's form ("<Super>l", "<Primary><Alt>Delete") or KDE's ("Meta+L",
/// "Ctrl+Alt+L"): its modifiers (Super/Meta/Mod4 are command's, Alt/Mod1 option's,
/// Control/Ctrl/Primary control's, Shift shift's) and key; nothing for text of neither form, an
/// unknown modifier or no key.
std::optional<std::pair<Shortcut::Modifiers, std::string>> parseCombination(std::string_view text);

/// Whether `binding` is the combination of `shortcut` (the same modifiers, the key's name the same
/// letters without regard to case).
bool sameCombination(const Binding& binding, const Shortcut& shortcut);

/// GVariant text of a string list, as `gsettings get` prints it ("['<Super>l']", "@as []"): its
/// strings; empty for anything else.
std::vector<std::string> parseStringList(std::string_view text);
/// `gsettings list-recursively SCHEMA` lines ("SCHEMA KEY VALUE"): each key's combinations.
std::vector<Binding> parseGSettings(std::string_view text, const std::string& desktop);
/// `xfconf-query -c xfce4-keyboard-shortcuts -l -v` lines ("/commands/custom/<Super>l xflock4").
std::vector<Binding> parseXfconf(std::string_view text);
/// Xfce's shortcut file (xfce4-keyboard-shortcuts.xml): its `<property name="…" … value="…"/>`
/// entries with a combination for a name.
std::vector<Binding> parseXfceXml(std::string_view text);
/// KDE's kglobalshortcutsrc: `Name=Active,Default,Title` under `[component]` headers; the active
/// combinations ("none" for none; several are separated by a tab).
std::vector<Binding> parseKdeShortcuts(std::string_view text);

/// What runs a tool: its output, or nothing when it cannot run, fails or outlasts its time.
using Runner = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;
/// posix_spawn without a shell, its output read for at most two seconds.
std::optional<std::string> runTool(const std::vector<std::string>& argv);

struct Sources {
    Runner run = runTool;
    /// `$XDG_CONFIG_HOME` (else ~/.config).
    std::filesystem::path configHome;
    std::filesystem::path xfceDefaults =
        "/etc/xdg/xfce4/xfconf/xfce-perchannel-xml/xfce4-keyboard-shortcuts.xml";
};
/// The user's configuration folder as the environment says.
std::filesystem::path configHome();
/// Every binding the desktops here show.
std::vector<Binding> read(const Sources& sources);

/// The desktop the session names (`XDG_CURRENT_DESKTOP`'s first entry); empty for none.
std::string currentDesktop();

/// The doctor's judgement on Linux: the rules' refusals (in Linux words), then a warning for a
/// combination a desktop binds (naming it), else one that Linux apps or window managers commonly
/// use (Ctrl+C, Alt+Tab, ...); else ok.
ShortcutCheck check(const Shortcut& shortcut, ShortcutSet::Action action, const ShortcutSet& set,
                    const std::vector<Binding>& bindings);

/// A screen corner a desktop acts on itself, as its settings show it.
struct CornerUse {
    TriggerSettings::Corner corner = TriggerSettings::Corner::topLeft;
    /// "GNOME", "KDE".
    std::string desktop;
    /// What it does there, in a few words.
    std::string what;

    bool operator==(const CornerUse&) const = default;
};

/// `gsettings get org.gnome.desktop.interface enable-hot-corners`: GNOME Shell opens its
/// Activities overview from the top left corner while it is "true".
std::vector<CornerUse> parseGnomeHotCorners(std::string_view text);
/// KWin's `kwinrc`: the `[ElectricBorders]` group's corner entries (`TopLeft=Overview`); "None"
/// and unknown corners are no use.
std::vector<CornerUse> parseKWinCorners(std::string_view text);
/// Every corner the desktops here use, from GNOME's gsettings and `configHome/kwinrc`.
std::vector<CornerUse> readCorners(const Sources& sources);

}  // namespace torva::DesktopShortcuts
