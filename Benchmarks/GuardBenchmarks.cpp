// The crash guard among real processes (see Tests/Support/GuardHarness.hpp):
//
// KillToLock: from the main app's SIGKILL to the lock request seen by the stand-in login manager,
//   over 200 kills with a marker of this boot in force (the relaunch cooldown is already running,
//   so each kill only locks and the benchmark starts the next main app itself). The same run
//   measures the raw delivery of the death: a bare watcher of the main app's bus name. Counters:
//   median and 99th percentile of both, in milliseconds.
// WaitingGuard: a guard with nothing to do, watched for KAVRA_IDLE_SECONDS (default 60) seconds:
//   its context switches (every wake-up is one) per minute and its resident memory.
// StartToReady: from the guard's start (fork) to its READY=1 on the notify socket the service
//   manager would hold, over 30 starts: median and 99th percentile.
//
// With KAVRA_GUARD_BASELINE=PATH each benchmark also runs another build's KavraGuard (".../
// baseline") beside this build's (".../built"), in the same run, so that a change is measured
// before and after under the same load.
//
// Run: build/default/Benchmarks/GuardBenchmarks   (the harness needs dbus-daemon and
// python3-dbusmock under /usr/bin/python3)

#include "Measure.hpp"

#include <benchmark/benchmark.h>
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/BootSession.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <GuardHarness.hpp>
#include <RunProcess.hpp>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace {

using torva::bench::percentile;
using torva::bench::statusField;

using torva::harness::GuardWorld;
using Kind = torva::harness::ObservedEvent::Kind;

torva::harness::WorldOptions worldOptions(const std::string& guard) {
    torva::harness::WorldOptions options;
    options.guardExecutable = guard;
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

void KillToLock(benchmark::State& state, const std::string& guardExecutable) {
    GuardWorld world{worldOptions(guardExecutable)};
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

void WaitingGuard(benchmark::State& state, const std::string& guardExecutable) {
    const char* configured = std::getenv("KAVRA_IDLE_SECONDS");
    const int seconds = configured ? std::atoi(configured) : 60;
    GuardWorld world{worldOptions(guardExecutable)};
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

// A notify socket as the service manager holds one for a Type=notify unit.
class NotifySocket {
  public:
    explicit NotifySocket(std::filesystem::path path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
            throw std::runtime_error("no notify socket at " + path_.string());
        }
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    ~NotifySocket() {
        ::close(fd_);
        std::filesystem::remove(path_);
    }
    const std::filesystem::path& path() const { return path_; }

    /// The time READY=1 arrived, or nothing after `timeoutMilliseconds`.
    std::optional<double> waitForReady(int timeoutMilliseconds) const {
        const double deadline = torva::harness::monotonicMilliseconds() + timeoutMilliseconds;
        for (;;) {
            const double left = deadline - torva::harness::monotonicMilliseconds();
            pollfd entry{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left) + 1) <= 0) {
                return std::nullopt;
            }
            char message[4096];
            const ssize_t length = ::recv(fd_, message, sizeof message, 0);
            const double at = torva::harness::monotonicMilliseconds();
            if (length > 0) {
                const std::string_view text{message, static_cast<std::size_t>(length)};
                if (text == "READY=1" || text.starts_with("READY=1\n") ||
                    text.find("\nREADY=1") != std::string_view::npos) {
                    return at;
                }
            }
        }
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

void StartToReady(benchmark::State& state, const std::string& guardExecutable) {
    GuardWorld world{worldOptions(guardExecutable)};
    world.startMainApp();
    const NotifySocket notify{world.dataHome() / "notify"};
    const std::string guard =
        (world.bundle() / std::string{torva::Brand::guardExecutable}).string();
    std::vector<double> latency;
    for (auto _ : state) {
        const double startedAt = torva::harness::monotonicMilliseconds();
        torva::test::ChildProcess child{
            {guard}, world.environment({"NOTIFY_SOCKET=" + notify.path().string()})};
        const auto ready = notify.waitForReady(10'000);
        child.stop();
        if (!ready) {
            state.SkipWithError("the guard sent no READY=1");
            return;
        }
        latency.push_back(*ready - startedAt);
        state.SetIterationTime((*ready - startedAt) / 1000.0);
    }
    state.counters["ready_p50_ms"] = percentile(latency, 0.5);
    state.counters["ready_p99_ms"] = percentile(latency, 0.99);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> guards{{"built", KAVRA_GUARD_BUILT_PATH}};
    if (const char* baseline = std::getenv("KAVRA_GUARD_BASELINE"); baseline && *baseline) {
        guards.emplace_back("baseline", baseline);
    }
    for (const auto& [label, path] : guards) {
        benchmark::RegisterBenchmark(("KillToLock/" + label).c_str(), KillToLock, path)
            ->Iterations(200)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("WaitingGuard/" + label).c_str(), WaitingGuard, path)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("StartToReady/" + label).c_str(), StartToReady, path)
            ->Iterations(30)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
