// Building the three product sounds: synthesis, levelling and WAV packing. The player does this
// once per sound; the goal is all three together well under a millisecond.

#include <TorvaCore/sound/SoundSynth.hpp>

#include <benchmark/benchmark.h>

namespace {

void BM_AllThreeSoundsAsWAV(benchmark::State& state) {
    for (auto _ : state) {
        for (const torva::LockSound sound : torva::allCases<torva::LockSound>) {
            auto bytes = torva::SoundSynth::wav(torva::SoundSynth::samples(sound));
            benchmark::DoNotOptimize(bytes);
        }
    }
}
BENCHMARK(BM_AllThreeSoundsAsWAV)->Unit(benchmark::kMicrosecond);

void BM_OneSound(benchmark::State& state) {
    const auto sound = torva::allCases<torva::LockSound>[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string{torva::rawValue(sound)});
    for (auto _ : state) {
        auto bytes = torva::SoundSynth::wav(torva::SoundSynth::samples(sound));
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_OneSound)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
