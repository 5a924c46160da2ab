#pragma once
// The product's three sounds (locked, unlocked, unlock attempt failed), computed from fixed
// formulas rather than stored, normalised to one loudness and packed as an in-memory WAV file
// for the sound player. Deterministic: the noise comes from a generator with a fixed seed per
// sound, the sine and exponential are `PortableMath`'s, so a sound gives the same samples and
// the same WAV bytes on every call and every machine. Two level meters measure a buffer in
// decibels relative to full scale.
//
// Pure functions without shared state; any thread, concurrently. Nothing here reports an
// error, except that `wav` throws std::length_error for a list too long for the WAV size
// fields (more than 2,147,483,629 samples); the product's sounds are at most 7938 samples.

#include <TorvaCore/foundation/RawValue.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torva {

enum class LockSound {
    /// The Mac was locked: filtered noise swelling in and dying away (0.18 s).
    lock,
    /// The Mac was unlocked: two short high clicks (0.12 s).
    unlock,
    /// An unlock attempt failed: a low tone gliding down, with a little noise (0.16 s).
    failure,
};

template <>
struct EnumCases<LockSound> {
    static constexpr std::array values{
        std::pair{LockSound::lock, std::string_view{"lock"}},
        std::pair{LockSound::unlock, std::string_view{"unlock"}},
        std::pair{LockSound::failure, std::string_view{"failure"}},
    };
};

/// The length of the sound in seconds: 0.18, 0.12 and 0.16.
double duration(LockSound sound);

namespace SoundSynth {

/// Samples per second of every sound (mono).
inline constexpr std::int64_t sampleRate = 44100;

/// The finished, level-normalised samples of a sound: round(duration × 44100) of them (7938,
/// 5292, 7056), nominally in −1…1, at −24 dB RMS full scale.
std::vector<float> samples(LockSound sound);

/// A complete WAV file (RIFF, 16-bit PCM, mono, 44100 Hz) holding the samples: the canonical
/// 44-byte header, then one little-endian signed 16-bit integer per sample. A sample is clamped
/// to −1…1, multiplied by 32767 and rounded (halves away from zero), so −32768 is never
/// written; a sample that is not a number is written as 0.
std::string wav(const std::vector<float>& samples);

/// The RMS level in dB full scale: 10·log10(max(mean of squares, 1e-12)); −120 when empty or
/// silent.
double rmsDB(const std::vector<float>& samples);

/// The peak level in dB full scale: 20·log10(max(largest magnitude, 1e-12)); −240 when empty or
/// silent.
double peakDB(const std::vector<float>& samples);

/// The building blocks of the sounds, open to the tests; callers use the functions above.
namespace detail {

/// The noise generator: a 64-bit linear congruential generator (Knuth's MMIX constants),
/// advanced once per draw; each draw is white noise in [−1, 1) with 53 bits.
class Noise {
  public:
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    double next();

  private:
    std::uint64_t state_;
};

/// The raw voices of `lock`, `unlock` and `failure` over `count` samples.
std::vector<double> shh(std::size_t count);
std::vector<double> tick(std::size_t count);
std::vector<double> thud(std::size_t count);

/// Scales the last seconds × 44100 (truncated) samples down linearly to exactly 0 at the end.
void fadeOut(std::vector<double>& samples, double seconds);

/// Scales the samples to −24 dB RMS, or less when that would put the peak above 0.7079; an
/// empty or silent list is left unchanged.
std::vector<double> level(std::vector<double> samples);

}  // namespace detail
}  // namespace SoundSynth
}  // namespace torva
