/*
 * Looks up a sound's object in a map, filling the entry on a miss, and hands playback and
 * completion callbacks on to that object.
 */
#include <TorvaSystem/SoundPlayer.hpp>

#include <utility>

namespace torva {

std::string SoundPlayer::synthesize(LockSound sound) {
    return SoundSynth::wav(SoundSynth::samples(sound));
}

SoundPlayer::SoundPlayer(SoundOutputPort& output, Builder build)
    : output_(output), build_(std::move(build)) {}

void SoundPlayer::play(LockSound sound) {
    auto found = sounds_.find(sound);
    if (found == sounds_.end()) {
        auto made = output_.makeSound(build_(sound));
        if (!made) {
            // Nothing is kept, so the next play builds it again.
            return;
        }
        found = sounds_.emplace(sound, std::move(made)).first;
    }
    PlayableSound& object = *found->second;
    // With the ALSA output, `stop` reports an unfinished playback to its waiters as not completed;
    // `play` alone would rewind it and leave them waiting for the new playback.
    object.stop();
    object.play();
}

bool SoundPlayer::whenFinished(LockSound sound, std::function<void(bool completed)> done) {
    const auto found = sounds_.find(sound);
    if (found == sounds_.end()) {
        return false;
    }
    found->second->whenFinished(std::move(done));
    return true;
}

}  // namespace torva
