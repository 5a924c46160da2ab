#include <TorvaSystem/UserFolders.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>

#include "LinuxBackends.hpp"

namespace torva {

std::unique_ptr<SystemServices> makeSystemServices(MainLoop& loop) {
    using sdbus::BusLink;
    const auto session = std::make_shared<BusLink>(loop, BusLink::Kind::session);
    const auto system = std::make_shared<BusLink>(loop, BusLink::Kind::system);
    return std::unique_ptr<SystemServices>{new SystemServices{
        .mainApp = makeMainAppPort(session),
        .screenLock = makeScreenLockPort(system, session),
        .launcher = makeAppLauncherPort(session),
        .serviceJob = makeServiceJobPort(session),
        .uptime = makeUptimePort(),
        .bootSession = makeBootSessionPort(),
        .processTable = makeProcessTablePort(),
        .markers = UserFolders::markerStore(),
    }};
}

}  // namespace torva
