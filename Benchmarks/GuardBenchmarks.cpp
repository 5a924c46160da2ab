// The crash guard among real processes (see Tests/Support/GuardHarness.hpp):
//
// KillToLock: from the main app's SIGKILL to the lock request seen by the stand-in login manager,
//   over 200 kills with a marker of this boot in force (the relaunch cooldown is already running,
//   so each kill only locks and the benchmark starts the next main app itself). The same run
//   measures the raw delivery of the death: a bare watcher of the main app's bus name. Counters:
//   median and 99th percentile of both, in milliseconds.
// WaitingGuard: a guard with nothing to do, watched for KAVRA_IDLE_SECONDS (default 60) seconds:
//   its context switches (every wake-up is one) per minute and its resident memory.
//
// Run: build/default/Benchmarks/GuardBenchmarks   (the harness needs dbus-daemon and
// python3-dbusmock under /usr/bin/python3)

#include "Measure.hpp"

#include <benchmark/benchmark.h>
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/BootSession.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

#include <GuardHarness.hpp>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using torva::bench::percentile;
using torva::bench::statusField;

using torva::harness::GuardWorld;
using Kind = torva::harness::ObservedEvent::Kind;

torva::harness::WorldOptions worldOptions() {
    torva::harness::WorldOptions options;
    options.guardExecutable = KAVRA_GUARD_BUILT_PATH;
    options.standInExecutable = KAVRA_STANDIN_PATH;
    return options;
}

// A bare watcher of the main app's death: its own connection and thread, blocked in the bus's
// wait, timestamping each loss of the main app's name as it arrives.
class BareWatcher {
  public:
    explicit BareWatcher(const std::string& address)
        : connection_(address), thread_([this] { run(); }) {}
    ~BareWatcher() {
        stop_ = true;
        thread_.join();
    }
    std::vector<double> deaths() {
        std::lock_guard lock{mutex_};
        return deaths_;
    }

  private:
    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        const double at = torva::harness::monotonicMilliseconds();
        auto* self = static_cast<BareWatcher*>(userdata);
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) >= 0 &&
            *newOwner == '\0') {
            std::lock_guard lock{self->mutex_};
            self->deaths_.push_back(at);
        }
        return 0;
    }
    void run() {
        const std::string rule =
            "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
            std::string{torva::Brand::bundleIdentifier} + "'";
        sd_bus_add_match(connection_.get(), nullptr, rule.c_str(), &BareWatcher::onSignal, this);
        while (!stop_) {
            while (sd_bus_process(connection_.get(), nullptr) > 0) {
            }
            sd_bus_wait(connection_.get(), 50'000);
        }
    }
    torva::harness::BusConnection connection_;
    std::mutex mutex_;
    std::vector<double> deaths_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void KillToLock(benchmark::State& state) {
    GuardWorld world{worldOptions()};
    auto& observer = world.observer();
    torva::LockMarkerStore{world.dataHome() / "Kavra" / "state.json"}.write(
        torva::LockMarker{torva::Date{std::chrono::seconds{1'740'817'800}},
                          torva::BootSession::current(*torva::makeBootSessionPort()), 0});
    // The guard starts with no main app and a marker of this boot: it locks and relaunches, and
    // its cooldown begins. Every kill below only locks.
    auto guard = world.startGuard();
    const auto first = observer.waitFor(Kind::started, 0, 10'000);
    if (!first) {
        state.SkipWithError("the guard did not relaunch the main app");
        return;
    }
    pid_t app = first->pid;
    BareWatcher bare{world.sessionAddress()};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its match is in place
    std::vector<double> lockLatency;
    std::vector<double> deathLatency;
    for (auto _ : state) {
        if (app == 0) {
            const std::size_t before = observer.events().size();
            app = world.startMainApp();
            observer.waitFor(Kind::started, before, 5000);
        }
        const std::size_t mark = observer.events().size();
        const double killedAt = world.killMainApp(app);
        app = 0;
        const auto lock = observer.waitFor(Kind::sessionLock, mark, 5000);
        if (!lock) {
            state.SkipWithError("a kill gave no lock request");
            return;
        }
        std::vector<double> deaths = bare.deaths();
        for (int i = 0; i < 5000 && deaths.size() <= deathLatency.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            deaths = bare.deaths();
        }
        if (deaths.size() != deathLatency.size() + 1) {
            state.SkipWithError("the bare watcher missed a death");
            return;
        }
        lockLatency.push_back(lock->at - killedAt);
        deathLatency.push_back(deaths.back() - killedAt);
        state.SetIterationTime((lock->at - killedAt) / 1000.0);
        world.reapAdopted();
    }
    state.counters["lock_p50_ms"] = percentile(lockLatency, 0.5);
    state.counters["lock_p99_ms"] = percentile(lockLatency, 0.99);
    state.counters["death_p50_ms"] = percentile(deathLatency, 0.5);
    state.counters["death_p99_ms"] = percentile(deathLatency, 0.99);
    state.counters["kills"] = static_cast<double>(lockLatency.size());
}
BENCHMARK(KillToLock)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void WaitingGuard(benchmark::State& state) {
    const char* configured = std::getenv("KAVRA_IDLE_SECONDS");
    const int seconds = configured ? std::atoi(configured) : 60;
    GuardWorld world{worldOptions()};
    world.startMainApp();
    auto guard = world.startGuard();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let start-up settle
    for (auto _ : state) {
        const long before = statusField(guard.pid(), "voluntary_ctxt_switches:") +
                            statusField(guard.pid(), "nonvoluntary_ctxt_switches:");
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long after = statusField(guard.pid(), "voluntary_ctxt_switches:") +
                           statusField(guard.pid(), "nonvoluntary_ctxt_switches:");
        state.SetIterationTime(seconds);
        state.counters["wakeups_per_minute"] = static_cast<double>(after - before) * 60.0 / seconds;
        state.counters["rss_kib"] = static_cast<double>(statusField(guard.pid(), "VmRSS:"));
        state.counters["seconds_watched"] = seconds;
    }
}
BENCHMARK(WaitingGuard)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
