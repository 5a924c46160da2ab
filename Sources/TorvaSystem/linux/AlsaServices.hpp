#pragma once
// The sound output on an ALSA device, built by `makeAlsaServices`, which `makeSystemServices`
// calls; only the programs that play sounds link it. The device is opened for each playback, not
// here. The loop must outlive the services.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/SoundOutputPort.hpp>

#include <memory>
#include <string>

namespace torva {

struct AlsaServices {
    std::unique_ptr<SoundOutputPort> soundOutput;
};

/// `device` is an ALSA device name: "default" in use, a `file:` device in tests.
AlsaServices makeAlsaServices(MainLoop& loop, std::string device);

}  // namespace torva
