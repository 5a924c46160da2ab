/*
 * Checks the synthesizer of the three lock sounds, from single building blocks up to finished WAV
 * bytes. SoundSynth::samples yields mono float samples at 44100 per second, rmsDB and peakDB
 * measure them, and wav packs them as 16-bit PCM behind a 44-byte header. The detail tests take
 * the parts one at a time: levelling, fade-out, noise and the voices. Many values are compared
 * exactly, so even a harmless-looking reordering of the floating-point arithmetic can fail here.
 */
#include <TorvaCore/sound/SoundSynth.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace torva {
namespace {

// The 64-bit FNV-1a hash, which stands in for a whole expected file. The order is part of the
// definition: first the xor, then the multiplication, wrapping at 64 bits.
std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        // Without the cast, a byte from 0x80 up could be sign-extended and flip the upper bits of
        // the hash.
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash;
}

// Reads four bytes with the lowest first, as WAV stores them, by starting at the last byte and
// shifting. 2a 00 00 00 gives 42. The caller must make sure that offset + 4 lies within the
// string.
std::uint32_t u32At(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    // The test comes before the decrement, so the body sees 3, 2, 1, 0 and the unsigned index ends
    // the loop without a further pass.
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

// Sample data starts right after the 44-byte header at two bytes each, so sample 1 lies at bytes
// 46 and 47. The bytes ff ff make 65535, which becomes -1 as a signed value.
std::int16_t pcmAt(const std::string& wav, std::size_t index) {
    const auto low = static_cast<unsigned char>(wav[44 + 2 * index]);
    const auto high = static_cast<unsigned char>(wav[45 + 2 * index]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

TEST(LockSoundTest, RawValuesDurationsAndOrder) {
    struct Case {
        LockSound sound;
        std::string_view raw;
        double duration;
    };
    const Case cases[] = {
        {LockSound::lock, "lock", 0.18},
        {LockSound::unlock, "unlock", 0.12},
        {LockSound::failure, "failure", 0.16},
    };
    // Has to hold before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(allCases<LockSound>.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allCases<LockSound>[i], c.sound);
        EXPECT_EQ(rawValue(c.sound), c.raw);
        EXPECT_EQ(fromRawValue<LockSound>(c.raw), c.sound);
        EXPECT_EQ(duration(c.sound), c.duration);
    }
    EXPECT_EQ(fromRawValue<LockSound>("Lock"), std::nullopt);
    EXPECT_EQ(fromRawValue<LockSound>("failure "), std::nullopt);
    EXPECT_EQ(fromRawValue<LockSound>(""), std::nullopt);
}

// The finished sounds, against values from an independent reference implementation of the same
// formulas: any change of the output bytes on any machine shows here.
TEST(SoundSynthTest, FinishedSoundsMatchTheReference) {
    // Written as hexadecimal floats, the expected values are exact and lose nothing to decimal
    // rounding.
    struct Sample {
        std::size_t index;
        float value;
    };
    struct Case {
        LockSound sound;
        std::size_t count;
        std::size_t wavBytes;
        double peakDB;
        std::uint64_t wavHash;
        std::vector<Sample> exact;
    };
    // The sizes follow from the durations: 0.18 s at 44100 samples per second is 7938 samples, and
    // 44 + 2 · 7938 is 15920 bytes.
    const Case cases[] = {
        {LockSound::lock,
         7938,
         15920,
         -10.62,
         0xda7672307ab7d23fULL,
         {{1, 0x1.ae327ap-14f}, {100, 0x1.403410p-5f}, {4000, -0x1.2c1a70p-4f}}},
        {LockSound::unlock,
         5292,
         10628,
         -11.04,
         0x1bcb45b6cf755403ULL,
         {{1, 0x1.2a067ap-10f}, {100, -0x1.177a64p-3f}, {2500, -0x1.dfe9f4p-7f}}},
        {LockSound::failure,
         7056,
         14156,
         -13.00,
         0xeabcad6b419d9a93ULL,
         {{1, 0x1.bc7bf0p-15f}, {100, 0x1.da91d4p-4f}, {3000, -0x1.c3e98cp-6f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.sound));
        const std::vector<float> samples = SoundSynth::samples(c.sound);
        ASSERT_EQ(samples.size(), c.count);
        // The noise has to restart from its seed on every call; state carried over from the first
        // call would show here.
        EXPECT_EQ(SoundSynth::samples(c.sound), samples) << "a second call differs";
        for (const Sample& s : c.exact) {
            EXPECT_EQ(samples[s.index], s.value) << "sample " << s.index;
        }
        // A sound that began away from zero would start with an audible jump.
        EXPECT_EQ(samples.front(), 0.0f);
        // All three sounds are brought to the same RMS level, so none stands out as louder. The
        // samples are rounded to float after levelling, hence the small tolerance.
        EXPECT_NEAR(SoundSynth::rmsDB(samples), -24.0, 1e-6);
        EXPECT_NEAR(SoundSynth::peakDB(samples), c.peakDB, 0.01);

        const std::string wav = SoundSynth::wav(samples);
        EXPECT_EQ(wav.size(), c.wavBytes);
        EXPECT_EQ(fnv1a(wav), c.wavHash);
    }
}

TEST(SoundSynthTest, EndsOfTheSounds) {
    // The clicks and the thud fade to exactly zero; the noise only dies away as (1/n)².
    EXPECT_EQ(SoundSynth::samples(LockSound::unlock).back(), 0.0f);
    EXPECT_EQ(SoundSynth::samples(LockSound::failure).back(), 0.0f);
    const float lockEnd = SoundSynth::samples(LockSound::lock).back();
    // About -3.6e-9, so not zero as a float, but far below half a 16-bit step; it ends up as 0 in
    // the WAV.
    EXPECT_EQ(lockEnd, -0x1.f0c69cp-29f);
}

TEST(SoundSynthTest, WavHeaderBytes) {
    const std::string wav = SoundSynth::wav(std::vector<float>(3, 0.0f));
    // The length is given because the text is full of NUL bytes. The literal is split before
    // "data" since "\x00da" would be read as one long hex escape. Three samples make 6 data bytes
    // and a RIFF size of 36 + 6 = 42, or 0x2a; 44 ac is 44100 and 88 58 01 is 88200 bytes per
    // second.
    const std::string expectedHeader(
        "RIFF\x2a\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
        "\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00"
        "data\x06\x00\x00\x00",
        44);
    ASSERT_EQ(wav.size(), 50u);
    EXPECT_EQ(wav.substr(0, 44), expectedHeader);
    EXPECT_EQ(wav.substr(44), std::string(6, '\0'));

    // No samples still give a complete header, with a RIFF size of 36 and a data size of 0.
    const std::string empty = SoundSynth::wav({});
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(u32At(empty, 4), 36u);
    EXPECT_EQ(u32At(empty, 40), 0u);
    // These 28 bytes, from "WAVE" to the bits per sample, do not depend on the length of the
    // sound.
    EXPECT_EQ(empty.substr(8, 28), expectedHeader.substr(8, 28));
}

TEST(SoundSynthTest, WavSampleConversion) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float sample;
        std::int16_t pcm;
    };
    // Samples are clamped to -1 to 1, scaled by 32767 and rounded; NaN becomes 0. 0.5 gives
    // 16383.5 and so 16384, where cutting off would give 16383. Full scale is symmetric, so even
    // minus infinity stops at -32767.
    const Case cases[] = {
        {1.0f, 32767},      {-1.0f, -32767},      {2.0f, 32767}, {-3.0f, -32767},
        {0.5f, 16384},      {-0.5f, -16384},      {0.0f, 0},     {-0.0f, 0},
        {inf, 32767},       {-inf, -32767},       {nan, 0},      {0.49f / 32767, 0},
        {0.51f / 32767, 1}, {-0.51f / 32767, -1},
    };
    std::vector<float> samples;
    for (const Case& c : cases) {
        samples.push_back(c.sample);
    }
    const std::string wav = SoundSynth::wav(samples);
    ASSERT_EQ(wav.size(), 44 + 2 * samples.size());
    // The RIFF size counts the 36 header bytes that follow it as well as the data.
    EXPECT_EQ(u32At(wav, 4) - u32At(wav, 40), 36u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].sample);
        EXPECT_EQ(pcmAt(wav, i), cases[i].pcm);
    }
}

