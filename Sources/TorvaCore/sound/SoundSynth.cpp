/*
 * Computes each sound in a chain: `samples` turns the duration into a sample count, a voice fills
 * that many doubles, `level` scales them, and the result is narrowed to float. `wav` packs such a
 * float list byte by byte, and `rmsDB` and `peakDB` measure one. The voices carry filter and phase
 * state from one sample to the next in local variables, so their loops must run in order from the
 * first sample. Where a voice needs `fadeOut`, it applies it itself, so the gain is worked out on
 * the final shape.
 */
#include <TorvaCore/foundation/PortableMath.hpp>
#include <TorvaCore/sound/SoundSynth.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace torva {

double duration(LockSound sound) {
    switch (sound) {
        case LockSound::lock:
            return 0.18;
        case LockSound::unlock:
            return 0.12;
        case LockSound::failure:
            return 0.16;
    }
    // Reached only for a value outside the enumeration; 0 seconds then makes `samples` return an
    // empty list.
    return 0;
}

namespace SoundSynth {
namespace detail {
namespace {

constexpr double rate = static_cast<double>(sampleRate);
constexpr double twoPi = 2.0 * std::numbers::pi;

constexpr std::uint64_t shhSeed = 23570;
constexpr std::uint64_t thudSeed = 2000;

/// −24 dB full scale, 10^(−24/20).
constexpr double targetRMS = 0.06309573444801933;
/// About −3 dB full scale: no sound is made louder than this at its peak.
constexpr double peakCeiling = 0.7079;

struct Click {
    double start;      // seconds
    double frequency;  // Hz
};
constexpr std::array clicks{Click{0.0, 1568}, Click{0.045, 2093}};

}  // namespace

double Noise::next() {
    // Unsigned overflow wraps modulo 2^64, which is the generator's modulus, so the wrap is part
    // of the formula.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits fit a double exactly; the low bits of a generator with a power-of-two
    // modulus repeat soonest and are dropped. The product lies in [0, 1).
    const double r = static_cast<double>(state_ >> 11) * 0x1p-53;
    return 2.0 * r - 1.0;
}

std::vector<double> shh(std::size_t count) {
    std::vector<double> out(count);
    Noise noise{shhSeed};
    double prevW = 0;
    double lp = 0;
    const double n = static_cast<double>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double w = noise.next();
        const double x = w - 0.85 * prevW;  // first difference: tilt towards the highs
        lp = lp + 0.55 * (x - lp);          // one-pole low-pass: take the harshest edge off
        const double index = static_cast<double>(i);
        const double attack = std::min(index / 1102.5, 1.0);  // 25 ms linear rise
        // Falls from 1 to 1/n. Squared, the last of 7938 samples gets a factor of about 1.6e-8, so
        // this voice ends near silence without `fadeOut`. A count of 0 never enters the loop, so n
        // is not used as a zero divisor.
        const double fall = 1.0 - index / n;
        const double decay = fall * fall;
        out[i] = decay * attack * lp;
        prevW = w;
    }
    return out;
}

std::vector<double> tick(std::size_t count) {
    std::vector<double> out(count, 0.0);
    for (const Click& click : clicks) {
        // Truncated to a whole sample: 0.045 s is 1984.5 samples, so the second click starts at
        // 1984.
        const auto start = static_cast<std::size_t>(click.start * rate);
        const double fundamental = twoPi * click.frequency;
        const double partial = twoPi * click.frequency * 2.76;  // inharmonic, 0.3 of the level
        for (std::size_t i = start; i < count; ++i) {
            const double t = static_cast<double>(i - start) / rate;
            // The 2 ms rise starts each click at 0, which avoids a jump in the waveform. The decay
            // has a time constant of 16 ms, so about 6 % of the first click is left when the
            // second begins.
            const double env = PortableMath::exp(-t / 0.016) * std::min(t / 0.002, 1.0);
            // Added rather than assigned, because the second click overlaps the tail of the first;
            // this is why the list starts out as zeros.
            out[i] +=
                (PortableMath::sin(fundamental * t) + 0.3 * PortableMath::sin(partial * t)) * env;
        }
    }
    fadeOut(out, 0.01);
    return out;
}

std::vector<double> thud(std::size_t count) {
    std::vector<double> out(count);
    Noise noise{thudSeed};
    double phase = 0;
    double lp = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double frequency = 80.0 * PortableMath::exp(-t / 0.03) + 70.0;  // 150 → 70 Hz
        // Summing small steps keeps the wave continuous while the pitch falls; computing the sine
        // of frequency × time with a changing frequency would bend the pitch wrongly. At 150 Hz
        // one step is about 0.0214 radians.
        phase = phase + frequency * twoPi / rate;                             // advanced before use
        const double s = PortableMath::sin(phase);
        const double w = noise.next();
        lp = lp + 0.05 * (w - lp);  // heavily low-passed noise
        const double v = s + 0.15 * lp;
        const double attack = std::min(t / 0.004, 1.0);  // 4 ms linear rise
        out[i] = PortableMath::exp(-t / 0.045) * attack * v;
    }
    fadeOut(out, 0.015);
    return out;
}

