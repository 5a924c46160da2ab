// The lock cover's blur and painting on a full 1920 × 1080 monitor: the snapshot blur at the
// lock's radius beside a plain full-size separable Gaussian of the same σ (the reference it
// stands in for) and beside pixman's separable convolution filter (what cairo's own route would
// cost); a whole cover, backdrop and scene, painted to an image surface; and a cover over a
// window following that window through a drag, on a private Xvfb with openbox.
//
//   CoverBench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

#include <TorvaCore/covering/SnapshotBlur.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11CoverPainter.hpp>
#include <TorvaSystem/linux/X11Link.hpp>

#include "Measure.hpp"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>
#include <systemd/sd-event.h>
#include <XHarness.hpp>
#include <XTestClient.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr std::int64_t radius = 28;

/// A screenful of "text": random dark strokes on a light page, opaque.
std::vector<std::uint32_t> screen() {
    std::mt19937 random{42};
    std::uniform_int_distribution<int> ink{0, 5};
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = ink(random) == 0 ? 0xFF202020U : 0xFFF0F0F0U;
    }
    return pixels;
}

/// The reference: a float Gaussian of σ = radius / 2 to 3σ, edges clamped, one pass each way.
void plainGaussian(std::uint32_t* pixels, int w, int h, double sigma, std::vector<float>& scratch) {
    const int reach = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> kernel(static_cast<std::size_t>(2 * reach + 1));
    float total = 0;
    for (int i = -reach; i <= reach; ++i) {
        total += kernel[static_cast<std::size_t>(i + reach)] =
            static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
    }
    for (auto& k : kernel) {
        k /= total;
    }
    scratch.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            float sum[4] = {};
            for (int i = -reach; i <= reach; ++i) {
                const std::uint32_t p = row[std::clamp(x + i, 0, w - 1)];
                const float k = kernel[static_cast<std::size_t>(i + reach)];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += k * static_cast<float>(p >> (8 * c) & 255U);
                }
            }
            std::memcpy(&scratch[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                  static_cast<std::size_t>(x)) *
                                 4],
                        sum, sizeof sum);
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float sum[4] = {};
            for (int i = -reach; i <= reach; ++i) {
                const float k = kernel[static_cast<std::size_t>(i + reach)];
                const float* p = &scratch[(static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) *
                                               static_cast<std::size_t>(w) +
                                           static_cast<std::size_t>(x)) *
                                          4];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += k * p[c];
                }
            }
            std::uint32_t out = 0;
            for (int c = 0; c < 4; ++c) {
                out |= static_cast<std::uint32_t>(std::lround(std::min(255.0f, sum[c]))) << (8 * c);
            }
            pixels[static_cast<std::ptrdiff_t>(y) * w + x] = out;
        }
    }
}

void BM_SnapshotBlur(benchmark::State& state) {
    const std::vector<std::uint32_t> original = screen();
    std::vector<std::uint32_t> pixels;
    for (auto _ : state) {
        state.PauseTiming();
        pixels = original;
        state.ResumeTiming();
        torva::SnapshotBlur::blur(reinterpret_cast<unsigned char*>(pixels.data()), width, height,
                                  width * 4, radius);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_SnapshotBlur)->Unit(benchmark::kMillisecond)->UseRealTime();

/// As the painter calls it: working memory kept from one blur to the next.
void BM_SnapshotBlurKeptScratch(benchmark::State& state) {
    const std::vector<std::uint32_t> original = screen();
    std::vector<std::uint32_t> pixels;
    torva::SnapshotBlur::Scratch scratch;
    for (auto _ : state) {
        state.PauseTiming();
        pixels = original;
        state.ResumeTiming();
        torva::SnapshotBlur::blur(reinterpret_cast<unsigned char*>(pixels.data()), width, height,
                                  width * 4, radius, scratch);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_SnapshotBlurKeptScratch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGaussian(benchmark::State& state) {
    const std::vector<std::uint32_t> original = screen();
    std::vector<std::uint32_t> pixels;
    std::vector<float> scratch;
    for (auto _ : state) {
        state.PauseTiming();
        pixels = original;
        state.ResumeTiming();
        plainGaussian(pixels.data(), width, height, torva::SnapshotBlur::sigma(radius), scratch);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_PlainGaussian)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// pixman's separable convolution (a Gaussian of the same σ, sampled at the pixel grid) from
/// one image into another of the same size.
void BM_PixmanSeparableConvolution(benchmark::State& state) {
    std::vector<std::uint32_t> source = screen();
    std::vector<std::uint32_t> target(source.size());
    pixman_image_t* from =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, source.data(), width * 4);
    pixman_image_t* to =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, target.data(), width * 4);
    int values = 0;
    // pixman's Gaussian sampling kernel has σ = 1 source pixel per unit of scale (the source
    // pixels per destination pixel, as cairo passes it when it shrinks): a scale of σ.
    const pixman_fixed_t scale = pixman_double_to_fixed(torva::SnapshotBlur::sigma(radius));
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &values, scale, scale, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_GAUSSIAN,
        PIXMAN_KERNEL_GAUSSIAN, 1, 1);
    pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, values);
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, width, height);
        benchmark::DoNotOptimize(target.data());
    }
    std::free(params);
    pixman_image_unref(from);
    pixman_image_unref(to);
}
// Tens of seconds a frame: pixman applies the two kernels as one two-dimensional kernel.
BENCHMARK(BM_PixmanSeparableConvolution)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

