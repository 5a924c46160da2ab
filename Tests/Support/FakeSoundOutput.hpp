#pragma once
// A sound output held in memory: every sound object it makes, and one journal of the calls made
// on them in order ("make 1", "stop 1", "play 1", ...). It can be told to refuse the next makes,
// as an output refuses data it cannot play. Finished notices are given at once (synchronously,
// with `completedResult`), since nothing here plays.

#include <TorvaSystem/ports/SoundOutputPort.hpp>

#include <memory>
#include <string>
#include <vector>

namespace torva::test {

class FakeSoundOutput final : public SoundOutputPort {
  public:
    struct Sound final : PlayableSound {
        Sound(FakeSoundOutput& output, int id, std::string wav)
            : output(output), id(id), wav(std::move(wav)) {}
        void play() override {
            ++plays;
            output.journal.push_back("play " + std::to_string(id));
        }
        void stop() override {
            ++stops;
            output.journal.push_back("stop " + std::to_string(id));
        }
        void whenFinished(std::function<void(bool)> done) override { done(output.completedResult); }

        FakeSoundOutput& output;
        const int id;
        const std::string wav;
        int plays = 0;
        int stops = 0;
    };

    std::unique_ptr<PlayableSound> makeSound(std::string_view wav) override {
        ++makeCalls;
        if (refuseMakes > 0) {
            --refuseMakes;
            journal.push_back("refused");
            return nullptr;
        }
        const int id = static_cast<int>(sounds.size()) + 1;
        auto sound = std::make_unique<Sound>(*this, id, std::string{wav});
        sounds.push_back(sound.get());
        journal.push_back("make " + std::to_string(id));
        return sound;
    }

    /// Makes the next `count` calls of `makeSound` give null.
    void refuseNextMakes(int count) { refuseMakes = count; }

    int makeCalls = 0;
    int refuseMakes = 0;
    bool completedResult = true;
    /// The objects made, in order (owned by whoever holds them; valid while that lives).
    std::vector<Sound*> sounds;
    std::vector<std::string> journal;
};

}  // namespace torva::test