void fadeOut(std::vector<double>& samples, double seconds) {
    // Limited to the list's length so that the index below stays in range. For 0.015 s, 661.5
    // becomes 661: the last sample is multiplied by 0/661, the one before it by 1/661, and the
    // earliest in the fade by 660/661.
    const auto m = std::min(samples.size(), static_cast<std::size_t>(seconds * rate));
    const double span = static_cast<double>(m);
    for (std::size_t k = 0; k < m; ++k) {
        samples[samples.size() - 1 - k] *= static_cast<double>(k) / span;
    }
}

std::vector<double> level(std::vector<double> samples) {
    double sumOfSquares = 0;
    double peak = 0;
    for (const double s : samples) {
        sumOfSquares += s * s;
        peak = std::max(peak, std::fabs(s));
    }
    const double rms =
        std::sqrt(sumOfSquares / static_cast<double>(std::max<std::size_t>(samples.size(), 1)));
    // Written as a negation so that a NaN level also returns here, as silence does, before the
    // division by `rms`.
    if (!(rms > 0)) {
        return samples;
    }
    // With an RMS of 0.05 and a peak of 0.8 the gain would be 1.26 and the peak 1.01, so the gain
    // drops to 0.7079 / 0.8 = 0.885 and the RMS ends at about 0.044.
    double gain = targetRMS / rms;
    if (gain * peak > peakCeiling) {
        gain = peakCeiling / peak;
    }
    for (double& s : samples) {
        s *= gain;
    }
    return samples;
}

}  // namespace detail

std::vector<float> samples(LockSound sound) {
    // Rounded, because a product of a decimal fraction and the rate may land just below the whole
    // number in binary, and truncation would then lose a sample.
    const auto count = static_cast<std::size_t>(std::llround(duration(sound) * detail::rate));
    std::vector<double> raw;
    switch (sound) {
        case LockSound::lock:
            raw = detail::shh(count);
            break;
        case LockSound::unlock:
            raw = detail::tick(count);
            break;
        case LockSound::failure:
            raw = detail::thud(count);
            break;
    }
    const std::vector<double> leveled = detail::level(std::move(raw));
    return {leveled.begin(), leveled.end()};
}

namespace {

// Shifts put the lowest byte first whatever the machine's own byte order: 44100 (0xAC44) becomes
// 44 AC 00 00.
void put32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

std::int16_t pcm16(float sample) {
    // Must come before the clamp, which lets NaN through; converting NaN to an integer is
    // undefined.
    if (std::isnan(sample)) {
        return 0;
    }
    // Infinities end at ±1 here, so the conversion below is in range. For example, 0.5 gives
    // 16383.5, stored as 16384.
    const double clamped = std::clamp(static_cast<double>(sample), -1.0, 1.0);
    return static_cast<std::int16_t>(std::round(clamped * 32767.0));
}

}  // namespace

std::string wav(const std::vector<float>& samples) {
    // The RIFF size, 36 + 2 × count, must fit in 32 bits.
    constexpr std::size_t maxSamples = 2'147'483'629;
    // At the limit the RIFF size is 4,294,967,294; one more sample would make it 2^32, which wraps
    // to 0.
    if (samples.size() > maxSamples) {
        throw std::length_error("too many samples for a WAV file");
    }
    const auto dataBytes = static_cast<std::uint32_t>(2 * samples.size());
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);  // format chunk size
    put16(out, 1);   // PCM
    put16(out, 1);   // mono
    put32(out, static_cast<std::uint32_t>(sampleRate));
    put32(out, static_cast<std::uint32_t>(sampleRate * 2));  // byte rate
    put16(out, 2);                                           // block align
    put16(out, 16);                                          // bits per sample
    out += "data";
    put32(out, dataBytes);
    for (const float sample : samples) {
        // The unsigned cast keeps the two's complement bits: −1 is written as FF FF.
        put16(out, static_cast<std::uint16_t>(pcm16(sample)));
    }
    return out;
}

double rmsDB(const std::vector<float>& samples) {
    double sumOfSquares = 0;
    for (const float s : samples) {
        sumOfSquares += static_cast<double>(s) * static_cast<double>(s);
    }
    const double mean =
        sumOfSquares / static_cast<double>(std::max<std::size_t>(samples.size(), 1));
    // The factor is 10, not 20, because the mean is still squared: a constant 0.5 has a mean of
    // 0.25 and reads about −6 dB. The floor keeps log10 away from 0.
    return 10.0 * std::log10(std::max(mean, 1e-12));
}

double peakDB(const std::vector<float>& samples) {
    float peak = 0;
    for (const float s : samples) {
        // A NaN sample is skipped, since `std::max` keeps its first argument when the comparison
        // is false.
        peak = std::max(peak, std::fabs(s));
    }
    return 20.0 * std::log10(std::max(static_cast<double>(peak), 1e-12));
}

}  // namespace SoundSynth
}  // namespace torva
