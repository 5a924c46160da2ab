/*
 * Gathers the key combinations and screen corners that Linux desktops claim, and judges a shortcut
 * against the combinations. `read` runs the desktops' tools or opens their files and hands the
 * text to one parser per format; those parsers pass each combination through `add` and
 * `parseCombination`, so text that is no combination drops out there. The caller gives the
 * resulting list to `check`, which also consults the shared shortcut rules and a fixed table of
 * common combinations. `readCorners` works the same way for corners, with parsers of its own.
 * Nothing is kept between calls.
 */
#include <TorvaSystem/DesktopShortcuts.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <TorvaSystem/linux/LinuxSpawn.hpp>

namespace torva::DesktopShortcuts {

namespace {

using Modifiers = Shortcut::Modifiers;

// The cast to unsigned char is needed because `std::tolower` is undefined for negative values,
// which a plain char can hold.
std::string lower(std::string_view text) {
    std::string out{text};
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// An unknown name gives nothing rather than no modifier, so `parseCombination` drops the whole
// text: "<Hyper>l" must not turn into a plain "l".
std::optional<Modifiers> modifierNamed(std::string_view name) {
    const std::string n = lower(name);
    if (n == "super" || n == "meta" || n == "mod4") {
        return Modifiers::command;
    }
    if (n == "alt" || n == "mod1") {
        return Modifiers::option;
    }
    if (n == "control" || n == "ctrl" || n == "primary") {
        return Modifiers::control;
    }
    if (n == "shift") {
        return Modifiers::shift;
    }
    return std::nullopt;
}

// A single pass, so text that was escaped twice is undone once: "&amp;lt;" becomes "&lt;", not
// "<". Any other entity, numeric ones included, is copied as it stands.
std::string unescapeXml(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        static constexpr std::array<std::pair<std::string_view, char>, 5> entities{{
            {"&lt;", '<'},
            {"&gt;", '>'},
            {"&amp;", '&'},
            {"&quot;", '"'},
            {"&apos;", '\''},
        }};
        bool replaced = false;
        for (const auto& [entity, c] : entities) {
            if (text.substr(i, entity.size()) == entity) {
                out += c;
                // One less than the entity's length, because the loop adds the last step: "&lt;"
                // at 0 moves i to 3, then to 4.
                i += entity.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text[i];
        }
    }
    return out;
}

/// The value of `name="…"` in an XML tag; nothing without it.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
    // The leading space keeps a name from matching the end of a longer one, as "name" would inside
    // "filename". Only values in double quotes are found.
    const std::string key = std::string{" "} + std::string{name} + "=\"";
    const auto at = tag.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto start = at + key.size();
    const auto end = tag.find('"', start);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    // Unescaped after the cut, so an "&quot;" inside the value does not end it early.
    return unescapeXml(tag.substr(start, end - start));
}

// The gate for the binding parsers: a combination that cannot be read is dropped without a word,
// and the rest of the text still counts.
void add(std::vector<Binding>& out, const std::string& desktop, const std::string& what,
         std::string_view combination) {
    if (const auto parsed = parseCombination(combination)) {
        out.push_back({desktop, what, parsed->first, parsed->second});
    }
}

struct Common {
    Modifiers modifiers;
    std::string_view key;
    std::string_view message;
};

// Combinations Linux apps and window managers commonly use.
const std::array<Common, 21> common{{
    {Modifiers::control, "l", "Browsers and file managers use this for the address bar."},
    {Modifiers::control, "c", "Every app uses this to copy."},
    {Modifiers::control, "v", "Every app uses this to paste."},
    {Modifiers::control, "x", "Every app uses this to cut."},
    {Modifiers::control, "z", "Every app uses this to undo."},
    {Modifiers::control, "a", "Every app uses this to select all."},
    {Modifiers::control, "s", "Every app uses this to save."},
    {Modifiers::control, "p", "Every app uses this to print."},
    {Modifiers::control, "n", "Every app uses this for a new window."},
    {Modifiers::control, "t", "Many apps use this for a new tab."},
    {Modifiers::control, "o", "Every app uses this to open a file."},
    {Modifiers::control, "f", "Every app uses this to find."},
    {Modifiers::control, "w", "Every app uses this to close a window or tab."},
    {Modifiers::control, "q", "Every app uses this to quit."},
    {Modifiers::control, "b", "Many apps use this for bold."},
    {Modifiers::option, "tab", "Window managers use this to switch windows."},
    {Modifiers::option, "f4", "Window managers use this to close a window."},
    {Modifiers{Modifiers::control, Modifiers::option}, "delete",
     "Desktops use this to log out or restart."},
    {Modifiers{Modifiers::control, Modifiers::option}, "t",
     "Many desktops use this to open a terminal."},
    {Modifiers{Modifiers::control, Modifiers::option}, "l",
     "Xfce, KDE and others use this to lock the screen with their own locker."},
    {Modifiers::command, "l",
     "GNOME and others use this to lock the screen with their own locker."},
}};

// Stands in for the rules' own words in `check` when a refused shortcut has none of the three
// modifiers; Shift alone does not count as one.
constexpr std::string_view linuxNeedsModifier =
    "Add Super, Ctrl or Alt, so the shortcut never takes a key from your typing.";

}  // namespace

// The first character picks the form. "<Primary><Alt>Delete" gives control and option with the key
// "Delete"; the key keeps its case, which `sameCombination` ignores. A key without modifiers, such
// as "Print", is accepted too.
std::optional<std::pair<Modifiers, std::string>> parseCombination(std::string_view text) {
    Modifiers modifiers;
    std::string_view rest = text;
    if (rest.starts_with('<')) {
        // GTK: <Mod>...<Mod>key
        while (rest.starts_with('<')) {
            const auto close = rest.find('>');
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            const auto modifier = modifierNamed(rest.substr(1, close - 1));
            if (!modifier) {
                return std::nullopt;
            }
            modifiers = modifiers.unionWith(*modifier);
            rest.remove_prefix(close + 1);
        }
    } else {
        // KDE: Mod+...+Key (a key of its own may be "+": "Ctrl++").
        for (;;) {
            const auto plus = rest.find('+');
            // A plus at the very end is the key, not a separator. "Ctrl++" first yields control
            // and leaves "+", whose only plus is its last character, so the loop stops with "+" as
            // the key.
            if (plus == std::string_view::npos || plus + 1 == rest.size()) {
                break;
            }
            const auto modifier = modifierNamed(rest.substr(0, plus));
            if (!modifier) {
                return std::nullopt;
            }
            modifiers = modifiers.unionWith(*modifier);
            rest.remove_prefix(plus + 1);
        }
    }
    // Modifiers without a key ("<Super>") leave nothing here, and a key with a blank or a bracket
    // in it ("Volume Up") is refused.
    if (rest.empty() || rest.find_first_of(" \t<>") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{modifiers, std::string{rest}};
}

bool sameCombination(const Binding& binding, const Shortcut& shortcut) {
    // Only the low four bits of both modifier sets are compared, so a higher bit set on one side
    // does not prevent a match.
    const std::int64_t four = 15;
    return (binding.modifiers.rawValue() & four) == (shortcut.modifiers.rawValue() & four) &&
           lower(binding.key) == lower(shortcut.key);
}

std::vector<std::string> parseStringList(std::string_view text) {
    std::vector<std::string> out;
    const auto open = text.find('[');
    // The last bracket, not the next one, so that a "]" inside a string, as in "['<Super>]']",
    // does not end the list early.
    const auto close = text.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return out;
    }
    std::string_view inside = text.substr(open + 1, close - open - 1);
    while (!inside.empty()) {
        const auto quote = inside.find_first_of("'\"");
        if (quote == std::string_view::npos) {
            break;
        }
        // The string ends at the same kind of quote that opened it; the other kind is ordinary
        // text within it.
        const char q = inside[quote];
        std::string value;
        std::size_t i = quote + 1;
        for (; i < inside.size() && inside[i] != q; ++i) {
            // A backslash is dropped and the character after it is taken as it is, so an escaped
            // quote does not close the string. A lone backslash at the very end stays.
            if (inside[i] == '\\' && i + 1 < inside.size()) {
                ++i;
            }
            value += inside[i];
        }
        if (i >= inside.size()) {
            break;  // an unclosed string
        }
        out.push_back(std::move(value));
        // Moves past the closing quote too; otherwise the next search would take it for an opening
        // one.
        inside.remove_prefix(i + 1);
    }
    return out;
}

// A line such as "org.gnome.desktop.wm.keybindings close ['<Alt>F4']" gives a binding with "close"
// as what it does and Alt+F4 as the combination. The schema only has to be there; it is not kept.
std::vector<Binding> parseGSettings(std::string_view text, const std::string& desktop) {
    std::vector<Binding> out;
    std::istringstream in{std::string{text}};
    for (std::string line; std::getline(in, line);) {
        std::istringstream words{line};
        std::string schema;
        std::string key;
        // Lines with fewer than two words carry no key and are skipped.
        if (!(words >> schema >> key)) {
            continue;
        }
        std::string value;
        std::getline(words, value);
        for (const auto& combination : parseStringList(value)) {
            add(out, desktop, key, combination);
        }
        // Older GNOME keeps one combination as a plain string.
        const auto trimmed = value.find_first_not_of(' ');
        // A list starts with "[" or a type prefix, so it does not get here and is not added twice.
        // An empty string reaches `add` as an empty combination, which is dropped.
        if (trimmed != std::string::npos && value[trimmed] == '\'') {
            const auto end = value.find('\'', trimmed + 1);
            if (end != std::string::npos) {
                add(out, desktop, key,
                    std::string_view{value}.substr(trimmed + 1, end - trimmed - 1));
            }
        }
    }
    return out;
}

// The combination is the last part of the property's path and the rest of the line says what it
// does: "/xfwm4/custom/<Alt>F4 close_window_key" gives Alt+F4 with "close_window_key". A line
// without a blank is all property, and its description stays empty.
std::vector<Binding> parseXfconf(std::string_view text) {
    std::vector<Binding> out;
    std::istringstream in{std::string{text}};
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find_first_of(" \t");
        const std::string property = line.substr(0, space);
        // Only the custom groups pass, for the same reason as in `parseXfceXml`: the default ones
        // are not what is bound now.
        if (!property.starts_with("/commands/custom/") && !property.starts_with("/xfwm4/custom/")) {
            continue;
        }
        const std::string combination = property.substr(property.rfind('/') + 1);
        std::string what = space == std::string::npos ? "" : line.substr(space);
        what.erase(0, std::min(what.size(), what.find_first_not_of(" \t")));
        add(out, "Xfce", what, combination);
    }
    return out;
}

