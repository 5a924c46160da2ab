// The window list's pop-ups against a real server (Xvfb with openbox): the override-redirect
// children of the root that the window manager never lists (menus, tooltips, an app's own toast)
// are listed at their place among the frames with the pid the server gives their client, heard
// when they are mapped, moved and unmapped; only this connection's own windows and the covers of
// a client the lock's retention check vouches for are left out, whatever the cover property or a
// window's class claims.

#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Connection.hpp>
#include <TorvaSystem/linux/X11CoverRetention.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

using namespace std::chrono_literals;

/// An override-redirect window of `c` on the root, mapped; `instance` names its WM_CLASS and
/// `type` its `_NET_WM_WINDOW_TYPE` where given.
xcb_window_t popUp(xcb_connection_t* c, xcb_window_t root, std::int16_t x, std::int16_t y,
                   const std::string& instance = "kavra-test", const char* type = nullptr) {
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, x, y, 120, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    const std::string wmClass = instance + '\0' + "PopUp" + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
    if (type != nullptr) {
        const auto reply = x11::reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(type)), type),
            &xcb_intern_atom_reply);
        const auto name =
            x11::reply(c, xcb_intern_atom(c, 0, 19, "_NET_WM_WINDOW_TYPE"), &xcb_intern_atom_reply);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, name.reply->atom, XCB_ATOM_ATOM, 32, 1,
                            &reply.reply->atom);
    }
    xcb_map_window(c, w);
    roundTrip(c);
    return w;
}

/// The child of the root that holds `window` (its frame).
xcb_window_t topLevel(xcb_connection_t* c, xcb_window_t window) {
    for (;;) {
        const auto tree = x11::reply(c, xcb_query_tree(c, window), &xcb_query_tree_reply);
        if (!tree || tree.reply->parent == tree.reply->root) {
            return window;
        }
        window = tree.reply->parent;
    }
}