TEST(SoundSynthTest, LevelMeters) {
    struct Case {
        std::string name;
        std::vector<float> samples;
        double rms;
        double peak;
    };
    // Silence and an empty list share fixed floors instead of minus infinity: -120 dB for RMS and
    // -240 dB for the peak. In the mixed case the mean square is 0.25 / 4 = 0.0625, about -12 dB,
    // while the peak stays at about -6 dB.
    const Case cases[] = {
        {"empty", {}, -120, -240},
        {"silent", {0, 0, 0}, -120, -240},
        {"full scale", {1, -1}, 0, 0},
        {"half", {-0.5f}, 20 * std::log10(0.5), 20 * std::log10(0.5)},
        {"mixed", {0.5f, 0, 0, 0}, 10 * std::log10(0.0625), 20 * std::log10(0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(SoundSynth::rmsDB(c.samples), c.rms);
        EXPECT_DOUBLE_EQ(SoundSynth::peakDB(c.samples), c.peak);
    }
}

TEST(SoundSynthDetailTest, Level) {
    using SoundSynth::detail::level;
    EXPECT_EQ(level({}), std::vector<double>{});
    // Silence has no level to scale up from and must come back as it is, not as NaN from a
    // division by zero.
    EXPECT_EQ(level({0, 0, 0}), (std::vector<double>{0, 0, 0}));

    // An even signal reaches the RMS target, −24 dB.
    const std::vector<double> even = level({0.5, -0.5, 0.5, -0.5});
    for (const double s : even) {
        EXPECT_DOUBLE_EQ(std::fabs(s), 0.06309573444801933);
    }

    // A lone spike would pass the peak ceiling at the RMS target; the ceiling wins.
    std::vector<double> spike(10000, 0.0);
    // The RMS of this signal is 0.01 / 100 = 0.0001. Reaching -24 dB would take a gain of about
    // 631 and lift the spike to 6.3, so the gain is held at 70.79, where the spike meets the
    // ceiling of 0.7079.
    spike[5] = 0.01;
    const std::vector<double> leveled = level(spike);
    EXPECT_DOUBLE_EQ(leveled[5], 0.7079);
    EXPECT_EQ(leveled[4], 0.0);
}

TEST(SoundSynthDetailTest, FadeOut) {
    using SoundSynth::detail::fadeOut;
    struct Case {
        std::string name;
        std::size_t count;
        double seconds;
        std::vector<std::pair<std::size_t, double>> expected;  // index, factor
    };
    // The last sample gets the factor 0 and the one before it 1/n, with n the fade length in
    // samples, rising to 1. With 1000 samples and n = 441, index 559 gets (999 - 559) / 441. A
    // buffer shorter than the fade uses its own length as n, and 661.5 samples are cut to 661.
    const Case cases[] = {
        {"no fade", 5, 0.0, {{0, 1}, {4, 1}}},
        {"shorter than the fade", 3, 0.01, {{0, 2.0 / 3}, {1, 1.0 / 3}, {2, 0}}},
        {"10 ms is 441 samples",
         1000,
         0.01,
         {{558, 1}, {559, 440.0 / 441}, {998, 1.0 / 441}, {999, 0}}},
        {"15 ms is 661 samples", 1000, 0.015, {{338, 1}, {339, 660.0 / 661}, {999, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All samples are 1, so what is left after the fade is the factor itself.
        std::vector<double> samples(c.count, 1.0);
        fadeOut(samples, c.seconds);
        for (const auto& [index, factor] : c.expected) {
            EXPECT_DOUBLE_EQ(samples[index], factor) << "index " << index;
        }
    }
    // An empty buffer has no last sample, so the count minus one must not be computed blindly.
    std::vector<double> none;
    fadeOut(none, 0.01);
    EXPECT_TRUE(none.empty());
}

TEST(SoundSynthDetailTest, NoiseGenerator) {
    // Knuth's MMIX constants with wrapping 64-bit arithmetic; the first draws of each seed.
    SoundSynth::detail::Noise shh{23570};
    EXPECT_EQ(shh.next(), 0x1.ec4771a09cf4cp-2);
    EXPECT_EQ(shh.next(), 0x1.2e6f88150d518p-1);
    EXPECT_EQ(shh.next(), 0x1.dcb286123f1dap-1);
    SoundSynth::detail::Noise thud{2000};
    EXPECT_EQ(thud.next(), -0x1.aedb8a6ae29bcp-1);
    EXPECT_EQ(thud.next(), 0x1.3857ef6dce460p-5);

    SoundSynth::detail::Noise zero{0};
    // Each bound starts at the opposite end of the range, so that the very first draw replaces it.
    double low = 1, high = -1;
    for (int i = 0; i < 100000; ++i) {
        const double w = zero.next();
        low = std::min(low, w);
        high = std::max(high, w);
    }
    EXPECT_GE(low, -1.0);
    EXPECT_LT(high, 1.0);
    // Over 100000 draws both ends must nearly be reached. This catches a generator that stays in
    // range but covers only part of it, such as 0 to 1, or that gets stuck at seed 0.
    EXPECT_LT(low, -0.999);
    EXPECT_GT(high, 0.999);
}

TEST(SoundSynthDetailTest, VoicesOfOddLengths) {
    using namespace SoundSynth::detail;
    EXPECT_TRUE(shh(0).empty());
    EXPECT_TRUE(thud(0).empty());
    EXPECT_TRUE(tick(0).empty());

    // A buffer that ends before the second click holds the first click alone; one that ends
    // exactly at its start adds nothing of it.
    const std::vector<double> full = tick(5292);
    // The second click starts at sample 1984, so this is the longest buffer that holds nothing of
    // it.
    const std::vector<double> short1984 = tick(1984);
    ASSERT_EQ(short1984.size(), 1984u);
    EXPECT_EQ(short1984[0], 0.0);
    EXPECT_EQ(short1984.back(), 0.0);  // faded
    // Before the fade window of the short buffer, it matches the full sound up to the second
    // click's start.
    for (std::size_t i = 0; i < 1984 - 441; ++i) {
        ASSERT_EQ(short1984[i], full[i]) << i;
    }

    // Lengths other than the product's still rise from zero.
    EXPECT_EQ(shh(10)[0], 0.0);
    EXPECT_EQ(thud(10)[0], 0.0);
}

}  // namespace
}  // namespace torva
