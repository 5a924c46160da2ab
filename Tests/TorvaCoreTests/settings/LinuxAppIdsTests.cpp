// The desktop-file id of an app on Linux: from the name of the systemd unit a desktop starts it
// in, read out of /proc/PID/cgroup; else from a window's properties against the installed
// desktop entries.

#include <TorvaCore/settings/LinuxAppIds.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace torva {
namespace {

using std::nullopt;
using Id = std::optional<std::string>;

TEST(LinuxAppIds, UnitNames) {
    struct Case {
        std::string unit;
        Id id;
    };
    // A first word with no dot is taken as the launcher when more of the id follows, so
    // org.gnome.Evince-extra stays whole. The decoded id is checked too: a '/', a space, a zero
    // byte, a non-ASCII letter or a bare '..' gives nothing. The last two rows fix the length
    // limit: 255 characters pass, 256 do not.
    const Case cases[] = {
        // As the desktops and systemd name them.
        {"app-gnome-org.gnome.Terminal-1234.scope", "org.gnome.Terminal"},  // GNOME Shell
        {"app-org.telegram.desktop@abc.service", "org.telegram.desktop"},   // systemd-run style
        {"app-org.kde.dolphin@0f1e2d3c4b5a69788796a5b4c3d2e1f0.service", "org.kde.dolphin"},  // KIO
        {"app-org.kde.konsole-0f1e2d3c4b5a69788796a5b4c3d2e1f0.scope", "org.kde.konsole"},
        {"app-KDE-org.kde.okular@12345.service", "org.kde.okular"},
        {"app-org.kde.amarok.service", "org.kde.amarok"},
        {"app-flatpak-com.slack.Slack-98765.scope", "com.slack.Slack"},
        {"app-flatpak-org.telegram.desktop@12345.service", "org.telegram.desktop"},
        {"app-firefox-4242.scope", "firefox"},
        // Escapes: a '-' inside an id is written \x2d.
        {"app-gnome-signal\\x2ddesktop-4242.scope", "signal-desktop"},
        {"app-signal\\x2ddesktop@autostart.service", "signal-desktop"},  // XDG autostart
        {"app-gnome-org.gnome.Evolution\\x2dalarm\\x2dnotify-2437.scope",
         "org.gnome.Evolution-alarm-notify"},
        {"app-gnome-teams\\x2Dfor\\x2Dlinux-7.scope", "teams-for-linux"},
        // Where the rules cannot tell a launcher from an id: a plain first word is the launcher.
        {"app-signal-desktop@x.service", "desktop"},
        {"app-gnome-signal-desktop-4242.scope", "signal-desktop"},
        {"app-org.gnome.Evince-extra@x.service", "org.gnome.Evince-extra"},
        // Not an app's unit.
        {"gnome-terminal-server.service", nullopt},
        {"vte-spawn-0a1b2c3d-4e5f-6789-abcd-ef0123456789.scope", nullopt},
        {"session-2.scope", nullopt},
        {"app.slice", nullopt},
        {"app-org.gnome.Terminal.slice", nullopt},
        {"dbus-:1.2-org.kde.kdeconnect@7.service", nullopt},
        {"run-u12.service", nullopt},
        {"app-foo@.service", nullopt},  // a template
        {"app-foo.scope", nullopt},     // a scope always ends in its RANDOM
        {"app-foo-.scope", nullopt},
        {"app-foo-12_3.scope", nullopt},
        {"app-.service", nullopt},
        {"app-.scope", nullopt},
        {"app-", nullopt},
        {"", nullopt},
        // Escapes that are none, or that make no id.
        {"app-foo\\x2-1.scope", nullopt},
        {"app-foo\\xzz-1.scope", nullopt},
        {"app-foo\\n-1.scope", nullopt},
        {"app-foo\\-1.scope", nullopt},
        {"app-gnome-..\\x2fetc\\x2fpasswd-1.scope", nullopt},
        {"app-gnome-\\x2e\\x2e-1.scope", nullopt},
        {"app-gnome-a\\x00b-1.scope", nullopt},
        {"app-gnome-a\\x20b-1.scope", nullopt},
        {"app-gnome-caf\\xc3\\xa9-1.scope", nullopt},
        {"app-gnome-" + std::string(256, 'a') + "-1.scope", nullopt},
        {"app-gnome-" + std::string(255, 'a') + "-1.scope", std::string(255, 'a')},
    };
    for (const auto& c : cases) {
        // Cuts the trace to 80 characters so that the rows with 255 and 256 letters stay readable.
        SCOPED_TRACE(c.unit.substr(0, 80));
        EXPECT_EQ(LinuxAppIds::fromUnitName(c.unit), c.id);
    }
}

TEST(LinuxAppIds, Cgroups) {
    const std::string apps = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
    struct Case {
        const char* name;
        // A std::string because one row holds a zero byte: std::string(1, '\0') adds a real one,
        // where the literal "\0" would add nothing.
        std::string text;
        Id id;
    };
    // The v2 line, 0 with no controllers, settles the answer once its path lies below a user
    // manager: init.scope there gives nothing, even though the v1 line names slack. When its path
    // is just '/', as on a hybrid machine, the name=systemd line is used instead and gives
    // thunderbird.
    const Case cases[] = {
        {"cgroup v2", "0::" + apps + "app-gnome-org.gnome.Terminal-1234.scope\n",
         "org.gnome.Terminal"},
        {"no newline at the end", "0::" + apps + "app-org.telegram.desktop@abc.service",
         "org.telegram.desktop"},
        {"a nested slice", "0::" + apps + "app-gnome.slice/app-gnome-firefox-2222.scope\n",
         "firefox"},
        {"below the unit, a delegated group",
         "0::" + apps + "app-org.kde.dolphin@ab12.service/worker\n", "org.kde.dolphin"},
        {"a ':' in the path", "0::" + apps + "app-gnome-org.example.A:B-1.scope\n",
         "org.example.A:B"},
        {"a terminal's shell", "0::/user.slice/user-1000.slice/session-2.scope\n", nullopt},
        {"a shell in GNOME Terminal",
         "0::" + apps + "app-org.gnome.Terminal.slice/vte-spawn-0a1b2c3d-e4f5.scope\n", nullopt},
        {"the terminal's server",
         "0::" + apps + "app-org.gnome.Terminal.slice/gnome-terminal-server.service\n", nullopt},
        {"an app's name in the session slice",
         "0::/user.slice/user-1000.slice/user@1000.service/session.slice/app-gnome-foo-1.scope\n",
         nullopt},
        {"the user manager itself", "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n",
         nullopt},
        {"a slice not named after its parent", "0::" + apps + "other.slice/app-gnome-foo-1.scope\n",
         nullopt},
        {"a system service", "0::/system.slice/cron.service\n", nullopt},
        {"a group removed", "0::" + apps + "app-gnome-org.gnome.Terminal-1234.scope (deleted)\n",
         nullopt},
        {"cgroup v1 (or hybrid), the systemd hierarchy",
         "12:pids:/user.slice/user-1000.slice\n1:name=systemd:" + apps +
             "app-gnome-thunderbird-777.scope\n0::/\n",
         "thunderbird"},
        {"v1 with another controller named too",
         "1:cpu,name=systemd:" + apps + "app-gnome-thunderbird-777.scope\n", "thunderbird"},
        {"v2 decides before v1",
         "1:name=systemd:" + apps + "app-gnome-slack-1.scope\n0::" + apps +
             "app-gnome-discord-2.scope\n",
         "discord"},
        {"v2 below a user manager decides, also for nothing",
         "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n1:name=systemd:" + apps +
             "app-gnome-slack-1.scope\n",
         nullopt},
        {"the first v2 line",
         "0::" + apps + "app-gnome-slack-1.scope\n0::" + apps + "app-gnome-discord-2.scope\n",
         "slack"},
        {"a legacy machine's lines",
         "9:name=systemd:/\n4:memory:/process_api/1823\n1:cpu:/\n0::/\n", nullopt},
        // Paths the kernel writes for a process beyond the reader's cgroup namespace, and junk.
        {"beyond the namespace",
         "0::/../../user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-gnome-firefox-1.scope\n",
         nullopt},
        {"an empty component",
         "0::/user.slice//user@1000.service/app.slice/app-gnome-firefox-1.scope\n", nullopt},
        {"a '.' component", "0::/user.slice/./user@1000.service/app.slice/app-gnome-x-1.scope\n",
         nullopt},
        {"a relative path", "0::user@1000.service/app.slice/app-gnome-x-1.scope\n", nullopt},
        {"no uid", "0::/user@.service/app.slice/app-gnome-x-1.scope\n", nullopt},
        {"not a uid", "0::/user@me.service/app.slice/app-gnome-x-1.scope\n", nullopt},
        {"nothing below app.slice", "0::/user@1000.service/app.slice\n", nullopt},
        {"empty", "", nullopt},
        {"blank lines", "\n\n\n", nullopt},
        {"no colons", "0\n", nullopt},
        {"one colon", "0:/user@1000.service/app.slice/app-gnome-x-1.scope\n", nullopt},
        {"colons only", ":::\n", nullopt},
        {"a zero byte", "0::" + apps + "app-gnome-x" + std::string(1, '\0') + "y-1.scope\n",
         nullopt},
        {"a 1 MB line", std::string(1 << 20, 'a'), nullopt},
        {"a 1 MB component", "0::" + apps + std::string(1 << 20, 'x') + "\n", nullopt},
        {"a 1 MB app unit", "0::" + apps + "app-gnome-" + std::string(1 << 20, 'x') + "-1.scope\n",
         nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinuxAppIds::fromCgroup(c.text), c.id);
    }
}

// The '/' in a path turn into '-', and only the last .desktop is removed, so
// org.telegram.desktop.desktop keeps the .desktop that belongs to the id.
TEST(LinuxAppIds, DesktopFileIds) {
    struct Case {
        const char* path;
        Id id;
    };
    // A component that is empty or starts with a dot gives no id, which also rules out absolute
    // paths and '..'. A space, a backslash or a leading '-' is refused as well.
    const Case cases[] = {
        {"firefox.desktop", "firefox"},
        {"org.telegram.desktop.desktop", "org.telegram.desktop"},
        {"kde4/konsole.desktop", "kde4-konsole"},
        {"a/b/c.desktop", "a-b-c"},
        {"notes.txt", nullopt},
        {"firefox.desktop~", nullopt},
        {".desktop", nullopt},
        {".hidden.desktop", nullopt},
        {".hidden/x.desktop", nullopt},
        {"kde4/.desktop", nullopt},
        {"a//b.desktop", nullopt},
        {"/abs.desktop", nullopt},
        {"../x.desktop", nullopt},
        {"with space.desktop", nullopt},
        {"-dash.desktop", nullopt},
        {"back\\slash.desktop", nullopt},
        {"", nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LinuxAppIds::desktopFileId(c.path), c.id);
    }
}

// Only the [Desktop Entry] group counts; the "other groups" row puts a StartupWMClass both before
// and after it, and neither is taken. Within the group a later value replaces an earlier one, and
// a key with a locale such as [de] is a different key.
TEST(LinuxAppIds, EntryKeys) {
    using Keys = LinuxAppIds::EntryKeys;
    struct Case {
        const char* name;
        std::string text;
        // In order: whether Type is Application, whether the entry is hidden, and StartupWMClass,
        // empty when absent. They are read independently, so a text without a Type still gives its
        // class x.
        Keys keys;
    };
    const Case cases[] = {
        {"an app",
         "[Desktop Entry]\nType=Application\nName=Signal\nExec=signal-desktop %U\n"
         "StartupWMClass=signal\n",
         {true, false, "signal"}},
        {"spaces around '='",
         "[Desktop Entry]\nType = Application\nStartupWMClass = Foo Bar \n",
         {true, false, "Foo Bar"}},
        {"escapes",
         "[Desktop Entry]\nType=Application\nStartupWMClass=Foo\\sBar\\\\\\q\n",
         {true, false, "Foo Bar\\\\q"}},
        {"CRLF lines",
         "[Desktop Entry]\r\nType=Application\r\nStartupWMClass=crlf\r\n",
         {true, false, "crlf"}},
        {"comments and blank lines first",
         "# made by hand\n\n  [Desktop Entry]  \nType=Application\n",
         {true, false, ""}},
        {"a commented key",
         "[Desktop Entry]\nType=Application\n#StartupWMClass=No\n",
         {true, false, ""}},
        {"the last value",
         "[Desktop Entry]\nStartupWMClass=one\nType=Application\nStartupWMClass=two",
         {true, false, "two"}},
        {"a localised key",
         "[Desktop Entry]\nType=Application\nStartupWMClass[de]=Nein\n",
         {true, false, ""}},
        {"other groups",
         "StartupWMClass=before\n[Desktop Entry]\nType=Application\n"
         "[Desktop Action New]\nType=Link\nStartupWMClass=action\nHidden=true\n",
         {true, false, ""}},
        {"hidden", "[Desktop Entry]\nType=Application\nHidden=true\n", {true, true, ""}},
        {"hidden as 1", "[Desktop Entry]\nType=Application\nHidden=1\n", {true, true, ""}},
        {"Hidden=True is no Boolean",
         "[Desktop Entry]\nType=Application\nHidden=True\n",
         {true, false, ""}},
        {"hidden=false", "[Desktop Entry]\nType=Application\nHidden=false\n", {true, false, ""}},
        {"a link", "[Desktop Entry]\nType=Link\nURL=https://example.org\n", {false, false, ""}},
        {"no type", "[Desktop Entry]\nName=X\nStartupWMClass=x\n", {false, false, "x"}},
        {"no group", "Type=Application\n", {false, false, ""}},
        {"another group only", "[KDE Desktop Entry]\nType=Application\n", {false, false, ""}},
        {"a header without its ']'", "[Desktop Entry\nType=Application\n", {false, false, ""}},
        {"junk",
         "\x7f"
         "ELF" +
             std::string(2, '\0') + "\x01[Desktop Entry]=\n=\n==Type\n",
         {false, false, ""}},
        {"empty", "", {false, false, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinuxAppIds::readEntryKeys(c.text), c.keys);
    }
}

TEST(LinuxAppIds, WindowPropertiesAgainstEntries) {
    // Rows depend on how these entries overlap: two classes differ only in the case of signal, two
    // entries share the class slack, and two ids end in Notes. slack-beta stands before slack so
    // that simply taking the first match would fail. A new entry here can make an existing row
    // ambiguous.
    const std::vector<LinuxAppIds::DesktopEntry> entries{
        {"org.gnome.Evolution", ""},
        {"signal-desktop", "Signal"},
        {"org.signal.Signal", "signal"},
        {"org.chromium.Chromium", "chromium-browser"},
        {"org.chromium.Chromium.flextop.chrome-abc-Default", "crx_abc"},
        {"firefox", ""},
        {"org.telegram.desktop", "TelegramDesktop"},
        {"slack-beta", "slack"},
        {"slack", "slack"},
        {"fedora-eclipse", ""},
        {"org.gnome.Notes", ""},
        {"com.example.Notes", ""},
    };
    struct Case {
        const char* name;
        std::string instance;
        std::string windowClass;
        std::string gtkId;
        Id id;
    };
    // With instance signal and class Signal, both values match an entry exactly; the instance goes
    // first, so the result is org.signal.Signal and not signal-desktop. The class slack fits two
    // entries, and the one whose id equals it is chosen. Where nothing separates the candidates,
    // as for notes, there is no id. Empty properties must not match the entries whose
    // StartupWMClass is empty.
    const Case cases[] = {
        {"the application id names the entry", "evolution", "Evolution", "org.gnome.Evolution",
         "org.gnome.Evolution"},
        {"the application id before StartupWMClass", "signal", "Signal", "org.gnome.Evolution",
         "org.gnome.Evolution"},
        {"an application id no entry has", "Navigator", "firefox", "org.example.Gone", "firefox"},
        {"StartupWMClass: the instance first (a Chromium web app)", "crx_abc", "Chromium-browser",
         "", "org.chromium.Chromium.flextop.chrome-abc-Default"},
        {"StartupWMClass: the browser itself", "chromium-browser", "Chromium-browser", "",
         "org.chromium.Chromium"},
        {"StartupWMClass: exact case", "signal", "Signal", "", "org.signal.Signal"},
        {"StartupWMClass: the class", "telegram-desktop", "TelegramDesktop", "",
         "org.telegram.desktop"},
        {"StartupWMClass of several: the entry of that id", "slack", "Slack", "", "slack"},
        {"the id: the class", "Navigator", "firefox", "", "firefox"},
        {"the id without regard to case", "", "Org.gnome.Evolution", "", "org.gnome.Evolution"},
        {"spaces read as '-'", "", "Fedora Eclipse", "", "fedora-eclipse"},
        {"the last component of a reverse-DNS id", "evolution", "Evolution", "",
         "org.gnome.Evolution"},
        {"a last component two entries have", "notes", "Notes", "", nullopt},
        {"no entry", "xterm", "XTerm", "", nullopt},
        {"no properties, whatever entries lack StartupWMClass", "", "", "", nullopt},
        {"a megabyte of class", std::string(1 << 20, 'A'), std::string(1 << 20, 'A'),
         std::string(1 << 20, 'A'), nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinuxAppIds::fromDesktopEntries(c.instance, c.windowClass, c.gtkId, entries),
                  c.id);
    }
    // Without entries a window class is not taken as an id by itself, although firefox resolves
    // against the list above.
    EXPECT_EQ(LinuxAppIds::fromDesktopEntries("firefox", "firefox", "", {}), nullopt);
}

// The user's folder comes first, then the data folders in the order given, each with applications
// added. The user's folder is the data home if that is absolute, else .local/share below an
// absolute home, else it is left out.
TEST(LinuxAppIds, ApplicationFolders) {
    using Folders = std::vector<std::filesystem::path>;
    struct Case {
        const char* name;
        // nullopt stands for a variable that is not set, as distinct from an empty one. The views
        // point at string literals, which outlive the test; a temporary std::string in a row would
        // leave them dangling.
        std::optional<std::string_view> dataHome, home, dataDirs;
        Folders folders;
    };
    // The default system folders stand in only when dataDirs is unset or empty. The value a:b is
    // neither, so it adds no folder, though both its entries are dropped as relative. The value
    // rel::/a: splits into rel, an empty entry, /a and another empty entry, and only /a is left.
    // Duplicates are found despite extra slashes: /usr/share/ and /usr//share both match the data
    // home /usr/share, which keeps its first place.
    const Case cases[] = {
        {"the defaults",
         nullopt,
         "/home/u",
         nullopt,
         {"/home/u/.local/share/applications", "/usr/local/share/applications",
          "/usr/share/applications"}},
        {"the variables",
         "/data",
         "/home/u",
         "/a:/b/",
         {"/data/applications", "/a/applications", "/b/applications"}},
        {"a relative data home is none",
         "data",
         "/home/u",
         "/a",
         {"/home/u/.local/share/applications", "/a/applications"}},
        {"no home", nullopt, nullopt, "/a", {"/a/applications"}},
        {"a relative home", nullopt, "home", "/a", {"/a/applications"}},
        {"empty data folders: the defaults",
         "/data",
         nullopt,
         "",
         {"/data/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {"relative and empty entries skipped",
         "/data",
         nullopt,
         "rel::/a:",
         {"/data/applications", "/a/applications"}},
        {"only relative entries", "/data", nullopt, "a:b", {"/data/applications"}},
        {"each folder once",
         "/usr/share",
         nullopt,
         "/usr/share/:/usr/local/share:/usr//share",
         {"/usr/share/applications", "/usr/local/share/applications"}},
        {"Flatpak's exports, in their place",
         nullopt,
         "/home/u",
         "/home/u/.local/share/flatpak/exports/share:/var/lib/flatpak/exports/share:/usr/share",
         {"/home/u/.local/share/applications",
          "/home/u/.local/share/flatpak/exports/share/applications",
          "/var/lib/flatpak/exports/share/applications", "/usr/share/applications"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole vectors checks order and number too, so a changed precedence or a
        // repeated folder fails the row.
        EXPECT_EQ(LinuxAppIds::applicationFolders(c.dataHome, c.home, c.dataDirs), c.folders);
    }
}

}  // namespace
}  // namespace torva