// Walks from tag to tag without building a tree. After the "custom" group's tag, a property named
// "&lt;Super&gt;l" with the value "xflock4" becomes Super+L, described as "xflock4". A tag ends at
// the first ">", so the brackets in a combination have to be escaped as they are here.
std::vector<Binding> parseXfceXml(std::string_view text) {
    std::vector<Binding> out;
    // Only the "custom" groups hold what is bound now ("default" keeps the shipped ones for a
    // reset).
    bool custom = false;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const auto end = text.find('>', at);
        if (end == std::string_view::npos) {
            break;
        }
        const std::string_view tag = text.substr(at, end - at + 1);
        at = end + 1;
        if (!tag.starts_with("<property")) {
            continue;
        }
        const auto name = attribute(tag, "name");
        if (!name) {
            continue;
        }
        const auto value = attribute(tag, "value");
        // A property without a value, or of type "empty", is taken as the head of a group. It
        // switches collecting on or off for the entries after it, and closing tags do not, so the
        // setting holds until the next such property.
        if (!value || attribute(tag, "type") == std::optional<std::string>{"empty"}) {
            custom = *name == "custom";
            continue;
        }
        if (custom) {
            add(out, "Xfce", *value, *name);
        }
    }
    return out;
}

// Under "[ksmserver]", the line "Lock Session=Meta+L,Meta+L,Lock Session" gives Super+L described
// as "ksmserver: Lock Session". Entries before the first header are kept with their name alone.
std::vector<Binding> parseKdeShortcuts(std::string_view text) {
    std::vector<Binding> out;
    std::istringstream in{std::string{text}};
    std::string component;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('[')) {
            // The count leaves out both brackets: in "[kwin]" the closing one is at 5, so 4
            // characters from 1 give "kwin". Without a closing bracket the rest of the line is the
            // name.
            component = line.substr(
                1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos || line.starts_with('#')) {
            continue;
        }
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // Only the text before the first comma is in force; the default and the title after it
        // must not be read as bindings.
        std::string active = value.substr(0, value.find(','));
        std::istringstream each{active};
        for (std::string combination; std::getline(each, combination, '\t');) {
            // Has to be caught here, because `parseCombination` would accept "none" as a key
            // without modifiers.
            if (combination != "none") {
                std::string what = component;
                what.append(component.empty() ? "" : ": ").append(name);
                add(out, "KDE", what, combination);
            }
        }
    }
    return out;
}

