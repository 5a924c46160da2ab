/*
 * Turns text into desktop-file ids by two separate routes. For a process, fromCgroup picks out the
 * hierarchy lines, place walks the path down to a unit below the user's manager, and fromUnitName
 * strips that unit's name to an id. For a window, fromDesktopEntries tries its properties against
 * a list of entries, rule by rule; desktopFileId, readEntryKeys and applicationFolders give a
 * caller the parts for building that list. Nothing is kept between calls: helpers pass views into
 * the caller's text, and results own their strings.
 */
#include <TorvaCore/settings/LinuxAppIds.hpp>

#include <algorithm>

namespace torva::LinuxAppIds {

namespace {

// Measured on the finished id, once escapes are undone or folders joined, so a longer unit name
// can still give a valid id.
constexpr std::size_t maxIdLength = 255;

// Spelled out because std::isalnum follows the locale and is undefined for negative char values;
// here bytes beyond ASCII simply answer false.
bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The empty check matters because all_of is true of an empty range: without it `app-foo-.scope`
// would pass as having a random part.
bool allAlnum(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isAlnum);
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// ASCII lower case, spaces as '-': a window class as a desktop-file id would spell it.
std::string canonical(std::string_view text) {
    std::string out{text};
    for (char& c : out) {
        c = c == ' ' ? '-' : asciiLower(c);
    }
    return out;
}

// The value of one hex digit in either case, or -1, since 0 is itself a valid digit.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/// A unit name's text with its `\xNN` escapes undone; nothing for any other '\'.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // An escape needs three more characters after the '\'. With `\x2d` closing the text, i + 3
        // is the last index and still passes; one character fewer is refused before anything is
        // read past the end.
        if (i + 3 >= text.size() || text[i + 1] != 'x') {
            return std::nullopt;
        }
        const int high = hexDigit(text[i + 2]);
        const int low = hexDigit(text[i + 3]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // `\x2d` gives 2 * 16 + 13 = 45, which is '-'. Any byte can come out, '/' and NUL
        // included, so the result has to go through isDesktopId before it is used as an id.
        out += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return out;
}

/// Where a cgroup path puts a process below a user's service manager.
enum class Placement {
    /// The path runs through no user manager (or is not a path the kernel writes).
    elsewhere,
    /// Below a user manager, but not in a unit of its `app.slice`.
    notInApps,
    // In a unit below `app.slice`; the only case that fills Placed::unit.
    inApps,
};

// Where the path leads and, for inApps, the unit's name as a view into the path given to place.
// The default is elsewhere, which is what a bare `return {}` means there.
struct Placed {
    Placement placement = Placement::elsewhere;
    std::string_view unit;
};

bool isUserManager(std::string_view component) {
    constexpr std::string_view head = "user@";
    constexpr std::string_view tail = ".service";
    // Equal length is refused too, so at least one digit must stand between head and tail:
    // "user@.service" is 13 characters, exactly 5 + 8. The check also keeps the subtraction below
    // from wrapping.
    if (component.size() <= head.size() + tail.size() || !component.starts_with(head) ||
        !component.ends_with(tail)) {
        return false;
    }
    const auto uid = component.substr(head.size(), component.size() - head.size() - tail.size());
    return std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits the path into components, finds the user manager, then steps through `app.slice` and
// nested app slices to the first component that is not a slice. One bad component anywhere
// discards the whole path as elsewhere.
Placed place(std::string_view path) {
    if (!path.starts_with('/') || path.size() == 1) {
        return {};
    }
    std::vector<std::string_view> components;
    for (std::string_view rest = path.substr(1);;) {
        const auto slash = rest.find('/');
        const auto component = rest.substr(0, slash);
        // A trailing '/' also ends up here, as it leaves an empty last component.
        if (component.empty() || component == "." || component == "..") {
            return {};
        }
        components.push_back(component);
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    // The match nearest the root counts; a deeper component spelled the same way is only a name
    // below it.
    const auto manager = std::find_if(components.begin(), components.end(), isUserManager);
    if (manager == components.end()) {
        return {};
    }
    auto at = manager + 1;
    if (at == components.end() || *at != "app.slice") {
        return {Placement::notInApps, {}};
    }
    // Nested slices are named after their parent: app-gnome.slice, app-org.gnome.Terminal.slice.
    for (++at; at != components.end() && at->ends_with(".slice"); ++at) {
        if (!at->starts_with("app-")) {
            return {Placement::notInApps, {}};
        }
    }
    // The path stops at a slice, so there is no unit to name.
    if (at == components.end()) {
        return {Placement::notInApps, {}};
    }
    // Whatever follows the unit is ignored, so a process in a sub-group of its service still gets
    // the service's name.
    return {Placement::inApps, *at};
}

// Compares whole items of the comma-separated list, so a controller that merely contains `name`
// does not match.
bool namesController(std::string_view controllers, std::string_view name) {
    for (std::string_view rest = controllers;;) {
        const auto comma = rest.find(',');
        if (rest.substr(0, comma) == name) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(comma + 1);
    }
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // A '\r' at the end goes too, so in a file with CRLF line ends the group header still equals
    // "[Desktop Entry]".
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

/// A desktop entry string value with its escapes undone (an unknown escape kept as written).
std::string unescapedValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A '\' in last place has nothing to escape and is kept; this test also keeps the read of
        // the next character in range.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

// The result points into `entries` and holds only while that vector is unchanged; nullptr means no
// match. Taking the first match is what carries the caller's folder precedence into the rules.
const DesktopEntry* firstWhere(const std::vector<DesktopEntry>& entries, auto matches) {
    const auto found = std::find_if(entries.begin(), entries.end(), matches);
    return found == entries.end() ? nullptr : &*found;
}

}  // namespace

bool isDesktopId(std::string_view text) {
    if (text.empty() || text.size() > maxIdLength || !isAlnum(text.front())) {
        return false;
    }
    // The range drops spaces, control characters and non-ASCII bytes, whether char is signed or
    // not.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= '!' && c <= '~' && c != '/' && c != '\\'; });
}

// Peels the name from the outside in: prefix and type suffix, then instance or random part, then
// launcher, and escapes last so that an escaped '-' is never taken for a separator.
// `app-flatpak-org.telegram.desktop-4242.scope` becomes "flatpak-org.telegram.desktop-4242", then
// "flatpak-org.telegram.desktop", then "org.telegram.desktop".
std::optional<std::string> fromUnitName(std::string_view unit) {
    constexpr std::string_view prefix = "app-";
    constexpr std::string_view service = ".service";
    constexpr std::string_view scope = ".scope";
    if (!unit.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view body;
    if (unit.ends_with(service) && unit.size() >= prefix.size() + service.size()) {
        body = unit.substr(prefix.size(), unit.size() - prefix.size() - service.size());
        if (const auto at = body.find('@'); at != std::string_view::npos) {
            if (at + 1 == body.size()) {
                return std::nullopt;  // a template, never a running unit
            }
            body = body.substr(0, at);
        }
    } else if (unit.ends_with(scope) && unit.size() >= prefix.size() + scope.size()) {
        body = unit.substr(prefix.size(), unit.size() - prefix.size() - scope.size());
        // The last '-' marks the random part, as earlier ones may belong to the launcher or the
        // id. A scope without any, such as `app-foo.scope`, is refused.
        const auto dash = body.rfind('-');
        if (dash == std::string_view::npos || !allAlnum(body.substr(dash + 1))) {
            return std::nullopt;
        }
        body = body.substr(0, dash);
    } else {
        return std::nullopt;
    }
    // Must come after the random part is gone: `app-foo-12.scope` is "foo" by now, whereas cutting
    // the launcher first would leave "12" as the id.
    if (const auto dash = body.find('-'); dash != std::string_view::npos &&
                                          dash + 1 < body.size() &&
                                          allAlnum(body.substr(0, dash))) {
        body.remove_prefix(dash + 1);
    }
    auto id = unescaped(body);
    if (!id || !isDesktopId(*id)) {
        return std::nullopt;
    }
    return id;
}

std::optional<std::string> fromCgroup(std::string_view text) {
    std::optional<std::string_view> unified;
    std::optional<std::string_view> named;
    for (std::string_view rest = text; !rest.empty() && !(unified && named);) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // hierarchy:controllers:path; a path may hold ':' itself.
        const auto first = line.find(':');
        if (first == std::string_view::npos) {
            continue;
        }
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const auto hierarchy = line.substr(0, first);
        const auto controllers = line.substr(first + 1, second - first - 1);
        const auto path = line.substr(second + 1);
        if (hierarchy == "0" && controllers.empty()) {
            // value_or keeps the path already found, so the first line of each kind wins.
            unified = unified.value_or(path);
        } else if (namesController(controllers, "name=systemd")) {
            named = named.value_or(path);
        }
    }
    // Only elsewhere moves on to the next path: "0::/" leaves the decision to the `name=systemd`
    // line. Both other placements are final, even when fromUnitName then finds no id.
    for (const auto& path : {unified, named}) {
        if (!path) {
            continue;
        }
        const Placed placed = place(*path);
        if (placed.placement == Placement::elsewhere) {
            continue;
        }
        if (placed.placement == Placement::notInApps) {
            return std::nullopt;
        }
        return fromUnitName(placed.unit);
    }
    return std::nullopt;
}

std::optional<std::string> desktopFileId(std::string_view relativePath) {
    constexpr std::string_view suffix = ".desktop";
    if (!relativePath.ends_with(suffix)) {
        return std::nullopt;
    }
    std::string id;
    for (std::string_view rest = relativePath;;) {
        const auto slash = rest.find('/');
        const auto component = rest.substr(0, slash);
        if (component.empty() || component.starts_with('.')) {
            // Refusing a leading '.' covers "." and ".." as well as a file named just ".desktop".
            return std::nullopt;
        }
        if (!id.empty()) {
            id += '-';
        }
        id += component;
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    // Cannot wrap or leave nothing: the last component ends in the suffix and does not start with
    // '.', so at least one character precedes it.
    id.resize(id.size() - suffix.size());
    if (!isDesktopId(id)) {
        return std::nullopt;
    }
    return id;
}

EntryKeys readEntryKeys(std::string_view text) {
    EntryKeys keys;
    bool inEntry = false;
    for (std::string_view rest = text; !rest.empty();) {
        const auto end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        if (line.starts_with('[')) {
            // Each header sets this afresh, so keys in a later group such as an action's are not
            // mistaken for the entry's own.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // Splits at the first '=', so a value may contain more of them.
        const auto equals = line.find('=');
        if (!inEntry || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (key == "Type") {
            keys.application = value == "Application";
        } else if (key == "Hidden") {
            // The comparison is exact: "True" reads as not hidden.
            keys.hidden = value == "true" || value == "1";
        } else if (key == "StartupWMClass") {
            // Escapes are undone after trimming, so a space written as `\s` at either end of the
            // value survives.
            keys.startupWMClass = unescapedValue(value);
        }
    }
    return keys;
}

// Each rule below tries the instance and then the class before the next rule starts, so an exact
// id match on the class beats a caseless match on the instance.
std::optional<std::string> fromDesktopEntries(std::string_view wmClassInstance,
                                              std::string_view wmClassClass,
                                              std::string_view gtkApplicationId,
                                              const std::vector<DesktopEntry>& entries) {
    const auto answer = [](const DesktopEntry* entry) {
        return entry == nullptr ? std::nullopt : std::optional<std::string>{entry->id};
    };
    // An application id that no entry has is not an answer; the WM_CLASS rules still get their
    // turn.
    if (!gtkApplicationId.empty()) {
        if (const auto* entry = firstWhere(
                entries, [&](const DesktopEntry& e) { return e.id == gtkApplicationId; })) {
            return answer(entry);
        }
    }
    std::vector<std::string_view> names;
    for (const std::string_view name : {wmClassInstance, wmClassClass}) {
        // Empty names must be dropped, because an entry without a StartupWMClass holds an empty
        // string and would match one.
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    for (const std::string_view name : names) {
        const auto claims = [&](const DesktopEntry& e) { return e.startupWMClass == name; };
        if (const auto* entry = firstWhere(entries, claims)) {
            // With entries "foo-beta" and "foo" both claiming the class "foo", this picks "foo"
            // although "foo-beta" comes first.
            const auto* same = firstWhere(
                entries, [&](const DesktopEntry& e) { return claims(e) && e.id == name; });
            return answer(same != nullptr ? same : entry);
        }
    }
    for (const std::string_view name : names) {
        if (const auto* entry =
                firstWhere(entries, [&](const DesktopEntry& e) { return e.id == name; })) {
            return answer(entry);
        }
    }
    for (const std::string_view name : names) {
        const std::string wanted = canonical(name);
        if (const auto* entry = firstWhere(
                entries, [&](const DesktopEntry& e) { return canonical(e.id) == wanted; })) {
            return answer(entry);
        }
    }
    for (const std::string_view name : names) {
        const std::string wanted = canonical(name);
        const DesktopEntry* only = nullptr;
        std::size_t count = 0;
        for (const DesktopEntry& e : entries) {
            const auto dot = e.id.rfind('.');
            if (dot != std::string::npos &&
                canonical(std::string_view{e.id}.substr(dot + 1)) == wanted) {
                only = &e;
                ++count;
            }
        }
        // With org.a.Viewer and org.b.Viewer both installed, "viewer" counts 2 and is left
        // undecided, and the next name is tried. The same id listed twice in `entries` also counts
        // 2.
        if (count == 1) {
            return answer(only);
        }
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> applicationFolders(std::optional<std::string_view> xdgDataHome,
                                                      std::optional<std::string_view> home,
                                                      std::optional<std::string_view> xdgDataDirs) {
    std::vector<std::filesystem::path> folders;
    const auto add = [&folders](const std::filesystem::path& base) {
        // Normalising makes "/usr/share/" and "/usr//share" the same folder for the duplicate
        // check below. It works on the text alone, so symbolic links are not resolved.
        auto folder = (base / "applications").lexically_normal();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    };
    if (xdgDataHome && xdgDataHome->starts_with('/')) {
        add(*xdgDataHome);
    } else if (home && home->starts_with('/')) {
        add(std::filesystem::path{*home} / ".local/share");
    }
    const std::string_view dirs =
        xdgDataDirs && !xdgDataDirs->empty() ? *xdgDataDirs : "/usr/local/share:/usr/share";
    for (std::string_view rest = dirs;;) {
        const auto colon = rest.find(':');
        const auto dir = rest.substr(0, colon);
        // Empty items, as in "/a::/b", are dropped here as well. A list holding only relative
        // entries adds nothing, and the default does not step in for it.
        if (dir.starts_with('/')) {
            add(dir);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

}  // namespace torva::LinuxAppIds
