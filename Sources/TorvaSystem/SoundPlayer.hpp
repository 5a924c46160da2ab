#pragma once
// Plays the product's three synthesised sounds. Each sound is built (synthesised and packed as
// WAV) once, on its first play, and its sound object is kept for the player's lifetime, so
// repeated feedback costs no synthesis. A play restarts that sound from its beginning (stop,
// then play); the three sounds are separate objects, so different sounds overlap.
//
// Whether feedback is wanted is the caller's decision (its sound preference and the desktop's
// setting, InterfaceSounds::enabled(desktop)); the player only plays.
//
// Never fails: a sound whose object cannot be made plays nothing, and the next play of it tries
// to build it again; device trouble is the output's and silent (SoundOutputPort.hpp).
// One thread: the output's owner thread. `play` returns at once; playback runs elsewhere.

#include <TorvaCore/sound/SoundSynth.hpp>
#include <TorvaSystem/ports/SoundOutputPort.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace torva {

class SoundPlayer {
  public:
    /// Makes the WAV bytes of a sound.
    using Builder = std::function<std::string(LockSound)>;

    /// The synthesised sound: SoundSynth's samples packed as WAV.
    static std::string synthesize(LockSound sound);

    /// A player with an empty cache over `output`, which must outlive it. `build` makes a
    /// sound's bytes (the synthesis by default; tests and benchmarks count or replace it).
    explicit SoundPlayer(SoundOutputPort& output, Builder build = synthesize);
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    /// Plays `sound` from its beginning, building its object first when there is none yet.
    void play(LockSound sound);

    /// Calls `done(completed)` on the output's loop once `sound` has stopped playing (see
    /// PlayableSound::whenFinished). False, and `done` is never called, when the sound has no
    /// object (never played, or its build failed). For tools that wait for a sound's end.
    bool whenFinished(LockSound sound, std::function<void(bool completed)> done);

    /// Whether a sound object for `sound` is held.
    bool holds(LockSound sound) const { return sounds_.contains(sound); }

  private:
    SoundOutputPort& output_;
    Builder build_;
    // At most one sound object per sound; an entry exists only for an object that was made.
    std::map<LockSound, std::unique_ptr<PlayableSound>> sounds_;
};

}  // namespace torva