std::optional<std::string> runTool(const std::vector<std::string>& argv) {
    return spawn::outputOf(argv);
}

// Only absolute paths count: a relative or empty XDG_CONFIG_HOME falls back to HOME. When neither
// will do, the result is an empty path, which `read` and `readCorners` take as a sign to skip
// KDE's files instead of looking in the working directory.
std::filesystem::path configHome() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::filesystem::path{home} / ".config"
                                             : std::filesystem::path{};
}

// The order matters, because `check` names the first binding that matches: GNOME's come before
// Xfce's, and KDE's come last. `sources.run` must hold a function, and `sources.configHome` is
// empty unless the caller fills it, which leaves KDE out.
std::vector<Binding> read(const Sources& sources) {
    std::vector<Binding> out;
    for (const char* schema :
         {"org.gnome.settings-daemon.plugins.media-keys", "org.gnome.desktop.wm.keybindings"}) {
        if (const auto text = sources.run({"gsettings", "list-recursively", schema})) {
            const auto found = parseGSettings(*text, "GNOME");
            out.insert(out.end(), found.begin(), found.end());
        }
    }
    // The shipped file is read only when the tool gives no answer at all. Empty output is still an
    // answer and does not lead to the file.
    if (const auto text =
            sources.run({"xfconf-query", "-c", "xfce4-keyboard-shortcuts", "-l", "-v"})) {
        const auto found = parseXfconf(*text);
        out.insert(out.end(), found.begin(), found.end());
    } else if (std::ifstream file{sources.xfceDefaults}; file) {
        std::stringstream text;
        text << file.rdbuf();
        const auto found = parseXfceXml(text.str());
        out.insert(out.end(), found.begin(), found.end());
    }
    if (!sources.configHome.empty()) {
        if (std::ifstream file{sources.configHome / "kglobalshortcutsrc"}; file) {
            std::stringstream text;
            text << file.rdbuf();
            const auto found = parseKdeShortcuts(text.str());
            out.insert(out.end(), found.begin(), found.end());
        }
    }
    return out;
}

