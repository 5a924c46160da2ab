/*
 * Builds the set of desktop services around one shared link, which each port but the lock cover
 * holds along with both closures, so it lives as long as the last of them. The link takes a copy
 * of the display name first, because the lock cover's initialiser moves the string away.
 */
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Link.hpp>
#include <TorvaSystem/linux/X11Services.hpp>
#include <TorvaSystem/linux/X11Settings.hpp>

#include <utility>

namespace torva {

X11Services makeX11Services(MainLoop& loop, std::string display) {
    const auto link = std::make_shared<X11Link>(loop, display);
    return X11Services{
        .windowList = makeWindowListPort(link),
        .displays = makeDisplayPort(link),
        .pointer = makePointerPort(link),
        .hotkeys = makeHotkeyPort(link),
        .screenChanges = makeScreenChangesPort(link),
        .interfaceSoundSetting = makeInterfaceSoundSettingPort(link),
        .idleAlarm = makeIdleAlarmPort(link),
        .lockCover = makeLockCoverPort(loop, std::move(display)),
        .displayReachable =
            [link] {
                // A connection that was opened can still have lost its server, so a non-null
                // pointer alone isn't enough.
                const X11Connection* connection = link->get();
                return connection != nullptr && !connection->broken();
            },
        .whenDisplayGone =
            [link](std::function<void()> handler) { link->onGone(std::move(handler)); },
    };
}

}  // namespace torva
