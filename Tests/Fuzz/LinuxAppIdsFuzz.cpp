// What names an app on Linux, from texts other programs write: a process's /proc/PID/cgroup (its
// unit named by whoever asked the service manager), a desktop entry file, its path, and a
// window's WM_CLASS and `_GTK_APPLICATION_ID`. Every id given out is a desktop-file id; an id
// escaped into a unit name as the desktops write it reads back as itself, and so does the
// StartupWMClass of an entry written back.

#include <TorvaCore/settings/LinuxAppIds.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "FuzzSupport.hpp"

using namespace torva;

namespace {

/// A unit name's part as systemd escapes it: every byte but letters, digits, ':', '_' and '.'
/// written as \xNN.
std::string escapedForUnit(std::string_view id) {
    std::string out;
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == ':' || c == '_' || c == '.') {
            out += c;
        } else {
            static constexpr std::array<char, 16> hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                                      '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

/// A desktop entry string value that reads back as `value`.
std::string escapedForEntry(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case ' ':
                out += "\\s";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void checkUnitRoundTrip(const std::string& id) {
    FUZZ_CHECK(LinuxAppIds::isDesktopId(id));
    const std::string escaped = escapedForUnit(id);
    FUZZ_CHECK(LinuxAppIds::fromUnitName("app-gnome-" + escaped + "-4242.scope") == id);
    FUZZ_CHECK(LinuxAppIds::fromUnitName("app-" + escaped + "@0a1b.service") == id);
    FUZZ_CHECK(LinuxAppIds::fromCgroup("1:name=systemd:/\n0::/user.slice/user-1000.slice/"
                                       "user@1000.service/app.slice/app-flatpak-" +
                                       escaped + "-7.scope\n") == id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view whole{reinterpret_cast<const char*>(data), size};
    fuzz::InputReader in{data, size};
    const std::string_view cgroup = in.text();
    const std::string_view unit = in.text();
    const std::string_view entryText = in.text();
    const std::string_view path = in.text();
    const std::string_view instance = in.text();
    const std::string_view windowClass = in.text();
    const std::string_view gtkId = in.text();
    std::vector<LinuxAppIds::DesktopEntry> entries;
    while (!in.empty() && entries.size() < 64) {
        const std::string_view id = in.text();
        entries.push_back({std::string{id}, std::string{in.text()}});
    }

    for (const std::string_view text : {cgroup, whole}) {
        if (const auto id = LinuxAppIds::fromCgroup(text)) {
            checkUnitRoundTrip(*id);
        }
    }
    if (const auto id = LinuxAppIds::fromUnitName(unit)) {
        checkUnitRoundTrip(*id);
    }
    if (const auto id = LinuxAppIds::desktopFileId(path)) {
        FUZZ_CHECK(LinuxAppIds::isDesktopId(*id));
    }

    for (const std::string_view text : {entryText, whole}) {
        const auto keys = LinuxAppIds::readEntryKeys(text);
        const std::string written =
            std::string{"[Desktop Entry]\nType="} + (keys.application ? "Application" : "Link") +
            "\nHidden=" + (keys.hidden ? "true" : "false") +
            "\nStartupWMClass=" + escapedForEntry(keys.startupWMClass) + "\n";
        FUZZ_CHECK(LinuxAppIds::readEntryKeys(written) == keys);
    }

    // The id found is an entry's; an application id an entry has is that entry.
    const auto found = LinuxAppIds::fromDesktopEntries(instance, windowClass, gtkId, entries);
    const auto has = [&entries](std::string_view id) {
        return std::any_of(entries.begin(), entries.end(),
                           [id](const LinuxAppIds::DesktopEntry& e) { return e.id == id; });
    };
    if (found) {
        FUZZ_CHECK(has(*found));
    }
    if (!gtkId.empty() && has(gtkId)) {
        FUZZ_CHECK(found == std::optional<std::string>{gtkId});
    }
    if (instance.empty() && windowClass.empty() && (gtkId.empty() || !has(gtkId))) {
        FUZZ_CHECK(!found);
    }
    return 0;
}
