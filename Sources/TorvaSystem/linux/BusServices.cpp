/*
 * Creates one link per bus and hands it to every port that needs that bus, so that the ports share
 * a connection instead of each opening its own.
 */
#include <TorvaSystem/UserFolders.hpp>
#include <TorvaSystem/linux/BusServices.hpp>

#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

BusServices makeBusServices(MainLoop& loop) {
    using sdbus::BusLink;
    // Shared ownership lets a link live as long as the last port that holds it, after this
    // function has returned. Both links keep a pointer to the loop.
    const auto session = std::make_shared<BusLink>(loop, BusLink::Kind::session);
    const auto system = std::make_shared<BusLink>(loop, BusLink::Kind::system);
    // Designated initializers must follow the order in which BusServices declares its members, so
    // a new line belongs at the same place in both.
    return BusServices{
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
        .haptics = makeHapticPerformerPort(),
        .sleepInhibit = makeSleepInhibitPort(system),
        .appInstance = makeAppInstancePort(session),
        .notifications = makeNotificationPort(session),
        .fileChanges = makeFileChangesPort(loop),
        .fingerprint = makeFingerprintPort(system, loop),
        .portalAppearance = makePortalAppearancePort(session),
    };
}

}  // namespace torva
