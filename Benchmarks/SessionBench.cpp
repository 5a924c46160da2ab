// The session services among real processes (private buses, the stand-in login manager and
// screen saver of Tools/Harness/GuardHarness.hpp):
//
// LockedHintToAction: from asking the login manager to flip the graphical session's LockedHint
//   to `onMacOSLocked` / `onMacOSUnlocked` running on the loop, over 200 flips; the same run
//   times a bare sd-bus client's receipt of the same PropertiesChanged, on its own connection and
//   thread. Counters: median and 99th percentile of both, in microseconds, and their ratio.
// IdleSessionServices: a process holding a SessionEvents (both buses and an X server) and a
//   held DisplayAwake, with nothing happening, watched for KAVRA_IDLE_SECONDS (default 60)
//   seconds: its context switches (every wake-up is one) per minute.
//
// Run: build/default/Benchmarks/SessionBench   (needs dbus-daemon, python3-dbusmock under
// /usr/bin/python3, and Xvfb for the idle run)

#include "Measure.hpp"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-event.h>
#include <unistd.h>
#include <TorvaSystem/DisplayAwake.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/SessionEvents.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>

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
using torva::harness::monotonicMilliseconds;

const std::string session = GuardWorld::sessionPath();

torva::harness::WorldOptions worldOptions() {
    torva::harness::WorldOptions options;
    options.loginManager = true;
    options.screenSaver = true;
    return options;
}

// A bare client of the login manager's LockedHint changes: its own connection and thread,
// blocked in the bus's wait, timestamping each change as it arrives.
class BareClient {
  public:
    explicit BareClient(const std::string& address) : connection_(address) {
        const std::string rule =
            "type='signal',sender='org.freedesktop.login1',path='" + session +
            "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'";
        sd_bus_add_match(connection_.get(), nullptr, rule.c_str(), &BareClient::onSignal, this);
        thread_ = std::thread{[this] { run(); }};
    }
    ~BareClient() {
        stop_ = true;
        thread_.join();
    }
    std::size_t count() {
        std::lock_guard lock{mutex_};
        return receipts_.size();
    }
    std::vector<double> receipts() {
        std::lock_guard lock{mutex_};
        return receipts_;
    }

