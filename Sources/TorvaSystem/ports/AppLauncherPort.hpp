#pragma once
// Port: starting a program in the background, detached from the caller: the guard relaunches the
// main app this way. The backend starts and forgets: it does not wait for the program, gives it
// no terminal, sends its output to the null device, and reports nothing about the start.

#include <filesystem>
#include <memory>

namespace torva {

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

std::unique_ptr<AppLauncherPort> makeAppLauncherPort();

}  // namespace torva
