#pragma once
// Port: the sound output. It turns the bytes of a WAV file into a sound object that can be
// played from its beginning and stopped, each object independently of the others, so that
// different sounds overlap. The backend only plays; SoundPlayer decides which objects exist.
//
// Threads: every member is called on the thread that owns the output (the thread of the
// `MainLoop` it was made with). `play()` and `stop()` return at once; playback runs elsewhere
// (Linux: the output's one worker thread, writing to ALSA) and never blocks or ends the caller,
// whatever the device does: no device, a busy device and a device that fails mid-sound all play
// nothing from that point on, silently.
//
// Lifetimes: the loop outlives the output, and the output outlives its sound objects.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace torva {

class MainLoop;

/// One playable sound: the samples of one WAV file, ready to play.
class PlayableSound {
  public:
    PlayableSound() = default;
    PlayableSound(const PlayableSound&) = delete;
    PlayableSound& operator=(const PlayableSound&) = delete;
    virtual ~PlayableSound() = default;

    /// Starts playing from the beginning; returns at once. A playback of this object that is
    /// still running ends first.
    virtual void play() = 0;
    /// Ends playback of this object, if any; returns at once.
    virtual void stop() = 0;
    /// Calls `done` on the owner's loop once this object is not playing (and has no playback
    /// about to start): at the end of the current playback, or soon (posted, never inside this
    /// call) when it is idle. `completed` tells whether the last playback reached its end on the
    /// device; it is false when the device could not be opened or failed, when the playback was
    /// stopped, and when the object never played. A notice not yet run when the output is
    /// destroyed is dropped.
    virtual void whenFinished(std::function<void(bool completed)> done) = 0;
};

class SoundOutputPort {
  public:
    SoundOutputPort() = default;
    SoundOutputPort(const SoundOutputPort&) = delete;
    SoundOutputPort& operator=(const SoundOutputPort&) = delete;
    virtual ~SoundOutputPort() = default;

    /// A sound object for the WAV file `wav`, or null when the bytes are not a WAV file this
    /// output can play (Linux: uncompressed 16-bit PCM, one or two channels). Never throws for
    /// bad data; the device is not touched until `play()`.
    virtual std::unique_ptr<PlayableSound> makeSound(std::string_view wav) = 0;
};

}  // namespace torva
