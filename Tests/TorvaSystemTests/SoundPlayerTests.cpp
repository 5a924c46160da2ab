/*
 * Exercises a sound player against a fake output that journals every make, stop and play. The
 * first play of a sound builds its bytes and asks the output for an object; later plays reuse that
 * object, stopping it before playing it again. A refused object is not remembered, so the next
 * play builds anew. Completion callbacks need an object to attach to, so they depend on an earlier
 * successful play.
 */
#include <TorvaSystem/SoundPlayer.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <Support/FakeSoundOutput.hpp>

namespace torva::test {
namespace {

// Counts the builds per sound and hands out the real synthesised bytes.
struct CountingBuilder {
    // A pointer, so the counts land in the test's map even when the builder itself is copied.
    std::map<LockSound, int>* builds;
    std::string operator()(LockSound sound) const {
        ++(*builds)[sound];
        return SoundPlayer::synthesize(sound);
    }
};

using Journal = std::vector<std::string>;

TEST(SoundPlayerTest, FirstPlayBuildsOnceAndLaterPlaysReuseTheObject) {
    FakeSoundOutput output;
    std::map<LockSound, int> builds;
    SoundPlayer player{output, CountingBuilder{&builds}};

    player.play(LockSound::unlock);
    player.play(LockSound::unlock);
    player.play(LockSound::unlock);

    EXPECT_EQ(builds[LockSound::unlock], 1);
    EXPECT_EQ(output.makeCalls, 1);
    ASSERT_EQ(output.sounds.size(), 1U);
    // Compared with the synthesiser's output directly, not through the function the builder calls.
    EXPECT_EQ(output.sounds[0]->wav, SoundSynth::wav(SoundSynth::samples(LockSound::unlock)));
    EXPECT_EQ(output.sounds[0]->plays, 3);
    EXPECT_TRUE(player.holds(LockSound::unlock));
    EXPECT_FALSE(player.holds(LockSound::lock));
}

TEST(SoundPlayerTest, EveryPlayStopsThenPlaysOnlyItsOwnSound) {
    FakeSoundOutput output;
    SoundPlayer player{output};

    player.play(LockSound::lock);
    player.play(LockSound::lock);    // restarts the lock sound
    player.play(LockSound::unlock);  // overlaps: the lock sound is left playing
    player.play(LockSound::failure);
    player.play(LockSound::lock);

    // Objects are numbered in the order they are made: lock is 1, unlock 2, failure 3. No "stop 1"
    // appears before "play 2", which is what lets the sounds overlap.
    EXPECT_EQ(output.journal,
              (Journal{"make 1", "stop 1", "play 1", "stop 1", "play 1", "make 2", "stop 2",
                       "play 2", "make 3", "stop 3", "play 3", "stop 1", "play 1"}));
}

TEST(SoundPlayerTest, EachSoundGetsItsOwnBytes) {
    FakeSoundOutput output;
    SoundPlayer player{output};
    for (const LockSound sound : allCases<LockSound>) {
        player.play(sound);
    }
    ASSERT_EQ(output.sounds.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rawValue(allCases<LockSound>[i]));
        EXPECT_EQ(output.sounds[i]->wav, SoundPlayer::synthesize(allCases<LockSound>[i]));
    }
}

TEST(SoundPlayerTest, AFailedBuildPlaysNothingAndIsTriedAgainNextTime) {
    FakeSoundOutput output;
    std::map<LockSound, int> builds;
    SoundPlayer player{output, CountingBuilder{&builds}};
    // Of the four plays below, two are refused, the third succeeds and the fourth reuses its
    // object, hence three builds. The refused ones add no stop or play.
    output.refuseNextMakes(2);

    player.play(LockSound::failure);
    EXPECT_FALSE(player.holds(LockSound::failure));
    player.play(LockSound::failure);
    player.play(LockSound::failure);
    player.play(LockSound::failure);

    EXPECT_EQ(builds[LockSound::failure], 3);
    EXPECT_EQ(output.journal,
              (Journal{"refused", "refused", "make 1", "stop 1", "play 1", "stop 1", "play 1"}));
    EXPECT_TRUE(player.holds(LockSound::failure));
}

TEST(SoundPlayerTest, WhenFinishedNeedsASoundObject) {
    FakeSoundOutput output;
    SoundPlayer player{output};
    bool called = false;
    EXPECT_FALSE(player.whenFinished(LockSound::lock, [&](bool) { called = true; }));
    EXPECT_FALSE(called);

    output.completedResult = false;
    player.play(LockSound::lock);
    std::optional<bool> result;
    EXPECT_TRUE(player.whenFinished(LockSound::lock, [&](bool completed) { result = completed; }));
    // An empty optional does not equal false, so this also proves that the callback ran.
    EXPECT_EQ(result, false);
}

}  // namespace
}  // namespace torva::test
