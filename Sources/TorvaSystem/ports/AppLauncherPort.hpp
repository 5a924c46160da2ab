#pragma once
// Port: starting a program in the background, detached from the caller: the guard relaunches the
// main app this way. The backend starts and forgets: it does not wait for the program, gives it
// no terminal, sends its output to the null device, and reports nothing about the start.
//
// Linux: the program runs in a scope of its own under the user's service manager, as a desktop
// launcher starts apps (`app-<launcher>-<application id>-<pid>.scope` in `app.slice`), so that
// stopping or restarting the caller's unit does not reach it. With no service manager on the
// session bus it is simply detached (a new session, adopted by init or the nearest subreaper).

#include <filesystem>
#include <memory>
#include <string>

namespace torva {

class MainLoop;

class AppLauncherPort {
  public:
    AppLauncherPort() = default;
    AppLauncherPort(const AppLauncherPort&) = delete;
    AppLauncherPort& operator=(const AppLauncherPort&) = delete;
    virtual ~AppLauncherPort() = default;

    /// Starts `executable` with no arguments, detached. Never fails; a failed start is dropped.
    virtual void launchDetached(const std::filesystem::path& executable) = 0;

    /// The folder of the running executable (Linux: of /proc/self/exe); empty when unknown.
    virtual std::filesystem::path ownExecutableFolder() = 0;
};

/// The name of the scope that holds an app started by `launcher` (a short word naming the
/// starting program) for application `applicationId`, as process `pid`:
/// "app-<launcher>-<applicationId>-<pid>.scope".
std::string appScopeName(const std::string& launcher, const std::string& applicationId, long pid);

}  // namespace torva
