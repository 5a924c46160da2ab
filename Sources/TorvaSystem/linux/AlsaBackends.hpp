#pragma once
// The factory of the ALSA sound output. Only the sound group's root (`makeAlsaServices`) and the
// tests of the backend call it. Internal to the backends (not installed).

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/SoundOutputPort.hpp>

#include <memory>
#include <string>

namespace torva {

/// The real backend (linux/AlsaSoundOutput.cpp): ALSA, on the PCM device named `device`
/// ("default" in use; any ALSA device string, such as "file:'/tmp/out.raw',raw", elsewhere).
/// The sounds that play at one time are mixed (added, clipped to 16 bits) into one stream of the
/// device, so a device that takes one stream at a time (a sound card without a mixer) hears them
/// all; sounds of another rate or channel count wait until the stream has ended. The device is
/// opened when a sound starts and closed when the last one has played out, so nothing holds it
/// between sounds; a sound's end is reported when its stream has ended. One worker thread per
/// output, from the first play until the output is destroyed, talks to the device and posts the
/// results to the loop; when a device holds it in the kernel for over a second at that point, it
/// is left to finish alone, posting nothing, so destruction never waits on the device. ALSA's own
/// error messages are silenced for the whole process.
std::unique_ptr<SoundOutputPort> makeSoundOutputPort(MainLoop& loop,
                                                     std::string device = "default");

}  // namespace torva
