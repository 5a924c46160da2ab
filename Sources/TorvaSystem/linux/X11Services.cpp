/*
 * Builds the X display's services around one shared link, handed to every port but the lock
 * cover's. That one takes the loop, the display's name and the holder options instead, with a
 * socket path derived here when the caller gives none. The two functions at the end capture the
 * link as well, so it lives at least as long as they do.
 */
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Link.hpp>
#include <TorvaSystem/linux/X11Services.hpp>
#include <TorvaSystem/linux/X11Settings.hpp>

#include <TorvaSystem/UserFolders.hpp>

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace torva {

namespace {

/// The holder's socket for `display`: in the runtime folder, else in the data folder.
std::string defaultCoverSocket(const std::string& display) {
    std::string name =
        display.empty()
            ? std::string{std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : ""}
            : display;
    // Leaves one plain file name, with no slash to split the path: ":0.1" ends as
    // "kavra-cover-_0.1.socket".
    for (char& ch : name) {
        const bool plain = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
                           (ch >= 'A' && ch <= 'Z') || ch == '.';
        ch = plain ? ch : '_';
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative runtime folder falls through to the data folder; the null test
    // must come first.
    const std::filesystem::path folder = runtime != nullptr && runtime[0] == '/'
                                             ? std::filesystem::path{runtime}
                                             : UserFolders::data();
    return (folder / ("kavra-cover-" + name + ".socket")).string();
}

}  // namespace

X11Services makeX11Services(MainLoop& loop, std::string display, CoverHolderOptions cover) {
    if (cover.socket.empty()) {
        cover.socket = defaultCoverSocket(display);
    }
    // `display` is still whole here; it is moved from only in the `lockCover` initializer below.
    const auto link = std::make_shared<X11Link>(loop, display);
    return X11Services{
        .windowList = makeWindowListPort(link),
        .displays = makeDisplayPort(link),
        .pointer = makePointerPort(link),
        .hotkeys = makeHotkeyPort(link),
        .screenChanges = makeScreenChangesPort(link),
        .interfaceSoundSetting = makeInterfaceSoundSettingPort(link),
        .xsettingsAppearance = makeXSettingsAppearancePort(link),
        .idleAlarm = makeIdleAlarmPort(link),
        .lockCover = makeLockCoverPort(loop, std::move(display), std::move(cover)),
        .windowCovers = makeWindowCoverPort(link),
        .desktopInput = makeDesktopInputPort(link),
        .displayReachable =
            [link] {
                const X11Connection* connection = link->get();
                // Null when no connection could be had; an open one may since have lost its
                // server.
                return connection != nullptr && !connection->broken();
            },
        .whenDisplayGone =
            [link](std::function<void()> handler) { link->onGone(std::move(handler)); },
    };
}

}  // namespace torva
