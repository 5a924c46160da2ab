// A private app's own pop-ups over the real window list (Xvfb with openbox): an override-redirect
// window the app maps itself (a menu, a toast) is covered as its other windows are while another
// app has the focus, and its cover goes when the app comes in front.

#include <Kavra/PrivacyController.hpp>

#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Connection.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "FakeAppearance.hpp"
#include "FakeDesktop.hpp"
#include "FakeIdleAlarm.hpp"
#include "FakeSleepInhibit.hpp"
#include "FakeWindowCovers.hpp"
#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace kavra::test {
namespace {

using namespace std::chrono_literals;
using namespace torva::test;
using torva::WindowCover;

constexpr const char* chat = "org.example.Chat";

/// An override-redirect window of `client` on the root, mapped, of the notification type when
/// `toast`.
xcb_window_t popUp(XTestClient& client, std::int16_t x, std::int16_t y, bool toast) {
    xcb_connection_t* c = client.get();
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, client.root(), x, y, 200, 90, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    if (toast) {
        const xcb_atom_t type = client.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, client.atom("_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &type);
    }
    xcb_map_window(c, w);
    client.sync();
    return w;
}

TEST(X11DesktopPrivatePopUps, APrivateAppsOwnPopUpsAreCoveredWhileAnotherAppIsInFront) {
    torva::harness::XServer server;
    torva::MainLoop loop;
    auto connection = torva::X11Connection::open(loop, server.display().c_str());
    ASSERT_NE(connection, nullptr);
    auto windows = torva::makeWindowListPort(connection.get());
    FakeDisplays displays;
    displays.answer = std::vector<torva::Monitor>{{torva::Rect{0, 0, 1280, 800}, true}};
    FakeWindowCovers covers;
    FakeAppearance appearance;
    FakeIdleAlarm idleAlarm;
    FakeSleepInhibit sleepInhibit;

    // The private app is this process (its windows are made by the test's client); the other
    // app is xlogo, a process of its own. Kavra is neither.
    XTestClient app{server.display()};
    const pid_t logo = server.startClient({"xlogo", "-geometry", "300x200+700+100"});
    PrivacySettings settings;
    settings.privateApps = torva::PrivateAppList{{chat}, true};
    PrivacyController controller(
        PrivacyPorts{loop, *windows, displays, covers, appearance, idleAlarm, sleepInhibit},
        [](std::int64_t pid, std::string_view, std::string_view, std::string_view) {
            return pid == getpid() ? std::optional<std::string>{chat} : std::nullopt;
        },
        1, [] { return false; }, settings);

    const auto eventually = [&](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            loop.dispatchPending();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    };
    const auto privateCovers = [&] {
        std::vector<std::uint32_t> numbers;
        for (const WindowCover& cover : covers.current()) {
            if (cover.kind == WindowCover::Kind::privateApp) {
                numbers.push_back(cover.window);
            }
        }
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    const auto logoWindow = [&]() -> std::optional<std::int64_t> {
        for (const auto& entry :
             windows->onScreenDescriptions().value_or(torva::PropertyValue::Array{})) {
            if (entry.find("x11ClientPID")->integerValue() == logo) {
                return entry.find("kCGWindowNumber")->integerValue();
            }
        }
        return std::nullopt;
    };

    const xcb_window_t main = app.createWindow(40, 60, 400, 300);
    std::optional<std::int64_t> other;
    ASSERT_TRUE(eventually([&] { return (other = logoWindow()).has_value(); }));
    ASSERT_EQ(server.run({"xdotool", "windowactivate", "--sync", std::to_string(*other)}), 0);
    ASSERT_TRUE(eventually([&] { return privateCovers() == std::vector<std::uint32_t>{main}; }));

    // A menu and a toast of its own, while xlogo keeps the focus: covered with the app.
    const xcb_window_t menu = popUp(app, 80, 120, false);
    const xcb_window_t toast = popUp(app, 1000, 600, true);
    std::vector<std::uint32_t> all{main, menu, toast};
    std::sort(all.begin(), all.end());
    EXPECT_TRUE(eventually([&] { return privateCovers() == all; }));

    // The app in front: no cover on any of its windows.
    ASSERT_EQ(server.run({"xdotool", "windowactivate", "--sync", std::to_string(main)}), 0);
    EXPECT_TRUE(eventually([&] { return privateCovers().empty(); }));
    app.destroy(toast);
    app.destroy(menu);
    app.destroy(main);
}

}  // namespace
}  // namespace kavra::test
