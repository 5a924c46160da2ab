#include <TorvaSystem/MacOSLock.hpp>

namespace torva::MacOSLock {

namespace {
bool isGraphicalType(const std::string& type) {
    return type == "x11" || type == "wayland";
}
}  // namespace

std::optional<std::string> graphicalSession(ScreenLockPort& port) {
    // An empty name counts as none and sends the search on to the session list.
    if (auto display = port.userDisplaySession(); display && !display->empty()) {
        return display;
    }
    for (const LoginSession& session : port.userSessions()) {
        if (isGraphicalType(session.type)) {
            return session.path;
        }
    }
    return std::nullopt;
}

bool isAvailable(ScreenLockPort& port) {
    return graphicalSession(port).has_value();
}

bool engage(ScreenLockPort& port) {
    if (const auto session = graphicalSession(port); session && port.lockSession(*session)) {
        return true;
    }
    return port.lockScreenSaver();
}

bool isScreenLocked(ScreenLockPort& port) {
    const auto session = graphicalSession(port);
    return session && port.sessionLockedHint(*session).value_or(false);
}

bool sessionEnding(ScreenLockPort& port) {
    if (port.preparingForShutdown()) {
        return true;
    }
    const auto session = graphicalSession(port);
    return session && port.sessionState(*session) == std::optional<std::string>{"closing"};
}

}  // namespace torva::MacOSLock