  private:
    static int onSignal(sd_bus_message*, void* userdata, sd_bus_error*) {
        const double at = monotonicMilliseconds();
        auto* self = static_cast<BareClient*>(userdata);
        std::lock_guard lock{self->mutex_};
        self->receipts_.push_back(at);
        return 0;
    }
    void run() {
        while (!stop_) {
            while (sd_bus_process(connection_.get(), nullptr) > 0) {
            }
            sd_bus_wait(connection_.get(), 50'000);
        }
    }
    torva::harness::BusConnection connection_;
    std::mutex mutex_;
    std::vector<double> receipts_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Dispatches until `done()` or the timeout; whether it held.
bool runUntil(torva::MainLoop& loop, const std::function<bool()>& done, int milliseconds) {
    const double deadline = monotonicMilliseconds() + milliseconds;
    while (!done()) {
        const double left = deadline - monotonicMilliseconds();
        if (left <= 0) {
            return false;
        }
        sd_event_run(loop.native(), static_cast<std::uint64_t>(left * 1000) + 1);
    }
    return true;
}

void LockedHintToAction(benchmark::State& state) {
    GuardWorld world{worldOptions()};
    world.adoptEnvironment();
    torva::MainLoop loop;
    const auto services = torva::makeSystemServices(loop);
    const auto events = torva::SessionEvents::make(
        torva::SessionEvents::Names::system, {*services->sessionSignals, *services->screenChanges});
    std::vector<double> called;
    events->onMacOSLocked = [&] { called.push_back(monotonicMilliseconds()); };
    events->onMacOSUnlocked = [&] { called.push_back(monotonicMilliseconds()); };
    BareClient bare{world.systemAddress()};
    // The driver's requests go out from the loop's thread without blocking it.
    torva::harness::BusConnection driver{world.systemAddress()};
    sd_bus_attach_event(driver.get(), loop.native(), 0);

    std::vector<double> actionLatency;
    std::vector<double> bareLatency;
    bool locked = false;
    for (auto _ : state) {
        locked = !locked;
        const std::size_t calledBefore = called.size();
        const std::size_t bareBefore = bare.count();
        const double start = monotonicMilliseconds();
        sd_bus_call_method_async(driver.get(), nullptr, "org.freedesktop.login1", session.c_str(),
                                 "org.freedesktop.login1.Session", "SetLockedHint", nullptr,
                                 nullptr, "b", static_cast<int>(locked));
        if (!runUntil(
                loop, [&] { return called.size() > calledBefore && bare.count() > bareBefore; },
                5000)) {
            state.SkipWithError("a LockedHint change did not arrive");
            break;
        }
        state.SetIterationTime((called.back() - start) / 1000.0);
        actionLatency.push_back((called.back() - start) * 1000.0);
        bareLatency.push_back((bare.receipts().back() - start) * 1000.0);
    }
    sd_bus_detach_event(driver.get());
    const double action = percentile(actionLatency, 0.5);
    const double raw = percentile(bareLatency, 0.5);
    state.counters["action_p50_us"] = action;
    state.counters["action_p99_us"] = percentile(actionLatency, 0.99);
    state.counters["bare_p50_us"] = raw;
    state.counters["bare_p99_us"] = percentile(bareLatency, 0.99);
    state.counters["p50_ratio"] = raw > 0 ? action / raw : 0;
    state.counters["flips"] = static_cast<double>(actionLatency.size());
}
BENCHMARK(LockedHintToAction)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The idle process: everything the main app would hold, then the loop, until killed.
[[noreturn]] void idleHolder(int ready) {
    torva::MainLoop loop;
    const auto services = torva::makeSystemServices(loop);
    const auto events = torva::SessionEvents::make(
        torva::SessionEvents::Names::system, {*services->sessionSignals, *services->screenChanges});
    torva::DisplayAwake awake{"idle", *services->displayInhibit};
    awake.hold();
    const char held = awake.isHeld() ? '1' : '0';
    (void)!write(ready, &held, 1);
    close(ready);
    loop.run();
    _exit(0);
}

void IdleSessionServices(benchmark::State& state) {
    const char* configured = std::getenv("KAVRA_IDLE_SECONDS");
    const int seconds = configured ? std::atoi(configured) : 60;
    GuardWorld world{worldOptions()};
    world.adoptEnvironment();
    sd_bus_call_method(world.sessionBus().get(), "org.freedesktop.ScreenSaver",
                       "/org/freedesktop/ScreenSaver", "org.freedesktop.DBus.Mock", "AddMethod",
                       nullptr, nullptr, "sssss", "org.freedesktop.ScreenSaver", "Inhibit", "ss",
                       "u", "ret = dbus.UInt32(7)");
    // An X server for the screen-change listener: the first free display number from 60 on.
    std::string display;
    torva::harness::ChildProcess xserver;
    for (int number = 60; number < 200 && display.empty(); ++number) {
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
            std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            continue;
        }
        display = ":" + std::to_string(number);
        xserver = torva::harness::ChildProcess{
            {"/usr/bin/Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            world.environment()};
        const double deadline = monotonicMilliseconds() + 10'000;
        while (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
               monotonicMilliseconds() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    setenv("DISPLAY", display.c_str(), 1);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    const pid_t holder = fork();
    if (holder == 0) {
        close(pipeFds[0]);
        idleHolder(pipeFds[1]);
    }
    close(pipeFds[1]);
    char held = '0';
    const bool ready = read(pipeFds[0], &held, 1) == 1;
    close(pipeFds[0]);
    if (!ready || held != '1') {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        state.SkipWithError("the idle process did not hold the displays awake");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let start-up settle
    for (auto _ : state) {
        const long before = statusField(holder, "voluntary_ctxt_switches:") +
                            statusField(holder, "nonvoluntary_ctxt_switches:");
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long after = statusField(holder, "voluntary_ctxt_switches:") +
                           statusField(holder, "nonvoluntary_ctxt_switches:");
        state.SetIterationTime(seconds);
        state.counters["wakeups_per_minute"] = static_cast<double>(after - before) * 60.0 / seconds;
        state.counters["seconds_watched"] = seconds;
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}
BENCHMARK(IdleSessionServices)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
