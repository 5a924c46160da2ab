#include <TorvaSystem/UserFolders.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>
#include <TorvaSystem/linux/X11Link.hpp>
#include <TorvaSystem/linux/X11Settings.hpp>

#include "LinuxBackends.hpp"

namespace torva {

std::unique_ptr<SystemServices> makeSystemServices(MainLoop& loop) {
    using sdbus::BusLink;
    const auto session = std::make_shared<BusLink>(loop, BusLink::Kind::session);
    const auto system = std::make_shared<BusLink>(loop, BusLink::Kind::system);
    const auto display = std::make_shared<X11Link>(loop);
    return std::unique_ptr<SystemServices>{new SystemServices{
        .mainApp = makeMainAppPort(session),
        .screenLock = makeScreenLockPort(system, session),
        .launcher = makeAppLauncherPort(session),
        .serviceJob = makeServiceJobPort(session),
        .uptime = makeUptimePort(),
        .bootSession = makeBootSessionPort(),
        .processTable = makeProcessTablePort(),
        .markers = UserFolders::markerStore(),
        .sessionSignals = makeSessionSignalsPort(system, session),
        .displayInhibit = makeDisplayInhibitPort(session),
        .account = makeAccountPort(system),
        .windowList = makeWindowListPort(display),
        .displays = makeDisplayPort(display),
        .pointer = makePointerPort(display),
        .hotkeys = makeHotkeyPort(display),
        .screenChanges = makeScreenChangesPort(display),
        .interfaceSoundSetting = makeInterfaceSoundSettingPort(display),
        .soundOutput = makeSoundOutputPort(loop, "default"),
        .haptics = makeHapticPerformerPort(),
    }};
}

}  // namespace torva
