// The live desktop on a private Xvfb with openbox:
// - the window list (onScreenWindows) and the number-only list at 20, 100 and 400 windows: the
//   number-only path must be at least 5× cheaper at 100 windows, and the full list at 400 no more
//   than 8× its cost at 20 (the backend asks again only about windows that changed; the requests
//   of a call are all sent before the first reply is read);
// - the window list when one window changed since the last listing (its WM_CLASS rewritten by
//   another client before each call), so that one window is asked about again;
// - a hot key typed through XTest to its action running on the main loop, median and p99 over 500
//   presses, beside a bare xcb client's time from a press to its key event and the time to a key
//   event handled on the main loop with no hot-key code (`loop_`), the three taking turns;
// - the hot corner and the peek watched (DesktopInputPort) with the pointer resting in the corner
//   after reaching it, then moving about the middle of the screen (200 relative motions), and keys
//   typed without the peek modifier: the main loop's wake-ups over KAVRA_REST_SECONDS (default
//   5) of rest and during the motions and keys, each goal 0.

#include <TorvaSystem/HotkeyCenter.hpp>
#include <TorvaSystem/WindowServer.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Link.hpp>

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
constexpr xcb_keycode_t controlKey = 37, altKey = 64, jKey = 44, kKey = 45, lKey = 46;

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

/// Waits for the next key press on a bare connection; false when none came within a second.
bool awaitPress(xcb_connection_t* c) {
    while (true) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
            std::free(event);
            if (press) {
                return true;
            }
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        if (poll(&fd, 1, 1000) <= 0) {
            return false;
        }
    }
}

void grabControlAlt(xcb_connection_t* c, xcb_keycode_t key) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::free(
        xcb_request_check(c, xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                                  key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
}

// The three take turns press by press, so that each meets the server in the same state (measured
// one after another, whichever came first was the fastest, by up to 2×).
void BM_HotkeyPressToAction(benchmark::State& state) {
    xcb_connection_t* typist = xcb_connect(server().display().c_str(), nullptr);
    for (auto _ : state) {
        // A bare client: its grab of ⌃⌥J, and the time from the press to its key event.
        xcb_connection_t* bareClient = xcb_connect(server().display().c_str(), nullptr);
        grabControlAlt(bareClient, jKey);
        // Ours: ⌃⌥K through the hot key center on the main loop.
        torva::MainLoop loop;
        auto connection = torva::X11Connection::open(loop, server().display().c_str());
        auto port = torva::makeHotkeyPort(connection.get());
        torva::HotkeyCenter center{*port, loop};
        std::vector<double> bare, ours, onLoop;
        Clock::time_point start;
        center.registerHotkey(
            torva::Shortcut{40, "K",
                            torva::Shortcut::Modifiers{torva::Shortcut::Modifiers::control,
                                                       torva::Shortcut::Modifiers::option}},
            [&] {
                ours.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            });
        // ⌃⌥L's key event handled on the same main loop through the X connection alone: what the
        // loop's wake-up costs, apart from the hot keys' own work.
        grabControlAlt(connection->get(), lKey);
        const auto subscription =
            connection->onEvent(XCB_KEY_PRESS, [&](const xcb_generic_event_t& event) {
                if (reinterpret_cast<const xcb_key_press_event_t&>(event).detail == lKey) {
                    onLoop.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
            });
        const auto onTheLoop = [&](std::vector<double>& times, xcb_keycode_t key) {
            typeCombination(typist, key);
            start = Clock::now();
            const std::size_t before = times.size();
            while (times.size() == before) {
                sd_event_run(loop.native(), 1'000'000);
            }
            sync(typist);
        };
        for (int i = 0; i < presses; ++i) {
            typeCombination(typist, jKey);
            start = Clock::now();
            if (!awaitPress(bareClient)) {
                state.SkipWithError("the bare client's press never came");
                break;
            }
            bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            sync(typist);
            onTheLoop(ours, kKey);
            onTheLoop(onLoop, lKey);
        }
        xcb_disconnect(bareClient);
        report(state, bare, "bare_");
        report(state, ours, "center_");
        report(state, onLoop, "loop_");
    }
    xcb_disconnect(typist);
}
BENCHMARK(BM_HotkeyPressToAction)->Iterations(1)->Unit(benchmark::kMillisecond);

/// Dispatches of `loop` (each one a wake-up) until `seconds` have passed.
int wakeUps(torva::MainLoop& loop, double seconds) {
    int count = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
        if (sd_event_run(loop.native(),
                         static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 0))) > 0) {
            ++count;
        }
    }
    return count;
}

void BM_DesktopInputAtRest(benchmark::State& state) {
    const char* restEnv = std::getenv("KAVRA_REST_SECONDS");
    const double rest = restEnv != nullptr ? std::atof(restEnv) : 5.0;
    for (auto _ : state) {
        torva::MainLoop loop;
        const auto link = std::make_shared<torva::X11Link>(loop, server().display());
        const auto input = torva::makeDesktopInputPort(link);
        int reached = 0;
        int peekChanges = 0;
        int otherKeys = 0;
        const auto corner = input->watchCorner(
            torva::TriggerSettings::Corner::topLeft,
            [&](auto event) { reached += event == torva::DesktopInputPort::CornerEvent::reached; });
        const auto peek = input->watchPeekKeys([&](auto) { ++peekChanges; }, [&] { ++otherKeys; });
        xcb_connection_t* mover = xcb_connect(server().display().c_str(), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(mover)).data->root;
        const auto relative = [&](std::int16_t dx, std::int16_t dy) {
            xcb_test_fake_input(mover, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, dx, dy, 0);
        };
        xcb_test_fake_input(mover, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 0, 0, 0);
        relative(-5, -5);
        sync(mover);
        // The corner's reach is the last wake-up before the rest.
        while (reached == 0) {
            sd_event_run(loop.native(), 1'000'000);
        }
        wakeUps(loop, 0.05);
        const int resting = wakeUps(loop, rest);

        xcb_test_fake_input(mover, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 600, 400, 0);
        relative(1, 1);
        sync(mover);
        // Leaving the corner is one wake-up (the barriers' leave), not counted below.
        wakeUps(loop, 0.05);

        for (int i = 0; i < 200; ++i) {
            relative(static_cast<std::int16_t>(i % 2 == 0 ? 7 : -7), 3);
        }
        constexpr xcb_keycode_t keyA = 38;
        for (int i = 0; i < 50; ++i) {
            xcb_test_fake_input(mover, XCB_KEY_PRESS, keyA, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(mover, XCB_KEY_RELEASE, keyA, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        sync(mover);
        const int moving = wakeUps(loop, 1.0);
        xcb_disconnect(mover);
        state.counters["rest_seconds"] = rest;
        state.counters["wakeups_at_rest"] = resting;
        state.counters["wakeups_moving_and_typing"] = moving;
        state.counters["peek_reports"] = peekChanges + otherKeys;
    }
}
BENCHMARK(BM_DesktopInputAtRest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
