// The sound player on the real ALSA output (the "null" device, which takes every frame at once):
// how long `play` of a sound that is already built keeps the caller (goal: under 0.1 ms median),
// with the number of syntheses it caused (must be 0), and the first `play` of each sound, which
// builds it.
//
// Every call is timed on its own; the median and the 99th percentile of those times are reported
// as counters (in microseconds), beside Google Benchmark's mean.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/SoundPlayer.hpp>
#include <TorvaSystem/linux/AlsaBackends.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* device = "null";

void reportTimes(benchmark::State& state, std::vector<double>& microseconds) {
    if (microseconds.empty()) {
        return;
    }
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[(microseconds.size() * 99) / 100];
}

torva::LockSound soundOf(const benchmark::State& state) {
    return torva::allCases<torva::LockSound>[static_cast<std::size_t>(state.range(0))];
}

void BM_PlayBuiltSound(benchmark::State& state) {
    const auto sound = soundOf(state);
    state.SetLabel(std::string{torva::rawValue(sound)});
    torva::MainLoop loop;
    const auto output = torva::makeSoundOutputPort(loop, device);
    int syntheses = 0;
    torva::SoundPlayer player{*output, [&](torva::LockSound which) {
                                  ++syntheses;
                                  return torva::SoundPlayer::synthesize(which);
                              }};
    player.play(sound);  // builds it
    syntheses = 0;
    std::vector<double> times;
    times.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = Clock::now();
        player.play(sound);
        const auto end = Clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    reportTimes(state, times);
    state.counters["syntheses"] = syntheses;
    if (syntheses != 0) {
        state.SkipWithError("a play of a built sound synthesised it again");
    }
}
BENCHMARK(BM_PlayBuiltSound)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_FirstPlay(benchmark::State& state) {
    const auto sound = soundOf(state);
    state.SetLabel(std::string{torva::rawValue(sound)});
    torva::MainLoop loop;
    const auto output = torva::makeSoundOutputPort(loop, device);
    std::vector<double> times;
    int syntheses = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto player = std::make_unique<torva::SoundPlayer>(*output, [&](torva::LockSound which) {
            ++syntheses;
            return torva::SoundPlayer::synthesize(which);
        });
        state.ResumeTiming();
        const auto start = Clock::now();
        player->play(sound);
        const auto end = Clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        state.PauseTiming();
        player.reset();  // ends its worker
        state.ResumeTiming();
    }
    reportTimes(state, times);
    state.counters["syntheses_per_first_play"] =
        static_cast<double>(syntheses) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstPlay)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
