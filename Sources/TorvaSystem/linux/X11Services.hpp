#pragma once
// The services of the X display: the window list, the displays, the pointer, the hot keys, the
// screen changes, the desktop's interface-sound setting and its theme, all over one connection
// that opens on the first use of any of them (a program that never asks for one never connects).
// Built once by `makeX11Services`, which `makeSystemServices` calls; only the programs that use
// the desktop link it.
//
// A display that cannot be reached is the failure of each service that needs it (no windows, no
// displays, a refused hot key), and the next use tries again. The loop must outlive the services.
// One thread: the loop's.
//
// Adding a service: a member here and one line in makeX11Services.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/AppearanceSettingPort.hpp>
#include <TorvaSystem/ports/DesktopInputPort.hpp>
#include <TorvaSystem/ports/DisplayPort.hpp>
#include <TorvaSystem/ports/HotkeyPort.hpp>
#include <TorvaSystem/ports/IdleAlarmPort.hpp>
#include <TorvaSystem/ports/InterfaceSoundSettingPort.hpp>
#include <TorvaSystem/ports/LockCoverPort.hpp>
#include <TorvaSystem/ports/PointerPort.hpp>
#include <TorvaSystem/ports/ScreenChangesPort.hpp>
#include <TorvaSystem/ports/WindowCoverPort.hpp>
#include <TorvaSystem/ports/WindowListPort.hpp>

#include <functional>
#include <memory>
#include <string>

namespace torva {

/// Where the lock's cover holder lives and waits.
struct CoverHolderOptions {
    /// The holder program; empty for the installed one (beside the app in its folder).
    std::string holder;
    /// The socket where a holder left holding a lock waits for the next app; empty for the
    /// default: `kavra-cover-DISPLAY.socket` in `$XDG_RUNTIME_DIR`, else in the data folder.
    std::string socket;
};

struct X11Services {
    std::unique_ptr<WindowListPort> windowList;
    std::unique_ptr<DisplayPort> displays;
    std::unique_ptr<PointerPort> pointer;
    std::unique_ptr<HotkeyPort> hotkeys;
    std::unique_ptr<ScreenChangesPort> screenChanges;
    /// The desktop's interface-sound setting (the XSETTINGS manager's `Net/EnableEventSounds`).
    std::unique_ptr<InterfaceSoundSettingPort> interfaceSoundSetting;
    /// The desktop's appearance as the XSETTINGS manager publishes it (the theme's name).
    std::unique_ptr<AppearanceSettingPort> xsettingsAppearance;
    /// The server's idle counter.
    std::unique_ptr<IdleAlarmPort> idleAlarm;
    /// The whole-screen lock's cover: painted on a connection of its own, held by the cover
    /// holder (a process of its own that outlives a crash of the app).
    std::unique_ptr<LockCoverPort> lockCover;
    /// The covers over single windows and the desktop's blurs, windows of the app's own on the
    /// shared connection.
    std::unique_ptr<WindowCoverPort> windowCovers;
    /// The hot corner's pointer and the peek keys, on the shared connection.
    std::unique_ptr<DesktopInputPort> desktopInput;
    /// Whether the display can be reached now: its connection is open (opened by this call if
    /// need be) and the server has not gone away.
    std::function<bool()> displayReachable;
    /// Calls its handler once, from the loop, when the server of the display's connection goes
    /// away (the session has ended); a later call replaces the handler.
    std::function<void(std::function<void()>)> whenDisplayGone;
};

/// `display` names the X display ("" for `DISPLAY` as it stands at the first use).
X11Services makeX11Services(MainLoop& loop, std::string display = {},
                            CoverHolderOptions cover = {});

}  // namespace torva
