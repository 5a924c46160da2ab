#include <TorvaSystem/linux/SystemServices.hpp>

#include <TorvaSystem/DesktopAppearance.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

std::unique_ptr<SystemServices> makeSystemServices(MainLoop& loop, const SystemOptions& options) {
    auto services = std::unique_ptr<SystemServices>{new SystemServices{
        makeBusServices(loop),
        makeX11Services(loop, options.display, options.cover),
        makeAlsaServices(loop, options.soundDevice),
        makePasswordCheckPort(loop, options.authHelper),
        {},
    }};
    // Over two members of the bases, which outlive it.
    services->appearance =
        DesktopAppearance::make(*services->portalAppearance, *services->xsettingsAppearance);
    return services;
}

}  // namespace torva
