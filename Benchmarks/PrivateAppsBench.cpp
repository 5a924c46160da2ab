// The real Kavra over real apps (Tests/Support/PrivateAppsWorld.hpp): a private chat app and a
// notes app, each a window of sharp text, at 1920×1080 with openbox. "Readable" is the text's
// legibility on the screen (ScreenProbe.hpp: its letters' edges above a twentieth of their
// contrast), sampled as fast as the server answers.
//
// PrivateAppToBack: the focus moved from the chat app to notes (SetInputFocus, as a click gives
//   it) to the chat app's text unreadable, over 30 rounds; PrivateAppToFront the other way.
// FocusBlurFollows: with the focus blur on, the focus moved between the two to the newly front
//   window readable and the other unreadable.
// CoverFollowsDrag: the chat app's window (behind, covered) moved by the app in 200 steps, the
//   window manager moving the frame: from each ConfigureNotify of the frame to the cover's
//   ConfigureNotify at the matching place, as another client hears them; and how many screen
//   samples of the window's place during the moves showed its text.
// CoversAtRest: covers up and nothing moving: Kavra's wake-ups (context switches) in 30 s;
//   with 30 windows of the chat app covered, Kavra's resident memory.
//
// Run: build/default/Benchmarks/PrivateAppsBench   (needs what LockBench needs)

#include "Measure.hpp"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>
#include <PrivateAppsWorld.hpp>
#include <RunProcess.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using torva::bench::percentile;
using torva::bench::statusField;
using torva::harness::PrivateAppsWorld;
using torva::test::monotonicMilliseconds;

constexpr int rounds = 30;

void report(benchmark::State& state, const std::vector<double>& samples,
            const std::string& prefix = "") {
    state.counters[prefix + "median_ms"] = percentile(samples, 0.5);
    state.counters[prefix + "p99_ms"] = percentile(samples, 0.99);
    state.counters["samples"] = static_cast<double>(samples.size());
}

void PrivateAppToBackAndFront(benchmark::State& state) {
    PrivateAppsWorld world;
    std::vector<double> toBack;
    std::vector<double> toFront;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            double start = monotonicMilliseconds();
            world.focus(world.chat());
            world.lock().waitUntil("the chat app shown",
                                   [&] { return world.readable(world.chat()); });
            toFront.push_back(monotonicMilliseconds() - start);
            start = monotonicMilliseconds();
            world.focus(world.notes());
            world.lock().waitUntil("the chat app blurred",
                                   [&] { return !world.readable(world.chat()); });
            toBack.push_back(monotonicMilliseconds() - start);
        }
    }
    report(state, toBack, "back_");
    report(state, toFront, "front_");
}
BENCHMARK(PrivateAppToBackAndFront)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void FocusBlurFollows(benchmark::State& state) {
    PrivateAppsWorld world;
    world.url("kavra://focus/on");
    world.lock().waitUntil("the focus blur", [&] {
        return world.readable(world.notes()) && !world.readable(world.chat());
    });
    std::vector<double> samples;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (const bool toChat : {true, false}) {
                const auto& front = toChat ? world.chat() : world.notes();
                const auto& behind = toChat ? world.notes() : world.chat();
                const double start = monotonicMilliseconds();
                world.focus(front);
                world.lock().waitUntil("the focus blur beneath the front window", [&] {
                    return world.readable(front) && !world.readable(behind);
                });
                samples.push_back(monotonicMilliseconds() - start);
            }
        }
    }
    report(state, samples);
}
BENCHMARK(FocusBlurFollows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The child of the root that holds `window` (its frame), as the server says.
xcb_window_t frameOf(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
    for (;;) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (tree == nullptr) {
            return XCB_NONE;
        }
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root || parent == XCB_NONE) {
            return window;
        }
        window = parent;
    }
}

bool isWindowCover(xcb_connection_t* c, xcb_window_t window) {
    auto* property = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 16), nullptr);
    if (property == nullptr) {
        return false;
    }
    const std::string value{static_cast<const char*>(xcb_get_property_value(property)),
                            static_cast<std::size_t>(xcb_get_property_value_length(property))};
    std::free(property);
    return value.rfind("kavra-window-cover", 0) == 0;
}

