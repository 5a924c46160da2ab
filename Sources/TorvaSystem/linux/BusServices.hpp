#pragma once
// The services that need no X display and no sound device: the session and system buses, /proc,
// the clocks and the user's folders. Built once by `makeBusServices`, which the guard calls alone
// (it links nothing else) and `makeSystemServices` calls for the programs that use everything.
//
// Nothing is opened here: each bus connection opens on the first use of a service that needs it,
// so a missing bus shows as the failure of the service that needs it, and a connection that has
// closed (its server went away) is opened again by the next use. Every backend on a bus shares
// the one connection to it. The loop must outlive the services. One thread: the loop's.
//
// Adding a service: a member here and one line in makeBusServices.

#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/AccountPort.hpp>
#include <TorvaSystem/ports/AppInstancePort.hpp>
#include <TorvaSystem/ports/AppLauncherPort.hpp>
#include <TorvaSystem/ports/AppearanceSettingPort.hpp>
#include <TorvaSystem/ports/BootSessionPort.hpp>
#include <TorvaSystem/ports/DisplayInhibitPort.hpp>
#include <TorvaSystem/ports/FileChangesPort.hpp>
#include <TorvaSystem/ports/FingerprintPort.hpp>
#include <TorvaSystem/ports/HapticPerformerPort.hpp>
#include <TorvaSystem/ports/MainAppPort.hpp>
#include <TorvaSystem/ports/NotificationPort.hpp>
#include <TorvaSystem/ports/ProcessTablePort.hpp>
#include <TorvaSystem/ports/ScreenLockPort.hpp>
#include <TorvaSystem/ports/ServiceJobPort.hpp>
#include <TorvaSystem/ports/SessionSignalsPort.hpp>
#include <TorvaSystem/ports/SleepInhibitPort.hpp>
#include <TorvaSystem/ports/UptimePort.hpp>

#include <memory>

namespace torva {

struct BusServices {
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
    /// System bus (the login manager) and session bus (the screen saver); each subscription's
    /// match rules are removed when it ends.
    std::unique_ptr<SessionSignalsPort> sessionSignals;
    /// Session bus (the screen saver); inhibits still held when it is destroyed are lifted.
    std::unique_ptr<DisplayInhibitPort> displayInhibit;
    /// The account database, and the system bus (the account service).
    std::unique_ptr<AccountPort> account;
    std::unique_ptr<HapticPerformerPort> haptics;
    /// System bus (the login manager's sleep inhibitors).
    std::unique_ptr<SleepInhibitPort> sleepInhibit;
    /// Session bus (the main app's name and the URLs handed to it).
    std::unique_ptr<AppInstancePort> appInstance;
    /// Session bus (the desktop's notification server).
    std::unique_ptr<NotificationPort> notifications;
    /// inotify (the settings file).
    std::unique_ptr<FileChangesPort> fileChanges;
    /// System bus (the fingerprint service); a watch's reader is released when it ends.
    std::unique_ptr<FingerprintPort> fingerprint;
    /// Session bus (the desktop portal's appearance settings), read at the first use without
    /// waiting on the portal; SystemServices decides the appearance from it and the display's.
    std::unique_ptr<AppearanceSettingPort> portalAppearance;
};

BusServices makeBusServices(MainLoop& loop);

}  // namespace torva
