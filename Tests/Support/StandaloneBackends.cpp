/*
 * Builds each backend on bus links made for that one call, so two backends from here share no
 * link. The factories that take a loop tie their new links to it, then hand them to the overload
 * of the same name that takes links.
 */
#include "StandaloneBackends.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace torva {

namespace {
std::shared_ptr<sdbus::BusLink> link(MainLoop& loop, sdbus::BusLink::Kind kind) {
    return std::make_shared<sdbus::BusLink>(loop, kind);
}
}  // namespace

std::unique_ptr<MainAppPort> makeMainAppPort(MainLoop& loop) {
    auto session = link(loop, sdbus::BusLink::Kind::session);
    // Tested before the link is handed over, while its error can still be read for the message;
    // the other factories here return without such a test.
    if (session->get() == nullptr) {
        throw std::runtime_error(std::string{"no session bus: "} +
                                 std::strerror(session->lastError()));
    }
    // The argument type selects the link overload, so this does not call itself.
    return makeMainAppPort(std::move(session));
}

std::unique_ptr<AppLauncherPort> makeAppLauncherPort(MainLoop& loop) {
    return makeAppLauncherPort(link(loop, sdbus::BusLink::Kind::session));
}

std::unique_ptr<ScreenLockPort> makeScreenLockPort(MainLoop& loop) {
    // Both arguments have the same type, so swapping the system and session links would still
    // compile.
    return makeScreenLockPort(link(loop, sdbus::BusLink::Kind::system),
                              link(loop, sdbus::BusLink::Kind::session));
}

std::unique_ptr<ServiceJobPort> makeServiceJobPort(MainLoop& loop) {
    return makeServiceJobPort(link(loop, sdbus::BusLink::Kind::session));
}

std::unique_ptr<AccountPort> makeAccountPort() {
    return makeAccountPort(std::make_shared<sdbus::BusLink>(sdbus::BusLink::Kind::system));
}

std::unique_ptr<SleepInhibitPort> makeSleepInhibitPort(MainLoop& loop) {
    return makeSleepInhibitPort(link(loop, sdbus::BusLink::Kind::system));
}

std::unique_ptr<AppInstancePort> makeAppInstancePort(MainLoop& loop) {
    return makeAppInstancePort(link(loop, sdbus::BusLink::Kind::session));
}

std::unique_ptr<NotificationPort> makeNotificationPort(MainLoop& loop) {
    return makeNotificationPort(link(loop, sdbus::BusLink::Kind::session));
}

std::unique_ptr<AppearanceSettingPort> makePortalAppearancePort(MainLoop& loop) {
    return makePortalAppearancePort(link(loop, sdbus::BusLink::Kind::session));
}

}  // namespace torva
