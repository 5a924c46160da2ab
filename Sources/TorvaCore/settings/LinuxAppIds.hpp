#pragma once
// Which app a process or window belongs to on Linux, as a desktop-file id: the name of the app's
// desktop entry ("org.telegram.desktop", "signal-desktop"), the identifier the private-app list
// holds on Linux. Only the rules live here, as pure functions of the texts; TorvaSystem's AppIds
// reads the files and applies them.
//
// Two sources, in the order of trust:
//
// 1. The process's systemd unit (`fromCgroup`, the text of /proc/PID/cgroup). Desktops start
//    each app in a unit of its own in the user's `app.slice`, named after the app's id
//    (systemd's "Desktop Environment Integration": `app[-<launcher>]-<ApplicationID>[@<RANDOM>]
//    .service` or `app[-<launcher>]-<ApplicationID>-<RANDOM>.scope`; GNOME Shell's
//    `app-gnome-org.gnome.Evince-4242.scope`, KDE's `app-org.kde.dolphin@0a1b….service`,
//    Flatpak's `app-flatpak-org.telegram.desktop-4242.scope`, systemd's autostart
//    `app-signal\x2ddesktop@autostart.service`). The unit is the service manager's record of the
//    process; what named it is whoever asked the manager to start it, which for the user's own
//    manager is any process of the user, as anything else in the session is.
// 2. The window's own properties (`fromDesktopEntries`): `_GTK_APPLICATION_ID` and `WM_CLASS`,
//    matched against the installed desktop entries. Any client can set these to anything, so
//    they only speak when the unit says nothing.
//
// A process that an app starts without a launcher (a browser opened from a link in a mail app)
// stays in the app's unit and is named after that app: the unit cannot tell them apart.
//
// Every input may be any bytes of any length; nothing here throws, and an id given out always
// satisfies `isDesktopId` (so it never names a path: no '/', never "." or "..").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torva::LinuxAppIds {

/// Whether `text` is a desktop-file id as the system keeps one: 1 to 255 bytes of printable
/// ASCII other than '/' and '\', starting with a letter or digit.
bool isDesktopId(std::string_view text);

/// The app id an app unit's name gives, or nothing for a unit that is not an app's.
///
/// - Only `app-….service` and `app-….scope` units are apps'; a scope's name must end in
///   `-<RANDOM>` (letters and digits), a service's may end in `@<instance>` (not empty).
/// - `\xNN` escapes are undone (launchers write a '-' inside an id as `\x2d`); any other '\' makes
///   the name no app's.
/// - The launcher: the text up to the first raw '-' is a launcher ("gnome", "flatpak", "KDE") when
///   it is letters and digits only and more follows. An id with a raw '-' from a launcher that
///   did not escape it is therefore cut there: `app-signal-desktop@x.service` gives "desktop",
///   as the rules read it; a first part with a dot or an escape is never a launcher
///   (`app-org.gnome.Evince-2.scope` gives "org.gnome.Evince").
std::optional<std::string> fromUnitName(std::string_view unit);

/// The app id of the process whose /proc/PID/cgroup reads `text`: the unit under the user's
/// service manager (`…/user@UID.service/app.slice/[app-….slice/…]UNIT[/…]`, the first component
/// below the slices, as systemd finds a process's user unit) given to `fromUnitName`. The cgroup
/// v2 line (`0::PATH`) decides when its path runs through a user manager; else the v1
/// `name=systemd` line. Nothing for a process outside `app.slice` (a terminal's shell in
/// `session-2.scope`, a unit in `session.slice`), a unit that is not an app's
/// (`gnome-terminal-server.service`, `vte-spawn-….scope`), a path with "." or ".." or empty
/// components (a process beyond the reader's cgroup namespace), or no such line.
std::optional<std::string> fromCgroup(std::string_view text);

/// One installed desktop entry: its desktop-file id and its `StartupWMClass` (empty for none).
struct DesktopEntry {
    std::string id;
    std::string startupWMClass;

    bool operator==(const DesktopEntry&) const = default;
};

/// The desktop-file id of the file at `relativePath` (with '/' between folders) under an
/// `applications` folder: the path with each '/' turned into '-' and ".desktop" dropped
/// ("kde4/konsole.desktop" gives "kde4-konsole"); nothing for a name without ".desktop", an
/// empty or hidden ('.'-led) component, or an id `isDesktopId` refuses.
std::optional<std::string> desktopFileId(std::string_view relativePath);

/// What the `[Desktop Entry]` group of a desktop entry file says that naming an app needs.
struct EntryKeys {
    /// `Type=Application`.
    bool application = false;
    /// `Hidden=true` (or 1): the entry is deleted, and with it the id from every folder after.
    bool hidden = false;
    /// `StartupWMClass`, its escapes (`\s`, `\n`, `\t`, `\r`, `\\`) undone; empty for none.
    std::string startupWMClass;

    bool operator==(const EntryKeys&) const = default;
};

/// The keys of a desktop entry file's text, read as the desktop entry format reads them: lines
/// of `Key=Value` (spaces around '=' ignored) under `[Desktop Entry]`, '#' lines and other
/// groups skipped, a key given twice taking its last value, localised keys (`Key[de]`) ignored.
/// Any text reads as something (a file of junk as no application).
EntryKeys readEntryKeys(std::string_view text);

/// The app a window belongs to by its properties and the installed `entries` (in the order the
/// folders give them, earlier first): the first rule below that names an entry. An empty
/// argument is an absent property.
///
/// 1. `_GTK_APPLICATION_ID` equal to an entry's id (GApplication ids are the desktop-file id).
/// 2. An entry's `StartupWMClass` equal to the WM_CLASS instance, then to the class (exact; of
///    several, the one whose id equals it, else the first): what the entry itself claims.
/// 3. An entry's id equal to the instance, then the class.
/// 4. The same without regard to ASCII case, spaces in the property read as '-' ("Fedora
///    Eclipse"); of several, the first.
/// 5. A reverse-DNS id whose last component is the instance, then the class, without regard to
///    case (class "Evolution" for `org.gnome.Evolution`), when exactly one entry has it.
///
/// GNOME Shell's window tracker tries rules 2 to 4 before the application id; this puts the
/// application id first because it names the entry outright, where WM_CLASS only hints (both are
/// the client's to write). Rule 5 is ours: a Flatpak's entry is named in reverse DNS while its
/// window's class is the program's name, and without a unit to say so nothing else would find it.
std::optional<std::string> fromDesktopEntries(std::string_view wmClassInstance,
                                              std::string_view wmClassClass,
                                              std::string_view gtkApplicationId,
                                              const std::vector<DesktopEntry>& entries);

/// The `applications` folders desktop entries are read from, in order of precedence: under
/// `$XDG_DATA_HOME` (when absolute; else `HOME/.local/share`, and none without a home), then
/// under each absolute entry of `$XDG_DATA_DIRS` (unset or empty: "/usr/local/share:/usr/share";
/// relative entries ignored), each folder once, at its first place.
std::vector<std::filesystem::path> applicationFolders(std::optional<std::string_view> xdgDataHome,
                                                      std::optional<std::string_view> home,
                                                      std::optional<std::string_view> xdgDataDirs);

}  // namespace torva::LinuxAppIds
