// The X window list's change notice and focus against a real server (Xvfb with openbox): what
// the privacy covers are planned again on. Another client maps, moves, focuses and unmaps its
// windows; a change of a property no description reads is no change.

#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Connection.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

using namespace std::chrono_literals;

class X11DesktopChangeNotice : public ::testing::Test {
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
        // As the app does: each notice lists the windows again.
        windows->setChangeSink([this] {
            ++notices;
            last = windows->onScreenDescriptions();
        });
        last = windows->onScreenDescriptions();
        client = std::make_unique<XTestClient>(server_->display());
    }

    /// Runs the loop until `condition` holds, for at most five seconds.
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

    /// Everything the other client asked for has reached this connection's events, and every
    /// notice they call for has run.
    void barrier() {
        client->sync();
        xcb_connection_t* c = connection->get();
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        connection->dispatchQueued();
        loop.dispatchPending();
        loop.dispatchPending();
    }

    const PropertyValue* listed(xcb_window_t window) const {
        if (!last) {
            return nullptr;
        }
        for (const PropertyValue& entry : *last) {
            if (const auto* number = entry.find("kCGWindowNumber");
                number != nullptr && number->integerValue() == window) {
                return &entry;
            }
        }
        return nullptr;
    }

    /// Waits for a notice after `change`.
    bool noticed(const std::function<void()>& change) {
        const int before = notices;
        change();
        return eventually([&] { return notices > before; });
    }

    static harness::XServer* server_;
    MainLoop loop;
    std::unique_ptr<X11Connection> connection;
    std::unique_ptr<WindowListPort> windows;
    std::unique_ptr<XTestClient> client;
    int notices = 0;
    std::optional<PropertyValue::Array> last;
};

harness::XServer* X11DesktopChangeNotice::server_ = nullptr;

TEST_F(X11DesktopChangeNotice, MappedMovedFocusedAndUnmappedWindowsAreChangesOtherPropertiesNot) {
    xcb_connection_t* c = client->get();
    const char application[] = "org.example.Chat";
    xcb_window_t first = 0;
    ASSERT_TRUE(noticed([&] {
        first = client->createWindow(40, 60, 300, 200);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, first, client->atom("_GTK_APPLICATION_ID"),
                            client->atom("UTF8_STRING"), 8, sizeof application - 1, application);
        client->sync();
    }));
    // The window manager maps it, frames it and gives it the focus.
    ASSERT_TRUE(eventually([&] { return listed(first) && windows->focusedWindow() == first; }));

    // What the X server alone knows, and the class and application id for the app's name.
    const PropertyValue& description = *listed(first);
    EXPECT_EQ(description.find("x11ClientPID")->integerValue(), std::optional{getpid()});
    EXPECT_EQ(*description.find("x11ClassInstance"), PropertyValue{"kavra-test"});
    ASSERT_TRUE(eventually([&] {
        const auto* id = listed(first) ? listed(first)->find("x11ApplicationID") : nullptr;
        return id != nullptr && *id == PropertyValue{application};
    }));

    // A property no description reads: nothing, once every event up to it has been seen.
    barrier();
    const int settled = notices;
    const char note[] = "not a change";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, first, client->atom("KAVRA_TEST_NOTE"),
                        XCB_ATOM_STRING, 8, sizeof note - 1, note);
    barrier();
    EXPECT_EQ(notices, settled);

    // Moved by its client (the window manager moves the frame).
    ASSERT_TRUE(noticed([&] {
        const std::uint32_t place[] = {400, 300};
        xcb_configure_window(c, first, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
        client->sync();
    }));
    EXPECT_TRUE(eventually([&] {
        const auto* bounds = listed(first) ? listed(first)->find("kCGWindowBounds") : nullptr;
        return bounds != nullptr && bounds->find("X")->doubleValue() > 300;
    }));

    // The focus moves to another window, and back: each a change, and the focused window known.
    xcb_window_t second = 0;
    ASSERT_TRUE(noticed([&] { second = client->createWindow(700, 60, 300, 200); }));
    ASSERT_TRUE(eventually([&] { return listed(second) != nullptr; }));
    for (const xcb_window_t focus : {first, second}) {
        ASSERT_TRUE(noticed([&] {
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, focus, XCB_CURRENT_TIME);
            client->sync();
        })) << focus;
        EXPECT_EQ(windows->focusedWindow(), focus);
    }

    // Unmapped: gone from the list.
    ASSERT_TRUE(noticed([&] { client->unmap(first); }));
    EXPECT_TRUE(eventually([&] { return listed(first) == nullptr; }));
    client->destroy(second);
    client->destroy(first);
}