/// A whole cover: the snapshot made into the backdrop (copy, blur, tint), then the scene painted.
void BM_PaintCover(benchmark::State& state) {
    std::vector<std::uint32_t> pixels = screen();
    cairo_surface_t* snapshot =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                            CAIRO_FORMAT_RGB24, width, height, width * 4);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    torva::CoverScene scene;
    scene.userName = "Ada Lovelace";
    scene.typedCharacters = 8;
    scene.notice = "Wrong password";
    scene.history = "3 failed attempts\nLast: today at 09:12";
    scene.countdown = "Try again in 0:42";
    torva::X11CoverPainter painter;
    for (auto _ : state) {
        painter.prepareBackdrop(snapshot, width, height, scene.look);
        cairo_t* cr = cairo_create(target);
        painter.paint(cr, width, height, scene);
        cairo_destroy(cr);
        cairo_surface_flush(target);
    }
    cairo_surface_destroy(target);
    cairo_surface_destroy(snapshot);
}
BENCHMARK(BM_PaintCover)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A covered window dragged by its client in 200 steps of 4 pixels: from the server's
/// ConfigureNotify of the window's frame, as this process reads it, to `show` with the new rect
/// done in the server (a round trip on the covers' connection after it). The caller's re-plan
/// between the two is not counted; what the backend does on its own on the same event (it
/// follows the frame) runs before the clock starts, as it would in the app.
void BM_WindowCoverFollowsADrag(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    torva::harness::XServer server;
    torva::MainLoop loop;
    const auto link = std::make_shared<torva::X11Link>(loop, server.display());
    const auto covers = torva::makeWindowCoverPort(link);
    torva::X11Connection& x = *link->get();
    torva::test::XTestClient client{server.display()};
    const xcb_window_t window = client.createWindow(100, 100, 640, 400);

    // The frame the window manager made, once it is mapped.
    xcb_window_t frame = window;
    const auto deadline = Clock::now() + std::chrono::seconds{5};
    for (;;) {
        const torva::x11::Reply<xcb_query_tree_reply_t> tree{
            xcb_query_tree_reply(client.get(), xcb_query_tree(client.get(), window), nullptr)};
        if (tree != nullptr && tree->parent != client.root()) {
            frame = tree->parent;
            break;
        }
        if (Clock::now() > deadline) {
            state.SkipWithError("the window manager never framed the window");
            return;
        }
        torva::test::roundTrip(client.get());
    }
    struct Seen {
        bool fresh = false;
        Clock::time_point at;
        torva::Rect rect;
    } seen;
    const auto observer = x.observe(XCB_CONFIGURE_NOTIFY, [&](const xcb_generic_event_t& e) {
        const auto& event = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
        if ((e.response_type & 0x80) == 0 && event.window == frame) {
            seen = Seen{
                true, Clock::now(),
                torva::Rect{static_cast<double>(event.x), static_cast<double>(event.y),
                            static_cast<double>(event.width), static_cast<double>(event.height)}};
        }
    });
    const torva::x11::Reply<xcb_get_geometry_reply_t> start{
        xcb_get_geometry_reply(client.get(), xcb_get_geometry(client.get(), frame), nullptr)};
    torva::WindowCover cover;
    cover.kind = torva::WindowCover::Kind::privateApp;
    cover.window = window;
    cover.rect = torva::Rect{static_cast<double>(start->x), static_cast<double>(start->y),
                             static_cast<double>(start->width), static_cast<double>(start->height)};
    covers->show({cover});
    torva::test::roundTrip(x.get());

    std::vector<double> samples;
    for (auto _ : state) {
        samples.clear();
        for (int step = 1; step <= 200; ++step) {
            const std::uint32_t values[] = {static_cast<std::uint32_t>(100 + 4 * step),
                                            static_cast<std::uint32_t>(100 + 2 * step)};
            seen.fresh = false;
            xcb_configure_window(client.get(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                                 values);
            xcb_flush(client.get());
            const auto stepDeadline = Clock::now() + std::chrono::seconds{2};
            while (!seen.fresh && Clock::now() < stepDeadline) {
                sd_event_run(loop.native(), 2000);
            }
            if (!seen.fresh) {
                state.SkipWithError("the frame never moved");
                return;
            }
            cover.rect = seen.rect;
            covers->show({cover});
            torva::test::roundTrip(x.get());
            samples.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - seen.at).count());
        }
    }
    covers->show({});
    state.counters["median_ms"] = torva::bench::percentile(samples, 0.5);
    state.counters["p99_ms"] = torva::bench::percentile(samples, 0.99);
    state.counters["samples"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_WindowCoverFollowsADrag)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
