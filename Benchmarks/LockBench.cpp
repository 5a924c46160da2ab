// The real Kavra locking a real X display (see Tests/Support/KavraWorld.hpp), at 1920×1080 with a
// window of text below:
//
// ShortcutToCover: from the lock shortcut's key press (XTest, Super+L) to the cover drawn with
//   the blurred snapshot and both grabs held, as another client sees it (its own grabs refused),
//   over 30 locks, each unlocked with the password. Counters: median and p99, in milliseconds.
// FirstLockAfterStart: the same, for the first lock of a Kavra just started (its drawing
//   libraries, fonts and memory touched for the first time), over 8 starts.
// ShortcutToUnreadable/N: see below.
// I3lockToGrab: the same run's reference, i3lock (Debian's package) from its exec to its keyboard
//   grab, over 30 starts.
// IdleUnlocked: Kavra started and left unlocked for KAVRA_IDLE_SECONDS (default 60): its
//   context switches (every wake-up is one) per minute and its resident memory; afterALock:1
//   the same once it has locked and been unlocked (its cover's connection and shared memory kept
//   for the next lock).
// HolderLocked: the cover holder's resident memory while it holds a lock.
//
// Run: build/default/Benchmarks/LockBench   (needs Xvfb, openbox, xdotool, i3lock, dbus-daemon,
// python3-dbusmock and libpam-wrapper: scripts/setup installs them)

#include "Measure.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <KavraWorld.hpp>
#include <RunProcess.hpp>
#include <ScreenProbe.hpp>
#include <XTestClient.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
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

/// Starts a compositor on the world's display and waits until it owns the screen's manager
/// selection: 1 xfwm4 (in openbox's place) with its compositor, 2 picom with fading over openbox
/// (Debian's example settings: a 0.03 step every 10 ms).
void startCompositor(KavraWorld& lock, int which) {
    if (which == 0) {
        return;
    }
    if (which == 1) {
        lock.x().startClient({"xfwm4", "--replace", "--compositor=on", "--sm-client-disable"});
    } else {
        lock.x().startClient({"picom", "--config", "/dev/null", "--backend", "xrender", "--fading",
                              "--fade-in-step", "0.03", "--fade-out-step", "0.03", "--fade-delta",
                              "10"});
    }
    xcb_connection_t* c = xcb_connect(lock.x().display().c_str(), nullptr);
    const std::string name{"_NET_WM_CM_S0"};
    auto* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t selection = atom != nullptr ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(atom);
    lock.waitUntil("the compositor", [&] {
        auto* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
        const bool owned = owner != nullptr && owner->owner != XCB_NONE;
        std::free(owner);
        return owned;
    });
    xcb_disconnect(c);
}

// ShortcutToUnreadable/N: from the lock shortcut's key press to the window's text unreadable on
// the screen (Legibility in ScreenProbe.hpp: its letters' edges below a twentieth of their
// contrast), and to both grabs held, over 30 locks; N: 0 no compositor, 1 xfwm4 compositing,
// 2 picom with fading. Kavra starts (and parks its covers) before the compositor's fade time.
void ShortcutToUnreadable(benchmark::State& state) {
    KavraWorld lock;
    const auto desktop = lock.probe().capture();
    startCompositor(lock, static_cast<int>(state.range(0)));
    lock.startApp();
    lock.x().startClient({"xmessage", "-center", "-fn", "-*-*-bold-r-*-*-24-*-*-*-*-*-*-*",
                          "QUARTERLY FIGURES - CONFIDENTIAL"});
    lock.waitUntil("the window of text", [&] { return lock.probe().capture() != desktop; });
    lock.waitForLockShortcut();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // what a compositor fades in is done
    const torva::test::Legibility legible{lock.probe().capture(), desktop, KavraWorld::screenWidth};
    const auto readable = [&] {
        return legible.readable(
            lock.probe().capture(legible.x(), legible.y(), legible.width(), legible.height()));
    };
    if (!readable()) {
        state.SkipWithError("the text is not readable before the lock");
        return;
    }
    std::vector<double> unreadable;
    std::vector<double> grabbed;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const double pressed = torva::test::monotonicMilliseconds();
            lock.pressLockShortcut();
            std::optional<double> hidden;
            std::optional<double> held;
            lock.waitUntil("the cover", [&] {
                const double now = torva::test::monotonicMilliseconds() - pressed;
                if (!hidden && !readable()) {
                    hidden = now;
                }
                if (!held && lock.probe().grabsHeld()) {
                    held = torva::test::monotonicMilliseconds() - pressed;
                }
                return hidden && held;
            });
            unreadable.push_back(*hidden);
            grabbed.push_back(*held);
            lock.typePassword(KavraWorld::password);
            lock.waitUntil("the unlock", [&] { return lock.probe().grabsFree() && readable(); });
        }
    }
    state.counters["unreadable_median_ms"] = percentile(unreadable, 0.5);
    state.counters["unreadable_p99_ms"] = percentile(unreadable, 0.99);
    state.counters["grab_median_ms"] = percentile(grabbed, 0.5);
    state.counters["samples"] = static_cast<double>(unreadable.size());
}
BENCHMARK(ShortcutToUnreadable)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void FirstLockAfterStart(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        for (int round = 0; round < 8; ++round) {
            KavraWorld lock;
            lock.startApp();
            lock.x().startClient({"xmessage", "-center", "QUARTERLY FIGURES - CONFIDENTIAL"});
            lock.waitForLockShortcut();
            const double pressed = torva::test::monotonicMilliseconds();
            lock.pressLockShortcut();
            lock.waitUntil("the cover", [&] { return lock.probe().grabsHeld(); });
            samples.push_back(torva::test::monotonicMilliseconds() - pressed);
        }
    }
    report(state, samples);
}
BENCHMARK(FirstLockAfterStart)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

/// The cover holder's pid: the client of the first window the cover property names, as the
/// server knows it (X-Resource).
pid_t holderPid(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::string name{"_KAVRA_COVER"};
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    xcb_get_property_reply_t* named = xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, screen->root, atom != nullptr ? atom->atom : 0, XCB_ATOM_WINDOW, 0,
                         1),
        nullptr);
    pid_t pid = -1;
    if (named != nullptr && xcb_get_property_value_length(named) >= 4) {
        xcb_res_client_id_spec_t spec{
            *static_cast<const xcb_window_t*>(xcb_get_property_value(named)),
            XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        xcb_res_query_client_ids_reply_t* ids =
            xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr);
        if (ids != nullptr) {
            auto it = xcb_res_query_client_ids_ids_iterator(ids);
            if (it.rem > 0 && xcb_res_client_id_value_value_length(it.data) == 1) {
                pid = static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
            }
            std::free(ids);
        }
    }
    std::free(named);
    std::free(atom);
    xcb_disconnect(c);
    return pid;
}

// HolderLocked: the cover holder's resident memory while it holds a lock (its pictures live in
// the X server, not in it).
void HolderLocked(benchmark::State& state) {
    KavraWorld lock;
    lock.startApp();
    lock.waitForLockShortcut();
    lock.pressLockShortcut();
    lock.waitUntil("the cover", [&] { return lock.probe().grabsHeld(); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto _ : state) {
        const pid_t holder = holderPid(lock.x().display());
        state.counters["rss_KiB"] = static_cast<double>(statusField(holder, "VmRSS:"));
    }
}
BENCHMARK(HolderLocked)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
