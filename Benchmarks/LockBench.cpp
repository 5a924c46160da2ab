// The real Kavra locking a real X display (see Tests/Support/KavraWorld.hpp), at 1920×1080 with a
// window of text below:
//
// ShortcutToCover: from the lock shortcut's key press (XTest, Super+L) to the cover drawn with
//   the blurred snapshot and both grabs held, as another client sees it (its own grabs refused),
//   over 30 locks, each unlocked with the password. Counters: median and p99, in milliseconds.
// I3lockToGrab: the same run's reference, i3lock (Debian's package) from its exec to its keyboard
//   grab, over 30 starts.
// IdleUnlocked: Kavra started and left unlocked for KAVRA_IDLE_SECONDS (default 60): its
//   context switches (every wake-up is one) per minute and its resident memory; afterALock:1
//   the same once it has locked and been unlocked (its cover's connection and shared memory kept
//   for the next lock).
//
// Run: build/default/Benchmarks/LockBench   (needs Xvfb, openbox, xdotool, i3lock, dbus-daemon,
// python3-dbusmock and libpam-wrapper: scripts/setup installs them)

#include "Measure.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <KavraWorld.hpp>
#include <RunProcess.hpp>
#include <XTestClient.hpp>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using torva::bench::percentile;
using torva::bench::statusField;
using torva::harness::KavraWorld;

constexpr int rounds = 30;

void report(benchmark::State& state, const std::vector<double>& samples) {
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p99_ms"] = percentile(samples, 0.99);
    state.counters["samples"] = static_cast<double>(samples.size());
}

void ShortcutToCover(benchmark::State& state) {
    KavraWorld lock;
    lock.startApp();
    lock.x().startClient({"xmessage", "-center", "QUARTERLY FIGURES - CONFIDENTIAL"});
    lock.waitForLockShortcut();
    std::vector<double> samples;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const double pressed = torva::test::monotonicMilliseconds();
            lock.pressLockShortcut();
            lock.waitUntil("the cover", [&] { return lock.probe().grabsHeld(); });
            samples.push_back(torva::test::monotonicMilliseconds() - pressed);
            lock.typePassword(KavraWorld::password);
            lock.waitUntil("the unlock", [&] { return lock.probe().grabsFree(); });
        }
    }
    report(state, samples);
}
BENCHMARK(ShortcutToCover)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void I3lockToGrab(benchmark::State& state) {
    KavraWorld lock;
    std::vector<double> samples;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const double started = torva::test::monotonicMilliseconds();
            const pid_t i3lock = lock.x().startClient({"i3lock", "--nofork", "--color=000000"});
            lock.waitUntil("i3lock's grab", [&] { return !lock.probe().grabsFree(); });
            samples.push_back(torva::test::monotonicMilliseconds() - started);
            lock.x().stopClient(i3lock);
            lock.waitUntil("i3lock's end", [&] { return lock.probe().grabsFree(); });
        }
    }
    report(state, samples);
}
BENCHMARK(I3lockToGrab)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void IdleUnlocked(benchmark::State& state) {
    const char* configured = std::getenv("KAVRA_IDLE_SECONDS");
    const int seconds = configured != nullptr ? std::atoi(configured) : 60;
    KavraWorld lock;
    const pid_t app = lock.startApp();
    if (state.range(0) == 1) {
        // After one lock and unlock: what an unlocked Kavra keeps for the next lock.
        lock.waitForLockShortcut();
        lock.pressLockShortcut();
        lock.waitUntil("the cover", [&] { return lock.probe().grabsHeld(); });
        lock.typePassword(KavraWorld::password);
        lock.waitUntil("the unlock", [&] { return lock.probe().grabsFree(); });
    }
    // Let start-up settle before counting.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (auto _ : state) {
        const long before = statusField(app, "voluntary_ctxt_switches:") +
                            statusField(app, "nonvoluntary_ctxt_switches:");
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long after = statusField(app, "voluntary_ctxt_switches:") +
                           statusField(app, "nonvoluntary_ctxt_switches:");
        state.counters["wakeups_per_minute"] =
            static_cast<double>(after - before) * 60.0 / static_cast<double>(seconds);
        state.counters["rss_KiB"] = static_cast<double>(statusField(app, "VmRSS:"));
    }
}
BENCHMARK(IdleUnlocked)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("afterALock")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
