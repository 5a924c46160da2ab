#pragma once
// The one composition root of this OS's real services, for the programs that use everything
// (the main app, kavractl): every backend built once, attached to the given main loop, sharing
// one connection per server: one to the system bus, one to the session bus, one to the X display.
// A program builds this once at start-up and hands the ports on; tests build doubles instead.
//
// The services come in groups by what they link, each a library of its own with its own root:
// the buses, /proc and the clocks (BusServices.hpp, all the guard links and builds), the X
// display (X11Services.hpp) and the sound device (AlsaServices.hpp). This root builds the three;
// the members of each are the members of this struct.
//
// Nothing is opened here: each connection opens on the first use of a service that needs it, so
// a missing bus or X display shows as the failure of the service that needs it. The loop must
// outlive the services. One thread: the loop's.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/AlsaServices.hpp>
#include <TorvaSystem/linux/BusServices.hpp>
#include <TorvaSystem/linux/X11Services.hpp>
#include <TorvaSystem/ports/AppearancePort.hpp>
#include <TorvaSystem/ports/PasswordCheckPort.hpp>

#include <memory>
#include <string>

namespace torva {

struct SystemOptions {
    /// The ALSA device sounds play on.
    std::string soundDevice = "default";
    /// The X display; empty for `DISPLAY` as it stands at the first use.
    std::string display;
    /// The password check's helper program; empty for the installed one.
    std::string authHelper;
    /// The lock's cover holder and its socket.
    CoverHolderOptions cover;
};

struct SystemServices : BusServices, X11Services, AlsaServices {
    /// The account's password, checked by the helper program.
    std::unique_ptr<PasswordCheckPort> passwordCheck;
    /// The desktop's appearance, decided over `portalAppearance` and `xsettingsAppearance`
    /// (DesktopAppearance.hpp): the portal first, then the XSETTINGS theme, then light.
    std::unique_ptr<AppearancePort> appearance;
};

std::unique_ptr<SystemServices> makeSystemServices(MainLoop& loop,
                                                   const SystemOptions& options = {});

}  // namespace torva
