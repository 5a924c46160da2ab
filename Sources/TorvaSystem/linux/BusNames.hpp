#pragma once
// The well-known services the Linux backends speak to over D-Bus, and the two small checks they
// share. Internal to the backends (not a port).

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <TorvaSystem/linux/SdBus.hpp>

namespace torva::sdbus {

/// The bus itself (its NameOwnerChanged is the only one to trust).
inline constexpr const char* busName = "org.freedesktop.DBus";
inline constexpr const char* busPath = "/org/freedesktop/DBus";
inline constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

/// The login manager on the system bus.
inline constexpr const char* login1 = "org.freedesktop.login1";
inline constexpr const char* login1Path = "/org/freedesktop/login1";
inline constexpr const char* login1Manager = "org.freedesktop.login1.Manager";
inline constexpr const char* login1Session = "org.freedesktop.login1.Session";
inline constexpr const char* login1User = "org.freedesktop.login1.User";

/// The screen saver on the session bus: the common path first; some desktops serve the interface
/// at "/ScreenSaver" only.
inline constexpr const char* screenSaver = "org.freedesktop.ScreenSaver";
inline constexpr const char* screenSaverPaths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};

/// The object path of the login session whose lock state a process watches: its own session
/// (`own`, from sd_pid_get_session), else the one `XDG_SESSION_ID` names (`fromEnvironment`), else
/// the user's display session as the login manager names it (`display`, already a path). A
/// session id becomes the login manager's path of it, escaped as sd-bus escapes path labels.
/// Empty texts count as none; nothing when all three are none.
inline std::optional<std::string> watchedSession(const std::optional<std::string>& own,
                                                 const std::optional<std::string>& fromEnvironment,
                                                 const std::optional<std::string>& display) {
    for (const auto* id : {&own, &fromEnvironment}) {
        if (*id && !(*id)->empty()) {
            char* path = nullptr;
            if (sd_bus_path_encode("/org/freedesktop/login1/session", (*id)->c_str(), &path) < 0) {
                return std::nullopt;
            }
            std::string encoded{path};
            std::free(path);
            return encoded;
        }
    }
    if (display && !display->empty()) {
        return display;
    }
    return std::nullopt;
}

/// Two texts from a message (sender, path, name), either of which may be missing, are the same.
inline bool sameText(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

/// Whether a call failed only because the service is not served at that path (so the next of its
/// paths is worth trying).
inline bool notServedThere(Error& error) {
    return sd_bus_error_has_names(error.get(), SD_BUS_ERROR_UNKNOWN_OBJECT,
                                  SD_BUS_ERROR_UNKNOWN_METHOD, SD_BUS_ERROR_UNKNOWN_INTERFACE) != 0;
}

}  // namespace torva::sdbus