class X11DesktopPopUps : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new harness::XServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        connection = X11Connection::open(loop, server_->display().c_str());
        ASSERT_NE(connection, nullptr);
        windows = makeWindowListPort(connection.get());
        windows->setChangeSink([this] {
            ++notices;
            last = windows->onScreenDescriptions();
        });
        last = windows->onScreenDescriptions();
        app = std::make_unique<XTestClient>(server_->display());
    }

    void TearDown() override {
        // Covers named by a test must not name windows of the next.
        xcb_delete_property(app->get(), app->root(), app->atom(cover::coverProperty));
        app->sync();
    }

    bool eventually(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            loop.dispatchPending();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    /// Every request of `client` has reached this connection's events, and their notices ran.
    void barrier(XTestClient& client) {
        client.sync();
        roundTrip(connection->get());
        connection->dispatchQueued();
        loop.dispatchPending();
        loop.dispatchPending();
    }

    /// The numbers of the last listing, front-most first.
    std::vector<std::int64_t> numbers() const {
        std::vector<std::int64_t> result;
        for (const PropertyValue& entry : last.value_or(PropertyValue::Array{})) {
            result.push_back(*entry.find("kCGWindowNumber")->integerValue());
        }
        return result;
    }

    const PropertyValue* listed(xcb_window_t window) const {
        if (!last) {
            return nullptr;
        }
        for (const PropertyValue& entry : *last) {
            if (entry.find("kCGWindowNumber")->integerValue() == window) {
                return &entry;
            }
        }
        return nullptr;
    }

    /// The place of `window` in the last listing; the list's length when it is not there.
    std::size_t indexOf(xcb_window_t window) const {
        const auto list = numbers();
        return static_cast<std::size_t>(std::find(list.begin(), list.end(), window) - list.begin());
    }

    void restack(xcb_connection_t* c, xcb_window_t window, std::optional<xcb_window_t> sibling,
                 std::uint32_t mode) {
        if (sibling) {
            const std::uint32_t values[] = {*sibling, mode};
            xcb_configure_window(c, window,
                                 XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        } else {
            xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
        }
        roundTrip(c);
    }

    bool noticed(XTestClient& client, const std::function<void()>& change) {
        barrier(client);
        const int before = notices;
        change();
        return eventually([&] { return notices > before; });
    }

    static harness::XServer* server_;
    MainLoop loop;
    std::unique_ptr<X11Connection> connection;
    std::unique_ptr<WindowListPort> windows;
    std::unique_ptr<XTestClient> app;
    int notices = 0;
    std::optional<PropertyValue::Array> last;
};

harness::XServer* X11DesktopPopUps::server_ = nullptr;

TEST_F(X11DesktopPopUps, APopUpIsListedAtItsPlaceAndHeardWhenMappedMovedAndUnmapped) {
    xcb_connection_t* c = app->get();
    const xcb_window_t behind = app->createWindow(40, 60, 300, 200);
    XTestClient other{server_->display()};
    const xcb_window_t front = other.createWindow(500, 60, 300, 200);
    ASSERT_TRUE(eventually([&] { return listed(behind) && listed(front); }));
    ASSERT_LT(indexOf(front), indexOf(behind));

    // Mapped on top of every frame: a change, listed first with its client's pid.
    xcb_window_t menu = 0;
    ASSERT_TRUE(noticed(*app, [&] { menu = popUp(c, app->root(), 60, 80); }));
    ASSERT_TRUE(eventually([&] { return listed(menu) != nullptr; }));
    EXPECT_EQ(indexOf(menu), 0U);
    EXPECT_EQ(listed(menu)->find("x11ClientPID")->integerValue(), std::optional{getpid()});
    EXPECT_EQ(listed(menu)->find("kCGWindowLayer")->integerValue(), std::optional{0});

    // Restacked between the two frames, then below both: each at its place, each a change.
    struct Place {
        const char* name;
        std::optional<xcb_window_t> sibling;
        std::uint32_t mode;
        std::vector<std::int64_t> order;
    };
    const xcb_window_t behindFrame = topLevel(c, behind);
    const std::vector<Place> places{
        {"right above the frame behind", behindFrame, XCB_STACK_MODE_ABOVE, {front, menu, behind}},
        {"below every frame", std::nullopt, XCB_STACK_MODE_BELOW, {front, behind, menu}},
        {"above every frame", std::nullopt, XCB_STACK_MODE_ABOVE, {menu, front, behind}},
    };
    for (const Place& place : places) {
        EXPECT_TRUE(noticed(*app, [&] { restack(c, menu, place.sibling, place.mode); }))
            << place.name;
        std::vector<std::int64_t> order;
        EXPECT_TRUE(eventually([&] {
            order.clear();
            for (const std::int64_t n : numbers()) {
                if (n == front || n == behind || n == menu) {
                    order.push_back(n);
                }
            }
            return order == place.order;
        })) << place.name;
    }

    // Moved by its client: a change, at its new place.
    ASSERT_TRUE(noticed(*app, [&] {
        const std::uint32_t to[] = {700, 500};
        xcb_configure_window(c, menu, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
        roundTrip(c);
    }));
    EXPECT_TRUE(eventually([&] {
        const auto* bounds = listed(menu) ? listed(menu)->find("kCGWindowBounds") : nullptr;
        return bounds != nullptr && bounds->find("X")->doubleValue() == 700;
    }));

    // Unmapped: a change, and gone.
    ASSERT_TRUE(noticed(*app, [&] { app->unmap(menu); }));
    EXPECT_TRUE(eventually([&] { return listed(menu) == nullptr; }));
    // The number list agrees with the listing.
    EXPECT_EQ(windows->onScreenNumbers().value_or(std::vector<std::uint32_t>{}).size(),
              windows->onScreenDescriptions().value_or(PropertyValue::Array{}).size());
    app->destroy(menu);
    app->destroy(behind);
    other.destroy(front);
}

// Only the server's word leaves a pop-up out: this connection's own windows (the covers), and the
// windows of a client whose every window is a shown override-redirect window named in the cover
// property (what a cover holder is), as the retention check finds. A client with a window of its
// own on the desktop that names its pop-up there, or calls it the holder's, is listed as ever.
TEST_F(X11DesktopPopUps, OnlyOwnWindowsAndVouchedCoversAreLeftOut) {
    struct Case {
        const char* name;
        /// The pop-up's client also has a window the manager lists.
        bool listedWindow;
        bool named;
        const char* instance;
        bool left;
    };
    const std::vector<Case> cases{
        {"an app names its pop-up a cover", true, true, "kavra-test", false},
        {"an app names its pop-up the holder's and a cover", true, true, "kavra-cover", false},
        {"a client of pop-ups alone calls one the holder's, unnamed", false, false, "kavra-cover",
         false},
        {"a client of pop-ups alone, not named", false, false, "kavra-test", false},
        {"a client of pop-ups alone names one a cover", false, true, "kavra-test", true},
        {"a client of pop-ups alone, named, of the holder's class", false, true, "kavra-cover",
         true},
    };
    for (const Case& test : cases) {
        XTestClient client{server_->display()};
        const xcb_window_t window = test.listedWindow ? client.createWindow(40, 60, 300, 200) : 0;
        const xcb_window_t shown = popUp(client.get(), client.root(), 100, 100, test.instance);
        if (test.named) {
            xcb_change_property(client.get(), XCB_PROP_MODE_REPLACE, client.root(),
                                client.atom(cover::coverProperty), XCB_ATOM_WINDOW, 32, 1, &shown);
        }
        ASSERT_TRUE(noticed(client, [&] {
            const std::uint32_t to[] = {110, 110};
            xcb_configure_window(client.get(), shown, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                                 to);
            client.sync();
        })) << test.name;
        if (window != 0) {
            ASSERT_TRUE(eventually([&] { return listed(window) != nullptr; })) << test.name;
        }
        barrier(client);
        last = windows->onScreenDescriptions();
        EXPECT_EQ(listed(shown) == nullptr, test.left) << test.name;
        xcb_delete_property(client.get(), client.root(), client.atom(cover::coverProperty));
        client.sync();
    }

    // A pop-up of this connection's own: never listed, and its moves are no change.
    xcb_connection_t* own = connection->get();
    const xcb_window_t mine = popUp(own, connection->root(), 200, 200);
    barrier(*app);
    const int settled = notices;
    const std::uint32_t to[] = {220, 220};
    xcb_configure_window(own, mine, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
    barrier(*app);
    EXPECT_EQ(notices, settled);
    last = windows->onScreenDescriptions();
    EXPECT_EQ(listed(mine), nullptr);
    xcb_destroy_window(own, mine);
    roundTrip(own);
}

// A notification-type pop-up shows its app's content when the app has a window the manager
// lists (a chat app's own toast): on the normal layer, covered with the app's other windows. A
// pop-up of a client with no such window (a notification daemon) keeps its type's layer.
TEST_F(X11DesktopPopUps, AnAppsOwnNotificationPopUpIsOnTheNormalLayer) {
    struct Case {
        const char* name;
        bool listedWindow;
        const char* type;
        std::int64_t layer;
    };
    const std::vector<Case> cases{
        {"an app's toast", true, "_NET_WM_WINDOW_TYPE_NOTIFICATION", 0},
        {"an app's tooltip", true, "_NET_WM_WINDOW_TYPE_TOOLTIP", 0},
        {"an app's menu", true, "_NET_WM_WINDOW_TYPE_POPUP_MENU", 0},
        {"a daemon's notification", false, "_NET_WM_WINDOW_TYPE_NOTIFICATION", 25},
        {"a daemon's tooltip", false, "_NET_WM_WINDOW_TYPE_TOOLTIP", 0},
    };
    for (const Case& test : cases) {
        XTestClient client{server_->display()};
        const xcb_window_t window = test.listedWindow ? client.createWindow(40, 60, 300, 200) : 0;
        xcb_window_t shown = 0;
        ASSERT_TRUE(noticed(client, [&] {
            shown = popUp(client.get(), client.root(), 900, 600, "kavra-test", test.type);
        })) << test.name;
        ASSERT_TRUE(eventually([&] {
            return listed(shown) != nullptr && (window == 0 || listed(window) != nullptr);
        })) << test.name;
        last = windows->onScreenDescriptions();
        EXPECT_EQ(listed(shown)->find("kCGWindowLayer")->integerValue(), std::optional{test.layer})
            << test.name;
    }
}

}  // namespace
}  // namespace torva::test
