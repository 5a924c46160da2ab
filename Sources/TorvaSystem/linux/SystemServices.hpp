#pragma once
// The one composition root of this OS's real services: every backend built once, attached to the
// given main loop, sharing one connection per server: one to the system bus, one to the session
// bus, one to the X display. A program builds this once at start-up and hands the ports on;
// tests build doubles instead.
//
// Nothing is opened here: each connection opens on the first use of a service that needs it, so
// a program that needs only some services (the guard, kavractl) pays for no others, and a missing
// bus or X display shows as the failure of the service that needs it. A connection that has
// closed (its server went away) is opened again by the next use. The loop must outlive the
// services. One thread: the loop's.
//
// Adding a service: a member here and one line in makeSystemServices.

#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/AccountPort.hpp>
#include <TorvaSystem/ports/AppLauncherPort.hpp>
#include <TorvaSystem/ports/BootSessionPort.hpp>
#include <TorvaSystem/ports/DisplayInhibitPort.hpp>
#include <TorvaSystem/ports/DisplayPort.hpp>
#include <TorvaSystem/ports/HapticPerformerPort.hpp>
#include <TorvaSystem/ports/HotkeyPort.hpp>
#include <TorvaSystem/ports/InterfaceSoundSettingPort.hpp>
#include <TorvaSystem/ports/MainAppPort.hpp>
#include <TorvaSystem/ports/PointerPort.hpp>
#include <TorvaSystem/ports/ProcessTablePort.hpp>
#include <TorvaSystem/ports/ScreenChangesPort.hpp>
#include <TorvaSystem/ports/ScreenLockPort.hpp>
#include <TorvaSystem/ports/ServiceJobPort.hpp>
#include <TorvaSystem/ports/SessionSignalsPort.hpp>
#include <TorvaSystem/ports/SoundOutputPort.hpp>
#include <TorvaSystem/ports/UptimePort.hpp>
#include <TorvaSystem/ports/WindowListPort.hpp>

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
    /// System bus (the login manager) and session bus (the screen saver); each subscription's
    /// match rules are removed when it ends.
    std::unique_ptr<SessionSignalsPort> sessionSignals;
    /// Session bus (the screen saver); inhibits still held when it is destroyed are lifted.
    std::unique_ptr<DisplayInhibitPort> displayInhibit;
    /// The account database, and the system bus (the account service).
    std::unique_ptr<AccountPort> account;
    /// The X display (`DISPLAY`).
    std::unique_ptr<WindowListPort> windowList;
    std::unique_ptr<DisplayPort> displays;
    std::unique_ptr<PointerPort> pointer;
    std::unique_ptr<HotkeyPort> hotkeys;
    std::unique_ptr<ScreenChangesPort> screenChanges;
    std::unique_ptr<InterfaceSoundSettingPort> interfaceSoundSetting;
    /// ALSA's "default" device, opened for each playback.
    std::unique_ptr<SoundOutputPort> soundOutput;
    std::unique_ptr<HapticPerformerPort> haptics;
};

std::unique_ptr<SystemServices> makeSystemServices(MainLoop& loop);

}  // namespace torva