// The variable may list several names separated by colons: "ubuntu:GNOME" gives "ubuntu", and a
// single name is returned whole.
std::string currentDesktop() {
    const char* value = std::getenv("XDG_CURRENT_DESKTOP");
    if (value == nullptr) {
        return {};
    }
    const std::string text{value};
    return text.substr(0, text.find(':'));
}

// The first finding wins, from the strictest to the most general: a refusal, then a binding seen
// on this machine, then the table of common uses. With GNOME's "screensaver" bound to Super+L, the
// answer is "GNOME uses this (screensaver)." and not the table's sentence for the same keys.
ShortcutCheck check(const Shortcut& shortcut, ShortcutSet::Action action, const ShortcutSet& set,
                    const std::vector<Binding>& bindings) {
    // The rules' refusals hold on Linux too (no macOS version applies: 0.0).
    const auto rules = ShortcutRules::check(shortcut, action, set, OperatingSystemVersion{0, 0, 0});
    // Only a refusal is taken over from the rules; any other result of theirs is passed over, and
    // the Linux checks below decide.
    if (rules.kind() == ShortcutCheck::Kind::refused) {
        const Modifiers m = shortcut.modifiers;
        const bool hasModifier = m.contains(Modifiers::command) || m.contains(Modifiers::control) ||
                                 m.contains(Modifiers::option);
        return hasModifier ? rules : ShortcutCheck::refused(std::string{linuxNeedsModifier});
    }
    for (const Binding& binding : bindings) {
        if (sameCombination(binding, shortcut)) {
            return ShortcutCheck::warning(binding.desktop + " uses this (" + binding.what + ").");
        }
    }
    for (const Common& row : common) {
        // The row is wrapped in a binding without desktop or description, so the table is matched
        // by the same comparison as the desktops' own bindings.
        if (sameCombination({"", "", row.modifiers, std::string{row.key}}, shortcut)) {
            return ShortcutCheck::warning(std::string{row.message});
        }
    }
    return ShortcutCheck::ok();
}

