#include <TorvaSystem/linux/SystemServices.hpp>

#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

std::unique_ptr<SystemServices> makeSystemServices(MainLoop& loop, const SystemOptions& options) {
    return std::unique_ptr<SystemServices>{new SystemServices{
        makeBusServices(loop),
        makeX11Services(loop, options.display, options.cover),
        makeAlsaServices(loop, options.soundDevice),
        makePasswordCheckPort(loop, options.authHelper),
    }};
}

}  // namespace torva
