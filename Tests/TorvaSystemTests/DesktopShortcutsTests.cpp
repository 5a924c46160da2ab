// The combinations Linux desktops bind, read from their own settings' text, and the doctor's
// judgement on Linux.

#include <TorvaSystem/DesktopShortcuts.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include "TempFolder.hpp"

namespace torva::test {
namespace {

using namespace DesktopShortcuts;
using Modifiers = Shortcut::Modifiers;

// Both notations give the same pair of modifiers and key. The key keeps the case it was written
// in, so "<Super>l" gives "l" and "Meta+L" gives "L".
TEST(DesktopShortcutsTest, CombinationsInGtkAndKdeForms) {
    const Modifiers superAlt{Modifiers::command, Modifiers::option};
    const Modifiers ctrlAlt{Modifiers::control, Modifiers::option};
    struct Case {
        const char* text;
        std::optional<std::pair<Modifiers, std::string>> parsed;
    };
    // In "Ctrl++" the first plus separates and the second is the key. An unknown modifier rejects
    // the whole text: dropping it would turn "<Hyper>l" into a plain l, a binding the desktop does
    // not have. Modifiers without a key and two combinations in one text are rejected too.
    const Case cases[] = {
        {"<Super>l", std::pair{Modifiers::command, std::string{"l"}}},
        {"<Primary><Alt>Delete", std::pair{ctrlAlt, std::string{"Delete"}}},
        {"<Mod4><Mod1>l", std::pair{superAlt, std::string{"l"}}},
        {"Meta+L", std::pair{Modifiers::command, std::string{"L"}}},
        {"Ctrl+Alt+L", std::pair{ctrlAlt, std::string{"L"}}},
        {"Ctrl++", std::pair{Modifiers::control, std::string{"+"}}},
        {"F12", std::pair{Modifiers{}, std::string{"F12"}}},
        {"<Hyper>l", std::nullopt},
        {"<Super", std::nullopt},
        {"<Super>", std::nullopt},
        {"Wobble+L", std::nullopt},
        {"", std::nullopt},
        {"<Super>l <Alt>x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseCombination(c.text), c.parsed);
    }
}

TEST(DesktopShortcutsTest, EachDesktopsSettingsGiveTheirBindings) {
    // gsettings list-recursively, as GNOME 45 prints it.
    const auto gnome = parseGSettings(
        "org.gnome.settings-daemon.plugins.media-keys screensaver ['<Super>l']\n"
        "org.gnome.settings-daemon.plugins.media-keys logout ['<Control><Alt>Delete', 'x']\n"
        "org.gnome.settings-daemon.plugins.media-keys volume-up @as []\n"
        "org.gnome.settings-daemon.plugins.media-keys terminal '<Primary><Alt>t'\n"
        "broken\n",
        "GNOME");
    const Modifiers ctrlAlt{Modifiers::control, Modifiers::option};
    // An action with two combinations gives two bindings, in the order of the text. The empty list
    // "@as []" and the line "broken" give none and do not stop the lines after them.
    EXPECT_EQ(gnome, (std::vector<Binding>{{"GNOME", "screensaver", Modifiers::command, "l"},
                                           {"GNOME", "logout", ctrlAlt, "Delete"},
                                           {"GNOME", "logout", Modifiers{}, "x"},
                                           {"GNOME", "terminal", ctrlAlt, "t"}}));

    // Only the lines under "custom" count, so the <Super>p of "default" is missing from the
    // result. The binding is named after the command or action in the second column.
    const auto xfce = parseXfconf(
        "/commands/custom/<Primary><Alt>l            xflock4\n"
        "/commands/default/<Super>p                  xfce4-display-settings\n"
        "/xfwm4/custom/<Alt>Tab                      cycle_windows_key\n");
    EXPECT_EQ(xfce,
              (std::vector<Binding>{{"Xfce", "xflock4", ctrlAlt, "l"},
                                    {"Xfce", "cycle_windows_key", Modifiers::option, "Tab"}}));

    // The same settings as a file, where the angle brackets are written as XML entities and must
    // be decoded before the combination is parsed. Here too "default" is left out.
    const auto xml = parseXfceXml(R"(<channel name="xfce4-keyboard-shortcuts" version="1.0">
  <property name="commands" type="empty">
    <property name="default" type="empty">
      <property name="&lt;Super&gt;p" type="string" value="xfce4-display-settings"/>
    </property>
    <property name="custom" type="empty">
      <property name="&lt;Primary&gt;&lt;Alt&gt;l" type="string" value="xflock4"/>
    </property>
  </property>
</channel>)");
    EXPECT_EQ(xml, (std::vector<Binding>{{"Xfce", "xflock4", ctrlAlt, "l"}}));

    // A value has three fields separated by commas, and only the first holds the combinations in
    // force. "Log Out" has none there, so its Ctrl+Alt+Del in the second field gives no binding.
    // The line starting with # is skipped.
    const auto kde = parseKdeShortcuts(
        "[ksmserver]\n"
        "Lock Session=Meta+L\tScreensaver,Meta+L\tScreensaver,Lock Session\n"
        "Log Out=none,Ctrl+Alt+Del,Log Out\n"
        "# Comment=Meta+X,none,x\n");
    // Several combinations are separated by a tab; "Screensaver" is a media key's name.
    EXPECT_EQ(kde, (std::vector<Binding>{
                       {"KDE", "ksmserver: Lock Session", Modifiers::command, "L"},
                       {"KDE", "ksmserver: Lock Session", Modifiers{}, "Screensaver"}}));
}

TEST(DesktopShortcutsTest, TheDoctorWarnsOfWhatLinuxDesktopsAndAppsUse) {
    // A set where no other action holds anything.
    ShortcutSet set;
    // Several rows check the lockMac combination for another action. If the set still held it, the
    // answer would be a refusal for the conflict, and the warnings would never be reached.
    set.lockMac = std::nullopt;
    set.lockApp = std::nullopt;
    const std::vector<Binding> gnome{{"GNOME", "screensaver", Modifiers::command, "l"}};
    struct Case {
        const char* name;
        Shortcut shortcut;
        std::vector<Binding> bindings;
        ShortcutCheck expected;
    };
    // The first two rows check the same combination. With a binding found on this desktop the
    // warning names its action, and without one the general warning for Super+L applies. "A free
    // one" adds Alt, so the binding on Super+L alone does not match.
    const Case cases[] = {
        {"GNOME's own lock", Shortcut::lockMac, gnome,
         ShortcutCheck::warning("GNOME uses this (screensaver).")},
        {"Super+L elsewhere",
         Shortcut::lockMac,
         {},
         ShortcutCheck::warning(
             "GNOME and others use this to lock the screen with their own locker.")},
        {"a free one", Shortcut{37, "L", Modifiers{Modifiers::command, Modifiers::option}}, gnome,
         ShortcutCheck::ok()},
        {"Ctrl+L",
         Shortcut{37, "L", Modifiers::control},
         {},
         ShortcutCheck::warning("Browsers and file managers use this for the address bar.")},
        {"Shift alone",
         Shortcut{11, "B", Modifiers::shift},
         {},
         ShortcutCheck::refused(
             "Add Super, Ctrl or Alt, so the shortcut never takes a key from your typing.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.shortcut, ShortcutSet::Action::lockApp, set, c.bindings), c.expected);
    }
    // Another action's shortcut is still refused, in the rules' words.
    EXPECT_EQ(check(Shortcut::lockMac, ShortcutSet::Action::quickBlur, ShortcutSet{}, {}).kind(),
              ShortcutCheck::Kind::refused);
}

TEST(DesktopShortcutsTest, TheReaderAsksEachDesktopsToolsAndFiles) {
    TempFolder folder;
    // Stands in for KDE's settings file, in the folder that the reader is given below. The Xfce
    // file named there does not exist and must simply give no bindings.
    std::ofstream{folder / "kglobalshortcutsrc"} << "[kwin]\nWindow Close=Alt+F4,Alt+F4,Close\n";
    std::vector<std::vector<std::string>> asked;
    const auto bindings =
        read({[&](const std::vector<std::string>& argv) {
                  // Takes the place of running real tools and notes every command asked for.
                  // Checking the tool's name first keeps argv[2] from being read on a shorter
                  // command.
                  asked.push_back(argv);
                  return argv[0] == "gsettings" && argv[2].ends_with("media-keys")
                             ? std::optional<std::string>{"s screensaver ['<Super>l']\n"}
                             : std::nullopt;
              },
              folder.path(), folder / "no-xfce.xml"});
    // One binding comes from the GNOME answer and one from KDE's file. The second GNOME schema and
    // Xfce's tool give no output, which must not end the reading.
    EXPECT_EQ(bindings.size(), 2U);
    EXPECT_EQ(asked.size(), 3U) << "two GNOME schemas and Xfce's settings";
    EXPECT_EQ(bindings.back().desktop, "KDE");
    // A tool that does not exist or fails is no output.
    EXPECT_EQ(runTool({"/nonexistent/tool"}), std::nullopt);
    // The program runs but exits with a failure, and that counts as no output, the same as a
    // missing program.
    EXPECT_EQ(runTool({"/bin/false"}), std::nullopt);
    // The argument reaches the program with its angle brackets intact, and the final newline stays
    // in the output, so the parsers have to cope with it.
    EXPECT_EQ(runTool({"/bin/echo", "<Super>l"}), "<Super>l\n");
}

TEST(DesktopShortcutsTest, TheCornersDesktopsUseThemselves) {
    using Corner = TriggerSettings::Corner;
    struct Case {
        const char* name;
        std::string gsettings;
        std::string kwinrc;
        std::vector<Corner> used;
    };
    // Only the [ElectricBorders] section counts, so TopLeft under [Windows] and [Other] is
    // ignored. "None" and an empty value leave a corner free, and "Middle" is no corner. In "both"
    // each desktop claims the top left, and the corner is listed twice, once for each.
    const Case cases[] = {
        {"GNOME's hot corner on", "true\n", "", {Corner::topLeft}},
        {"GNOME's hot corner off", "false\n", "", {}},
        {"no GNOME", "", "", {}},
        {"KWin's corners",
         "",
         "[Windows]\nTopLeft=Overview\n[ElectricBorders]\r\nTopRight=Overview\r\n"
         "BottomLeft=None\nBottomRight=ShowDesktop\nMiddle=Lock\n[Other]\nTopLeft=Grid\n",
         {Corner::topRight, Corner::bottomRight}},
        {"both",
         "  true",
         "[ElectricBorders]\nTopLeft=Overview",
         {Corner::topLeft, Corner::topLeft}},
        {"a value with no key, a line with no value",
         "",
         "[ElectricBorders]\n=Overview\nTopLeft=\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so a kwinrc written by an earlier row cannot leak into the next.
        TempFolder folder;
        // Without text no file is written, so these rows also cover a KWin settings file that does
        // not exist.
        if (!c.kwinrc.empty()) {
            std::ofstream{folder / "kwinrc"} << c.kwinrc;
        }
        // An empty text in the row plays a gsettings that is missing or fails, which is no output
        // and not an empty answer.
        const auto uses = readCorners({[&](const std::vector<std::string>& argv) {
                                           return argv[0] == "gsettings" && !c.gsettings.empty()
                                                      ? std::optional<std::string>{c.gsettings}
                                                      : std::nullopt;
                                       },
                                       folder.path()});
        std::vector<Corner> corners;
        for (const auto& use : uses) {
            corners.push_back(use.corner);
            // Each use must also carry some text on what the corner does. The wording is left
            // open, so only emptiness fails.
            EXPECT_FALSE(use.what.empty());
        }
        EXPECT_EQ(corners, c.used);
    }
}

}  // namespace
}  // namespace torva::test