void CoverFollowsDrag(benchmark::State& state) {
    PrivateAppsWorld world;
    auto& lock = world.lock();
    xcb_connection_t* c = xcb_connect(lock.x().display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t frame = frameOf(c, world.chat().id, root);
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr);
    if (geometry == nullptr) {
        state.SkipWithError("the chat app's frame is gone");
        return;
    }
    const int frameX = geometry->x;
    const int frameY = geometry->y;
    std::free(geometry);
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::vector<double> delays;
    std::size_t samples = 0;
    std::size_t readable = 0;
    for (auto _ : state) {
        // The app moves its own window, the window manager moves the frame (a drag of the
        // covered window's title bar would land on the cover, which takes the clicks).
        int x = frameX;
        int y = frameY;
        std::vector<std::pair<double, std::pair<int, int>>> moved;
        std::vector<std::pair<double, std::pair<int, int>>> followed;
        for (int step = 0; step < 200; ++step) {
            x += step < 100 ? 3 : -3;
            y += step < 100 ? 2 : -2;
            const std::uint32_t place[] = {static_cast<std::uint32_t>(x),
                                           static_cast<std::uint32_t>(y)};
            xcb_configure_window(c, world.chat().id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                                 place);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                    const auto* configure =
                        reinterpret_cast<const xcb_configure_notify_event_t*>(event);
                    const double at = monotonicMilliseconds();
                    if (configure->window == frame) {
                        moved.push_back({at, {configure->x, configure->y}});
                    } else if (isWindowCover(c, configure->window)) {
                        followed.push_back({at, {configure->x, configure->y}});
                    }
                }
                std::free(event);
            }
            // The window's text where the server last put its frame.
            const auto& text = world.chat().text;
            const int dx = moved.empty() ? 0 : moved.back().second.first - frameX;
            const int dy = moved.empty() ? 0 : moved.back().second.second - frameY;
            ++samples;
            readable += text.readable(world.lock().probe().capture(text.x() + dx, text.y() + dy,
                                                                   text.width(), text.height()))
                            ? 1U
                            : 0U;
        }
        // Each frame position to the first cover position after it that is that place grown by
        // the cover's margin (the cover's own position is within 2 pixels of the frame's).
        std::size_t from = 0;
        for (const auto& [at, place] : moved) {
            for (std::size_t i = from; i < followed.size(); ++i) {
                if (followed[i].first >= at &&
                    std::abs(followed[i].second.first - place.first) <= 2 &&
                    std::abs(followed[i].second.second - place.second) <= 2) {
                    delays.push_back(followed[i].first - at);
                    from = i;
                    break;
                }
            }
        }
    }
    xcb_disconnect(c);
    if (delays.empty()) {
        state.SkipWithError("the window manager did not move the frame");
        return;
    }
    report(state, delays);
    state.counters["readable_samples"] = static_cast<double>(readable);
    state.counters["drag_samples"] = static_cast<double>(samples);
}
BENCHMARK(CoverFollowsDrag)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void CoversAtRest(benchmark::State& state) {
    PrivateAppsWorld world;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long before = statusField(world.app(), "voluntary_ctxt_switches:") +
                            statusField(world.app(), "nonvoluntary_ctxt_switches:");
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const long after = statusField(world.app(), "voluntary_ctxt_switches:") +
                           statusField(world.app(), "nonvoluntary_ctxt_switches:");
        state.counters["wakeups_per_minute"] = static_cast<double>(after - before) * 2;
        for (int i = 0; i < 29; ++i) {
            world.openChat("+" + std::to_string(40 + 30 * i) + "+" + std::to_string(300 + 10 * i));
        }
        world.focus(world.notes());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.counters["rss_kib_30_covers"] =
            static_cast<double>(statusField(world.app(), "VmRSS:"));
    }
}
BENCHMARK(CoversAtRest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
