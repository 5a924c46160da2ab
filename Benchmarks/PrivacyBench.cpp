// One plan of the privacy covers, as the app makes it on every change round of the window list:
// 100 windows of 10 apps, three of them private, over two displays, with the focus blur on. The
// window list, displays and covers are in memory, so this is the controller's own cost: reading
// the descriptions, the app of each process (asked once, then kept), CoverPlanner, FocusPlanner
// and the covers' order. "focus moves" has the front app change on every plan, so that the
// covers change and are handed over each time; "nothing moved" plans an unchanged desktop.
//
//   build/default/Benchmarks/PrivacyBench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true

#include <Kavra/PrivacyController.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using torva::PropertyValue;
using torva::Rect;

constexpr std::int64_t ownPID = 1;
constexpr std::int64_t firstPID = 500;
constexpr int apps = 10;

class Windows final : public torva::WindowListPort {
  public:
    explicit Windows(int count) {
        for (int i = 0; i < count; ++i) {
            const std::int64_t pid = firstPID + i % apps;
            const double x = (i * 37) % 1600;
            const double y = (i * 23) % 700;
            PropertyValue::Dictionary d{
                {"kCGWindowNumber", std::int64_t{0x400000} + i},
                {"kCGWindowOwnerPID", pid},
                {"x11ClientPID", pid},
                {"kCGWindowLayer", std::int64_t{0}},
                {"kCGWindowBounds",
                 PropertyValue::Dictionary{
                     {"X", x}, {"Y", y}, {"Width", 640.0}, {"Height", 480.0}}},
                {"kCGWindowIsOnscreen", true},
                {"kCGWindowOwnerName", "App" + std::to_string(i % apps)},
                {"x11ClassInstance", "app" + std::to_string(i % apps)},
            };
            list_.emplace_back(std::move(d));
        }
    }
    std::optional<PropertyValue::Array> onScreenDescriptions() override { return list_; }
    bool hasNumberList() override { return false; }
    std::optional<std::vector<std::uint32_t>> onScreenNumbers() override { return std::nullopt; }
    std::optional<PropertyValue::Array> descriptions(const std::vector<std::uint32_t>&) override {
        return std::nullopt;
    }
    std::optional<std::uint32_t> focusedWindow() override { return focused; }
    void setChangeSink(std::function<void()>) override {}

    std::optional<std::uint32_t> focused = 0x400000;

  private:
    PropertyValue::Array list_;
};

class Displays final : public torva::DisplayPort {
  public:
    std::optional<std::vector<torva::Monitor>> monitors() override {
        return std::vector<torva::Monitor>{{Rect{0, 0, 1440, 900}, true},
                                           {Rect{1440, 0, 1920, 1080}, false}};
    }
};

class Covers final : public torva::WindowCoverPort {
  public:
    void show(const std::vector<torva::WindowCover>& covers) override {
        benchmark::DoNotOptimize(covers.data());
    }
    bool readsContent() const override { return true; }
};

class Appearance final : public torva::AppearancePort {
  public:
    torva::Appearance current() override { return {}; }
    std::unique_ptr<Subscription> watch(std::function<void()>) override { return nullptr; }
};

class IdleAlarm final : public torva::IdleAlarmPort {
  public:
    std::unique_ptr<Subscription> watch(std::chrono::milliseconds, std::function<void()>) override {
        return nullptr;
    }
};

class Inhibit final : public torva::SleepInhibitPort {
  public:
    std::unique_ptr<Hold> delaySleep(const std::string&, const std::string&) override {
        return nullptr;
    }
    bool idleInhibited() override { return false; }
};

void plan(benchmark::State& state, bool focusMoves) {
    torva::MainLoop loop;
    Windows windows{static_cast<int>(state.range(0))};
    Displays displays;
    Covers covers;
    Appearance appearance;
    IdleAlarm idle;
    Inhibit inhibit;
    kavra::PrivacySettings settings;
    settings.privateApps = torva::PrivateAppList{{"app.1", "app.4", "app.7"}, true};
    kavra::PrivacyController controller{
        kavra::PrivacyPorts{loop, windows, displays, covers, appearance, idle, inhibit},
        [](std::int64_t pid, std::string_view, std::string_view, std::string_view)
            -> std::optional<std::string> { return "app." + std::to_string(pid - firstPID); },
        ownPID, [] { return false; }, settings};
    controller.focusBlur(torva::URLCommand::Switch::on);
    std::uint32_t step = 0;
    for (auto _ : state) {
        if (focusMoves) {
            windows.focused = 0x400000 + (++step % apps);
        }
        controller.replan();
        benchmark::DoNotOptimize(controller.covers().data());
    }
    state.counters["covers"] = static_cast<double>(controller.covers().size());
}

void BM_PlanFocusMoves(benchmark::State& state) {
    plan(state, true);
}
void BM_PlanNothingMoved(benchmark::State& state) {
    plan(state, false);
}

BENCHMARK(BM_PlanFocusMoves)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanNothingMoved)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