std::vector<CornerUse> parseGnomeHotCorners(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // The test for blank text comes first, because `substr` would throw when given npos as its
    // start. Trimming matters because the tool's output ends in a line break: "true\n" has to
    // count as "true".
    if (first == std::string_view::npos || text.substr(first, last - first + 1) != "true") {
        return {};
    }
    return {CornerUse{TriggerSettings::Corner::topLeft, "GNOME", "the Activities overview"}};
}

std::vector<CornerUse> parseKWinCorners(std::string_view text) {
    static constexpr std::pair<std::string_view, TriggerSettings::Corner> corners[] = {
        {"TopLeft", TriggerSettings::Corner::topLeft},
        {"TopRight", TriggerSettings::Corner::topRight},
        {"BottomLeft", TriggerSettings::Corner::bottomLeft},
        {"BottomRight", TriggerSettings::Corner::bottomRight},
    };
    std::vector<CornerUse> out;
    bool inGroup = false;
    std::size_t start = 0;
    // The bound includes `text.size()`, and `min` turns a missing line break into the end of the
    // text, so a last line without one is still read. For "a\nb" the lines start at 0 and 2, then
    // start becomes 4 and the loop ends. The empty line after a final break has no "=" and is
    // skipped.
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Without this, a file with CRLF line ends would match neither the group header nor
        // "None", since both are compared whole.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.starts_with('[')) {
            // Any other header ends the group, so a key of the same name elsewhere in the file is
            // not taken for a corner.
            inGroup = line == "[ElectricBorders]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        for (const auto& [name, corner] : corners) {
            if (key == name && !value.empty() && value != "None") {
                out.push_back(CornerUse{corner, "KDE", std::string{value}});
            }
        }
    }
    return out;
}

// GNOME's corner comes first and KDE's are appended, so the same corner can appear once for each
// desktop. A source that gives nothing adds nothing and does not stop the other.
std::vector<CornerUse> readCorners(const Sources& sources) {
    std::vector<CornerUse> out;
    if (const auto text = sources.run(
            {"gsettings", "get", "org.gnome.desktop.interface", "enable-hot-corners"})) {
        out = parseGnomeHotCorners(*text);
    }
    if (!sources.configHome.empty()) {
        if (std::ifstream file{sources.configHome / "kwinrc"}; file) {
            std::stringstream text;
            text << file.rdbuf();
            const auto found = parseKWinCorners(text.str());
            out.insert(out.end(), found.begin(), found.end());
        }
    }
    return out;
}

}  // namespace torva::DesktopShortcuts
