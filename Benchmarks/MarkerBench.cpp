// Lock marker: atomic write into a temporary folder, and read plus decode.
// Run: build/default/Benchmarks/MarkerBench --benchmark_repetitions=5
//      --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <TorvaCore/guard/LockMarker.hpp>

#include <filesystem>

namespace {

// The three benchmarks share this one record, so their times for writing, reading and decoding can
// be compared.
const torva::LockMarker marker{torva::dateFromUnixSeconds(1740817800),
                               "0e3f6c1a-6b2d-4d8e-9a51-2f7c0d9b8e11", 3};

// Each benchmark makes its own folder, and the destructor removes the whole tree, so runs leave no
// marker behind for one another.
struct Folder {
    std::filesystem::path path;
    Folder() {
        char pattern[] = "/tmp/torva-bench.XXXXXX";
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array, not
        // a pointer to a literal.
        path = ::mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

void MarkerWrite(benchmark::State& state) {
    Folder folder;
    const torva::LockMarkerStore store{folder.path / "Kavra" / "state.json"};
    for (auto _ : state) {
        store.write(marker);
    }
}
BENCHMARK(MarkerWrite)->Unit(benchmark::kMicrosecond);

void MarkerReadAndDecode(benchmark::State& state) {
    Folder folder;
    const torva::LockMarkerStore store{folder.path / "state.json"};
    // One write before the loop gives read a file to find and stays out of the timing.
    store.write(marker);
    for (auto _ : state) {
        auto read = store.read();
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(MarkerReadAndDecode)->Unit(benchmark::kMicrosecond);

void MarkerDecodeOnly(benchmark::State& state) {
    // Encoding once up front leaves only the parsing in the timed loop.
    const std::string bytes = marker.encoded();
    for (auto _ : state) {
        auto decoded = torva::LockMarker::decode(bytes);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(MarkerDecodeOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
