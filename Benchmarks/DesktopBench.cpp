// The live desktop on a private Xvfb with openbox:
// - the window list (onScreenWindows) and the number-only list at 20, 100 and 400 windows: the
//   number-only path must be at least 5× cheaper at 100 windows, and the full list at 400 no more
//   than 8× its cost at 20 (the backend asks again only about windows that changed; the requests
//   of a call are all sent before the first reply is read);
// - the window list when one window changed since the last listing (its WM_CLASS rewritten by
//   another client before each call), so that one window is asked about again;
// - a hot key typed through XTest to its action running on the main loop, median and p99 over 500
//   presses, beside a bare xcb client's time from the same press to its key event, and the time
//   to the same key event handled on the main loop with no hot-key code (`loop_`).

#include <TorvaSystem/HotkeyCenter.hpp>
#include <TorvaSystem/WindowServer.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>

#include <benchmark/benchmark.h>
#include <poll.h>
#include <systemd/sd-event.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "Measure.hpp"
#include "XHarness.hpp"

namespace {

using Clock = std::chrono::steady_clock;

torva::harness::XServer& server() {
    static torva::harness::XServer instance;
    return instance;
}

void sync(xcb_connection_t* c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

/// Keeps `count` mapped windows of another client on the server, and waits until the window
/// manager lists them all.
class Windows {
  public:
    explicit Windows(int count) {
        c_ = xcb_connect(server().display().c_str(), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        for (int i = 0; i < count; ++i) {
            const xcb_window_t w = xcb_generate_id(c_);
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root, static_cast<std::int16_t>(i % 600),
                              static_cast<std::int16_t>(i % 400), 200, 150, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_map_window(c_, w);
            windows_.push_back(w);
        }
        sync(c_);
    }
    ~Windows() { xcb_disconnect(c_); }

    /// Rewrites the WM_CLASS of one of the windows, and waits until the server has done it.
    void touch(std::size_t index) {
        const char className[] = "bench\0Bench";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, windows_[index % windows_.size()],
                            XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof className, className);
        sync(c_);
    }

  private:
    xcb_connection_t* c_;
    std::vector<xcb_window_t> windows_;
};

struct Desktop {
    torva::MainLoop loop;
    std::unique_ptr<torva::X11Connection> connection =
        torva::X11Connection::open(loop, server().display().c_str());
    std::unique_ptr<torva::WindowListPort> windows = torva::makeWindowListPort(connection.get());
    std::unique_ptr<torva::DisplayPort> displays = torva::makeDisplayPort(connection.get());
    torva::WindowServer windowServer{*windows, *displays};

    /// Waits until the window manager lists `count` windows and has finished with them: openbox
    /// goes on placing, focusing and decorating new windows for a long while after it lists them
    /// (about a minute for 400 here), and would compete with the measured calls for the CPU and
    /// the server. Finished means it used no CPU time over half a second.
    void waitForWindows(std::size_t count) {
        const auto deadline = Clock::now() + std::chrono::seconds(300);
        while (windowServer.onScreenWindowNumbers().size() < count && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        long used = -2;
        int quiet = 0;
        while (quiet < 5 && Clock::now() < deadline) {
            const long now = torva::bench::cpuTicks(server().windowManager());
            quiet = now == used ? quiet + 1 : 0;
            used = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
};

/// One listing of `count` windows, as the window server gives it (`list` returns a vector).
template <typename List>
void listWindows(benchmark::State& state, List list) {
    const auto count = static_cast<int>(state.range(0));
    Windows made{count};
    Desktop desktop;
    desktop.waitForWindows(static_cast<std::size_t>(count));
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto answer = list(desktop.windowServer);
        listed = answer.size();
        benchmark::DoNotOptimize(answer.data());
    }
    state.counters["windows"] = static_cast<double>(listed);
}

void BM_OnScreenWindows(benchmark::State& state) {
    listWindows(state, [](torva::WindowServer& server) { return server.onScreenWindows(); });
}
BENCHMARK(BM_OnScreenWindows)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_OnScreenWindowsOneChanged(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    Windows made{count};
    Desktop desktop;
    desktop.waitForWindows(static_cast<std::size_t>(count));
    std::size_t changed = 0;
    std::size_t listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        made.touch(changed++);
        state.ResumeTiming();
        const auto answer = desktop.windowServer.onScreenWindows();
        listed = answer.size();
        benchmark::DoNotOptimize(answer.data());
    }
    state.counters["windows"] = static_cast<double>(listed);
}
BENCHMARK(BM_OnScreenWindowsOneChanged)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_OnScreenWindowNumbers(benchmark::State& state) {
    listWindows(state, [](torva::WindowServer& server) { return server.onScreenWindowNumbers(); });
}
BENCHMARK(BM_OnScreenWindowNumbers)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

constexpr int presses = 500;
constexpr xcb_keycode_t controlKey = 37, altKey = 64, jKey = 44, kKey = 45;

void typeCombination(xcb_connection_t* c, xcb_keycode_t key) {
    for (const xcb_keycode_t k : {controlKey, altKey, key}) {
        xcb_test_fake_input(c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    for (const xcb_keycode_t k : {key, altKey, controlKey}) {
        xcb_test_fake_input(c, XCB_KEY_RELEASE, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xcb_flush(c);
}

void report(benchmark::State& state, std::vector<double>& microseconds, const char* prefix) {
    std::sort(microseconds.begin(), microseconds.end());
    state.counters[std::string{prefix} + "median_us"] = microseconds[microseconds.size() / 2];
    state.counters[std::string{prefix} + "p99_us"] = microseconds[microseconds.size() * 99 / 100];
}

void BM_HotkeyPressToAction(benchmark::State& state) {
    xcb_connection_t* typist = xcb_connect(server().display().c_str(), nullptr);
    for (auto _ : state) {
        // A bare client: its grab, and the time from the press to its key event.
        std::vector<double> bare;
        {
            xcb_connection_t* c = xcb_connect(server().display().c_str(), nullptr);
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            std::free(xcb_request_check(
                c, xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, jKey,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
            for (int i = 0; i < presses; ++i) {
                typeCombination(typist, jKey);
                const auto start = Clock::now();
                bool seen = false;
                while (!seen) {
                    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
                    xcb_generic_event_t* event = xcb_poll_for_event(c);
                    if (event == nullptr) {
                        poll(&fd, 1, 1000);
                        continue;
                    }
                    seen = (event->response_type & 0x7f) == XCB_KEY_PRESS;
                    std::free(event);
                }
                bare.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                sync(typist);
            }
            xcb_disconnect(c);
        }
        // Ours: the hot key center on the main loop.
        std::vector<double> ours;
        {
            torva::MainLoop loop;
            auto connection = torva::X11Connection::open(loop, server().display().c_str());
            auto port = torva::makeHotkeyPort(connection.get());
            torva::HotkeyCenter center{*port, loop};
            Clock::time_point start;
            center.registerHotkey(
                torva::Shortcut{40, "K",
                                torva::Shortcut::Modifiers{torva::Shortcut::Modifiers::control,
                                                           torva::Shortcut::Modifiers::option}},
                [&] {
                    ours.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                });
            for (int i = 0; i < presses; ++i) {
                typeCombination(typist, kKey);
                start = Clock::now();
                const std::size_t before = ours.size();
                while (ours.size() == before) {
                    sd_event_run(loop.native(), 1'000'000);
                }
                sync(typist);
            }
        }
        // The same grab as the bare client's, its key event handled on the main loop through the
        // X connection alone: what the loop's wake-up costs, apart from the hot keys' own work.
        std::vector<double> raw;
        {
            torva::MainLoop loop;
            auto connection = torva::X11Connection::open(loop, server().display().c_str());
            xcb_connection_t* c = connection->get();
            std::free(xcb_request_check(
                c, xcb_grab_key_checked(c, 1, connection->root(),
                                        XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, jKey,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
            Clock::time_point start;
            auto sub = connection->onEvent(XCB_KEY_PRESS, [&](const xcb_generic_event_t&) {
                raw.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            });
            for (int i = 0; i < presses; ++i) {
                typeCombination(typist, jKey);
                start = Clock::now();
                const std::size_t before = raw.size();
                while (raw.size() == before) {
                    sd_event_run(loop.native(), 1'000'000);
                }
                sync(typist);
            }
        }
        report(state, raw, "loop_");
        report(state, bare, "bare_");
        report(state, ours, "center_");
    }
    xcb_disconnect(typist);
}
BENCHMARK(BM_HotkeyPressToAction)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