// The focus on a window inside a listed one counts for the listed window only when its own client
// made it: any client can put a window of its own into another's (ReparentWindow) and focus it,
// and the keys then go to that client while the window around it would seem to be in front.
TEST_F(X11DesktopChangeNotice, AFocusedWindowInsideAnotherClientsWindowPutsNoneInFront) {
    const xcb_window_t outer = client->createWindow(40, 60, 300, 200);
    ASSERT_TRUE(eventually([&] { return listed(outer) != nullptr; }));
    XTestClient other{server_->display()};
    const auto childOf = [](XTestClient& owner, xcb_window_t parent) {
        const xcb_window_t child = xcb_generate_id(owner.get());
        xcb_create_window(owner.get(), XCB_COPY_FROM_PARENT, child, owner.root(), 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_reparent_window(owner.get(), child, parent, 10, 10);
        xcb_map_window(owner.get(), child);
        owner.sync();
        return child;
    };
    const xcb_window_t own = childOf(*client, outer);
    const xcb_window_t foreign = childOf(other, outer);
    // In the window manager's frame, beside the window.
    const auto frame =
        x11::reply(client->get(), xcb_query_tree(client->get(), outer), &xcb_query_tree_reply);
    ASSERT_TRUE(frame);
    ASSERT_NE(frame.reply->parent, client->root()) << "the window manager frames it";
    const xcb_window_t inFrame = childOf(other, frame.reply->parent);

    struct Case {
        const char* name;
        XTestClient* focuser;
        xcb_window_t focus;
        std::optional<std::uint32_t> front;
    };
    const Case cases[] = {
        {"the listed window", client.get(), outer, outer},
        {"its own client's inner window", client.get(), own, outer},
        {"another client's window inside it", &other, foreign, std::nullopt},
        {"another client's window in its frame", &other, inFrame, std::nullopt},
    };
    for (const auto& c : cases) {
        xcb_set_input_focus(c.focuser->get(), XCB_INPUT_FOCUS_PARENT, c.focus, XCB_CURRENT_TIME);
        c.focuser->sync();
        barrier();
        EXPECT_EQ(windows->focusedWindow(), c.front) << c.name;
    }
    other.destroy(inFrame);
    other.destroy(foreign);
    client->destroy(outer);
}

// Without a window manager the list is the root's children: a window another client maps there
// (new, or mapped again), raises or unmaps is a change too.
TEST(X11DesktopChangeNoticeWithoutWindowManager, WindowsMappedRaisedAndUnmappedOnTheRoot) {
    harness::XServer server{harness::XServer::Options{false}};
    MainLoop loop;
    auto connection = X11Connection::open(loop, server.display().c_str());
    ASSERT_NE(connection, nullptr);
    auto windows = makeWindowListPort(connection.get());
    int notices = 0;
    std::optional<PropertyValue::Array> last;
    windows->setChangeSink([&] {
        ++notices;
        last = windows->onScreenDescriptions();
    });
    last = windows->onScreenDescriptions();
    XTestClient client{server.display()};
    const auto numbers = [&] {
        std::vector<std::int64_t> listed;
        for (const PropertyValue& entry : last.value_or(PropertyValue::Array{})) {
            listed.push_back(entry.find("kCGWindowNumber")->integerValue().value_or(0));
        }
        return listed;
    };
    const auto noticedWithin5s = [&](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            loop.dispatchPending();
            std::this_thread::sleep_for(2ms);
        }
        return condition();
    };
    const auto is = [&](std::vector<std::int64_t> expected) {
        return [&numbers, expected] { return numbers() == expected; };
    };

    const xcb_window_t first = client.createWindow(0, 0, 300, 200);
    ASSERT_TRUE(noticedWithin5s(is({first}))) << "a new window mapped";
    const xcb_window_t second = client.createWindow(100, 100, 300, 200);
    ASSERT_TRUE(noticedWithin5s(is({second, first}))) << "another, above it";
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(client.get(), first, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    client.sync();
    EXPECT_TRUE(noticedWithin5s(is({first, second}))) << "raised";
    client.unmap(first);
    EXPECT_TRUE(noticedWithin5s(is({second}))) << "unmapped";
    xcb_map_window(client.get(), first);
    client.sync();
    EXPECT_TRUE(noticedWithin5s(is({first, second}))) << "mapped again";
    EXPECT_GT(notices, 0);
    client.destroy(second);
    client.destroy(first);
}

}  // namespace
}  // namespace torva::test
