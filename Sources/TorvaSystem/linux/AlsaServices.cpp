/*
 * Wraps the ALSA output in the services struct, moving the device name into it.
 */
#include <TorvaSystem/linux/AlsaBackends.hpp>
#include <TorvaSystem/linux/AlsaServices.hpp>

#include <utility>

namespace torva {

AlsaServices makeAlsaServices(MainLoop& loop, std::string device) {
    return AlsaServices{.soundOutput = makeSoundOutputPort(loop, std::move(device))};
}

}  // namespace torva
