#pragma once
// The one composition root of this OS's real services: every backend built once, the ones that
// speak D-Bus sharing one connection per bus, each connection attached to the given main loop.
// A program builds this once at start-up and hands the ports on; tests build doubles instead.
//
// Nothing is opened here: each connection opens on its first use, so a program that needs only
// some services (kavractl) pays for no others, and a missing bus shows as the failure of the
// service that needs it. The loop must outlive the services. One thread: the loop's.
//
// Adding a service: a member here and one line in makeSystemServices.

#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/AppLauncherPort.hpp>
#include <TorvaSystem/ports/BootSessionPort.hpp>
#include <TorvaSystem/ports/MainAppPort.hpp>
#include <TorvaSystem/ports/ProcessTablePort.hpp>
#include <TorvaSystem/ports/ScreenLockPort.hpp>
#include <TorvaSystem/ports/ServiceJobPort.hpp>
#include <TorvaSystem/ports/UptimePort.hpp>

#include <memory>

namespace torva {

struct SystemServices {
    /// Session bus.
    std::unique_ptr<MainAppPort> mainApp;
    /// System bus (the login manager) and session bus (the screen saver).
    std::unique_ptr<ScreenLockPort> screenLock;
    /// Session bus (the user's service manager, for the app's scope).
    std::unique_ptr<AppLauncherPort> launcher;
    /// Session bus (the user's service manager) and the system log.
    std::unique_ptr<ServiceJobPort> serviceJob;
    std::unique_ptr<UptimePort> uptime;
    std::unique_ptr<BootSessionPort> bootSession;
    std::unique_ptr<ProcessTablePort> processTable;
    /// The lock marker in this user's data folder (from the environment).
    LockMarkerStore markers;
};

std::unique_ptr<SystemServices> makeSystemServices(MainLoop& loop);

}  // namespace torva
