// The covering decisions over window lists of 10, 100 and 1,000 windows: CoverPlanner::plan,
// FocusPlanner::plan and MotionTracker::update, against a bare loop that only reads every
// window's fields. Every benchmark reports the time per window ("per_window") and the heap
// allocations per call ("allocs"), counted by the replaced global operator new below.
//
//   build/default/Benchmarks/PlannerBench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true

#include <TorvaCore/covering/CoverPlanner.hpp>
#include <TorvaCore/covering/FocusPlanner.hpp>
#include <TorvaCore/covering/MotionTracker.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::uint64_t allocations = 0;  // the benchmarks run on one thread
}

// Kept out of line so that the compiler does not pair an inlined free with a visible new.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc{};
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    return operator new(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using torva::Rect;
using torva::WindowInfo;

constexpr std::int64_t ownPID = 1;
constexpr std::int64_t firstPID = 500;
const std::vector<Rect> displays{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};

/// A desktop of `count` windows spread over count / 4 (at least 8) processes, four windows each:
/// mostly ordinary windows of varied size over two displays, some floating panels, menu-bar and
/// Dock layers, a few too small to cover, and some of Kavra's own.
std::vector<WindowInfo> desktop(std::int64_t count) {
    const std::int64_t processes = std::max<std::int64_t>(count / 4, 8);
    std::vector<WindowInfo> windows;
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t layer = 0;
        if (i % 10 == 9) {
            layer = 25;
        } else if (i % 17 == 5) {
            layer = 3;
        }
        const std::int64_t owner = i % 23 == 11 ? ownPID : firstPID + i % processes;
        const double side = i % 13 == 7 ? 20.0 : static_cast<double>(200 + (i * 37) % 700);
        windows.push_back(WindowInfo{10000 + i, owner, layer,
                                     Rect{static_cast<double>((i * 97) % 3000),
                                          static_cast<double>((i * 53) % 800), side, side * 0.75}});
    }
    return windows;
}

torva::CoverInputs coverInputs(std::int64_t count) {
    torva::CoverInputs in;
    in.windows = desktop(count);
    in.lockedPIDs = {firstPID + 2, firstPID + 5, firstPID + 7};
    in.privatePIDs = {firstPID + 3, firstPID + 4, firstPID + 6};
    in.activePID = firstPID + 4;
    in.moving = {10002, 10006};
    in.displays = displays;
    in.peek = torva::Point{700, 400};
    in.ownPID = ownPID;
    return in;
}

void report(benchmark::State& state, std::uint64_t allocationsBefore) {
    const auto windows = static_cast<double>(state.range(0));
    state.counters["per_window"] = benchmark::Counter(
        windows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(allocations - allocationsBefore), benchmark::Counter::kAvgIterations);
}

void BM_BareLoop(benchmark::State& state) {
    const std::vector<WindowInfo> windows = desktop(state.range(0));
    const std::uint64_t before = allocations;
    for (auto _ : state) {
        // Independent sums, so that the loop waits on loads rather than on one chain of additions.
        std::int64_t integers = 0;
        double x = 0, y = 0, width = 0, height = 0;
        for (const WindowInfo& w : windows) {
            integers += w.number ^ w.ownerPID ^ w.layer;
            x += w.bounds.origin.x;
            y += w.bounds.origin.y;
            width += w.bounds.size.width;
            height += w.bounds.size.height;
        }
        benchmark::DoNotOptimize(integers);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(width);
        benchmark::DoNotOptimize(height);
    }
    report(state, before);
}

void BM_CoverPlan(benchmark::State& state) {
    const torva::CoverInputs in = coverInputs(state.range(0));
    state.counters["covered"] = static_cast<double>(torva::CoverPlanner::plan(in).size());
    const std::uint64_t before = allocations;
    for (auto _ : state) {
        auto result = torva::CoverPlanner::plan(in);
        benchmark::DoNotOptimize(result.data());
    }
    report(state, before);
}

void BM_FocusPlan(benchmark::State& state) {
    std::vector<WindowInfo> windows = desktop(state.range(0));
    // The front application's only window is the list's last: the walk covers every window.
    const std::int64_t frontPID = 99999;
    windows.back() = WindowInfo{1, frontPID, 0, Rect{1300, 100, 400, 300}};
    const std::uint64_t before = allocations;
    for (auto _ : state) {
        auto result = torva::FocusPlanner::plan(windows, displays, ownPID, frontPID);
        benchmark::DoNotOptimize(result.data());
    }
    report(state, before);
}

void BM_MotionUpdate(benchmark::State& state) {
    std::vector<WindowInfo> windows = desktop(state.range(0));
    torva::MotionTracker tracker{0.5};
    tracker.update(windows, 0);
    double now = 0;
    const std::uint64_t before = allocations;
    for (auto _ : state) {
        // Two windows are being dragged; everything else stands still.
        now += 0.016;
        windows[1].bounds.origin.x += 1;
        windows[windows.size() / 2].bounds.origin.y += 1;
        auto moving = tracker.update(windows, now);
        benchmark::DoNotOptimize(moving);
    }
    report(state, before);
}

BENCHMARK(BM_BareLoop)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_CoverPlan)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_FocusPlan)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_MotionUpdate)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
