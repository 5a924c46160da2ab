// The window list, displays and pointer against a real X server: Xvfb with openbox, real clients
// (xlogo, xmessage), windows of our own (one without _NET_WM_PID, a dock), moved, raised,
// minimised, unmapped and closed.

#include <TorvaSystem/PointerState.hpp>
#include <TorvaSystem/StatusItemVisibility.hpp>
#include <TorvaSystem/WindowServer.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Link.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

using namespace std::chrono_literals;

template <typename T>
using Reply = x11::Reply<T>;

/// Asks `condition` until it holds, for at most five seconds.
bool eventually(const std::function<bool()>& condition) {
    // The deadline is looked at only after the condition has failed, so the condition runs at
    // least once, and a late success still counts. The five seconds bound when the last try may
    // start, not how long that try may take.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One X server serves the whole suite, while each test opens its own connection, ports and client
// on it. Windows and programs of one test would be visible to the next, so the tests destroy what
// they made and look for windows by number or owner instead of expecting an exact list.
class X11Desktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new harness::XServer(); }
    static void TearDownTestSuite() {
        delete server_;
        // Cleared after the delete so that the static pointer doesn't dangle once the suite is
        // over.
        server_ = nullptr;
    }

    void SetUp() override {
        connection = X11Connection::open(loop, server_->display().c_str());
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with the
        // ports still null.
        ASSERT_NE(connection, nullptr);
        windows = makeWindowListPort(connection.get());
        displays = makeDisplayPort(connection.get());
        pointer = makePointerPort(connection.get());
        windowServer = std::make_unique<WindowServer>(*windows, *displays);
        client = std::make_unique<XTestClient>(server_->display());
    }

    // Takes a fresh listing on each call and hands back a copy of the entry, so the result stays
    // as it was at that moment. A test that waits for a change has to call again.
    std::optional<WindowInfo> find(std::int64_t number) {
        for (const WindowInfo& w : windowServer->onScreenWindows()) {
            if (w.number == number) {
                return w;
            }
        }
        return std::nullopt;
    }

    // A process with several windows yields the first one in the list, which is its front-most.
    std::optional<WindowInfo> findByOwner(pid_t pid) {
        for (const WindowInfo& w : windowServer->onScreenWindows()) {
            if (w.ownerPID == pid) {
                return w;
            }
        }
        return std::nullopt;
    }

    // The list runs front to back, so a smaller index means nearer the front. A number that isn't
    // listed gives the list's size, one past the last valid index. Each call takes its own
    // listing, so two indices that are compared come from two moments.
    std::size_t indexOf(std::int64_t number) {
        const auto list = windowServer->onScreenWindows();
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const WindowInfo& w) { return w.number == number; });
        return static_cast<std::size_t>(it - list.begin());
    }

    static harness::XServer* server_;
    // Members are destroyed in reverse order: the client, the window server, the ports, the
    // connection and last the loop. The ports hold a raw pointer to the connection and the
    // connection was opened on the loop, so keep this order of declaration.
    MainLoop loop;
    std::unique_ptr<X11Connection> connection;
    std::unique_ptr<WindowListPort> windows;
    std::unique_ptr<DisplayPort> displays;
    std::unique_ptr<PointerPort> pointer;
    std::unique_ptr<WindowServer> windowServer;
    std::unique_ptr<XTestClient> client;
};

harness::XServer* X11Desktop::server_ = nullptr;

TEST_F(X11Desktop, RealClientsWithTheirPidsFrontMostFirstAfterRaising) {
    const pid_t logo = server_->startClient({"xlogo", "-geometry", "200x150+40+60"});
    const pid_t message =
        server_->startClient({"xmessage", "-geometry", "+400+300", "kavra test message"});
    std::optional<WindowInfo> logoWindow, messageWindow;
    // A started program needs time to connect and map its window, so both are looked for until one
    // round finds the two together. The pids come from startClient, which makes this a test of the
    // owner lookup as well.
    ASSERT_TRUE(eventually([&] {
        logoWindow = findByOwner(logo);
        messageWindow = findByOwner(message);
        return logoWindow && messageWindow;
    }));
    EXPECT_EQ(logoWindow->layer, 0);

    // Raising the first, the second and the first again forces a real change of order at least
    // twice, whichever window happened to be in front at the start. The pointers refer into the
    // two optionals, which aren't assigned again after the wait above.
    for (const auto* raised : {&*logoWindow, &*messageWindow, &*logoWindow}) {
        const auto* other = raised == &*logoWindow ? &*messageWindow : &*logoWindow;
        // The listing's window number is the X window id, so it can be passed to xdotool as it is.
        // The --sync option waits for the activation; the new stacking order is then polled for
        // separately.
        ASSERT_EQ(
            server_->run({"xdotool", "windowactivate", "--sync", std::to_string(raised->number)}),
            0);
        EXPECT_TRUE(eventually([&] { return indexOf(raised->number) < indexOf(other->number); }))
            << "window " << raised->number << " raised";
    }
    server_->stopClient(logo);
    server_->stopClient(message);
    EXPECT_TRUE(eventually([&] { return !find(logoWindow->number); }));
}

TEST_F(X11Desktop, FramesIncludeTheDecorationsInWindowServerSpace) {
    const xcb_window_t window = client->createWindow(100, 100, 300, 200);
    ASSERT_TRUE(eventually([&] { return find(window).has_value(); }));
    // The window manager handles the move request and may place the frame instead of the client
    // area at 250,180. The test therefore doesn't assume where the client area ends up but asks
    // the server for it further down.
    ASSERT_EQ(
        server_->run({"xdotool", "windowmove", "--sync", std::to_string(window), "250", "180"}), 0);
    // The client's own area and the decorations the window manager reports around it.
    std::vector<std::uint32_t> extents;
    std::optional<WindowInfo> listed;
    // The extents and the listing are read in the same round and must both be ready. A listed
    // width above the 300 the window was made with shows that the decorations are already counted.
    ASSERT_TRUE(eventually([&] {
        const Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
            client->get(),
            xcb_get_property(client->get(), 0, window, client->atom("_NET_FRAME_EXTENTS"),
                             XCB_ATOM_CARDINAL, 0, 4),
            nullptr)};
        // Without this, extents from an earlier round would survive a round in which the property
        // couldn't be read.
        extents.clear();
        // Four 32-bit values make 16 bytes. While the property isn't set its length is 0, the
        // vector stays empty and the wait goes on.
        if (reply != nullptr && xcb_get_property_value_length(reply.get()) == 16) {
            const auto* data =
                static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
            extents.assign(data, data + 4);
        }
        listed = find(window);
        return extents.size() == 4 && listed && listed->bounds.size.width > 300;
    }));
    // Translating the window's own 0,0 to the root gives the position of its client area on the
    // screen, however deeply the window manager has nested it in frames.
    const Reply<xcb_translate_coordinates_reply_t> position{xcb_translate_coordinates_reply(
        client->get(), xcb_translate_coordinates(client->get(), window, client->root(), 0, 0),
        nullptr)};
    ASSERT_NE(position, nullptr);
    // The extents come in the order left, right, top, bottom. With extents 1, 1, 20, 5 and the
    // client area at 251,200, the frame would start at 250,180 and measure 302 by 225.
    const Rect expected{static_cast<double>(position->dst_x) - extents[0],
                        static_cast<double>(position->dst_y) - extents[2],
                        300.0 + extents[0] + extents[1], 200.0 + extents[2] + extents[3]};
    EXPECT_EQ(listed->bounds, expected);
    // With no title bar the frame's top would equal the client area's, and the comparison above
    // would say nothing about the vertical offset.
    EXPECT_GT(extents[2], 0U) << "openbox draws a title bar";
    EXPECT_EQ(windowServer->bounds({window}), (std::map<std::int64_t, Rect>{{window, expected}}));
    client->destroy(window);
}

TEST_F(X11Desktop, OwnerWithoutNetWmPidComesFromTheClientAndDocksLieAbove) {
    const xcb_window_t plain = client->createWindow(10, 10, 120, 80);
    const xcb_window_t dock = client->createWindow(0, 0, 1280, 30, "_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_window_t desktop =
        client->createWindow(0, 0, 1280, 800, "_NET_WM_WINDOW_TYPE_DESKTOP");
    std::optional<WindowInfo> plainInfo, dockInfo;
    // The window manager has to manage the windows before they are listed, so the test waits for
    // the plain window and the dock to appear in one round.
    ASSERT_TRUE(eventually([&] {
        plainInfo = find(plain);
        dockInfo = find(dock);
        return plainInfo && dockInfo;
    }));
    // This process made the windows through its own X client, so the owner found by way of the
    // client must be the test itself.
    EXPECT_EQ(plainInfo->ownerPID, getpid());
    EXPECT_EQ(plainInfo->layer, 0);
    // A dock gets layer 20 where an ordinary window gets 0; the layer, not only the list position,
    // tells them apart.
    EXPECT_EQ(dockInfo->layer, 20);
    EXPECT_EQ(dockInfo->ownerPID, getpid());
    EXPECT_FALSE(find(desktop)) << "desktop elements are left out";
    // The numbers come from a call of their own, so leaving out desktop elements has to be
    // confirmed there as well as in the full list.
    const auto numbers = windowServer->onScreenWindowNumbers();
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), desktop), 0);
    for (const xcb_window_t w : {plain, dock, desktop}) {
        client->destroy(w);
    }
}

TEST_F(X11Desktop, EachWindowInOneListingHasItsOwnClientsPid) {
    // xlogo and xmessage set no _NET_WM_PID either; one window of ours names another pid in it,
    // which the server's knowledge of the client that made it overrules.
    const pid_t logo = server_->startClient({"xlogo", "-geometry", "120x90+700+60"});
    const pid_t message = server_->startClient({"xmessage", "-geometry", "+700+300", "owners"});
    const xcb_window_t plain = client->createWindow(500, 500, 100, 60);
    const xcb_window_t named = client->createWindow(520, 520, 100, 60);
    // If the property were believed, the window would be listed under 4000000 instead of this
    // process's pid.
    const std::uint32_t namedPid = 4'000'000;
    xcb_change_property(client->get(), XCB_PROP_MODE_REPLACE, named, client->atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &namedPid);
    // Makes sure the server has handled the property change before the first listing, so that the
    // listing is really put to the choice between the two pids.
    client->sync();
    std::map<std::int64_t, std::int64_t> owners;   // pid → windows of it in one listing
    std::map<std::int64_t, std::int64_t> ownerOf;  // window → pid
    ASSERT_TRUE(eventually([&] {
        // Both maps must describe a single listing. The counts are built with ++, so without
        // clearing them a second round would turn a correct 1 into 2.
        owners.clear();
        ownerOf.clear();
        for (const WindowInfo& w : windowServer->onScreenWindows()) {
            ++owners[w.ownerPID];
            ownerOf[w.number] = w.ownerPID;
        }
        return owners.contains(logo) && owners.contains(message) && ownerOf.contains(plain) &&
               ownerOf.contains(named);
    }));
    // A count of exactly one also shows that no neighbouring window in the same listing was given
    // this program's pid by mistake.
    EXPECT_EQ(owners[logo], 1);
    EXPECT_EQ(owners[message], 1);
    EXPECT_EQ(ownerOf[plain], getpid());
    EXPECT_EQ(ownerOf[named], getpid());
    server_->stopClient(logo);
    server_->stopClient(message);
    client->destroy(plain);
    client->destroy(named);
}

TEST_F(X11Desktop, AForgedNetWmPidNamesNoOtherOwner) {
    // Two programs whose windows claim pid 2 (as every sandboxed app does), one of them
    // rewritten by a third client: each window still has the pid of the client that made it.
    const pid_t logo = server_->startClient({"xlogo", "-geometry", "120x90+40+500"});
    const pid_t message = server_->startClient({"xmessage", "-geometry", "+300+500", "forged"});
    std::optional<WindowInfo> logoWindow, messageWindow;
    // The windows are found under their true pids first, before anything is forged, so their
    // numbers are known and the later comparison has a starting point.
    ASSERT_TRUE(eventually([&] {
        logoWindow = findByOwner(logo);
        messageWindow = findByOwner(message);
        return logoWindow && messageWindow;
    }));
    const std::uint32_t forged = 2;
    for (const auto* window : {&*logoWindow, &*messageWindow}) {
        // X lets any client change the properties of any window, so the test's own client can
        // write to windows that belong to the two programs. The number is narrowed back to the
        // 32-bit window id it came from.
        xcb_change_property(client->get(), XCB_PROP_MODE_REPLACE,
                            static_cast<xcb_window_t>(window->number), client->atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &forged);
    }
    client->sync();
    // The server has both changes (and sent their events) before the listing's round trip.
    const auto logoListed = find(logoWindow->number);
    const auto messageListed = find(messageWindow->number);
    ASSERT_TRUE(logoListed && messageListed);
    EXPECT_EQ(logoListed->ownerPID, logo);
    EXPECT_EQ(messageListed->ownerPID, message);
    // Neither the two forged windows nor another listed one may appear under the claimed pid.
    EXPECT_FALSE(findByOwner(2));
    server_->stopClient(logo);
    server_->stopClient(message);
}

TEST_F(X11Desktop, ClosedUnmappedAndMinimisedWindowsAreAbsent) {
    const xcb_window_t closed = client->createWindow(20, 20, 100, 100);
    const xcb_window_t unmapped = client->createWindow(40, 40, 100, 100);
    const xcb_window_t minimised = client->createWindow(60, 60, 100, 100);
    const xcb_window_t stays = client->createWindow(80, 80, 100, 100);
    // The map holds just those of the requested windows that are on screen, so a size of 4 means
    // that all of them have appeared. Without this wait, the absences tested below could hold
    // simply because a window had not been shown yet.
    ASSERT_TRUE(eventually([&] {
        return windowServer->bounds({closed, unmapped, minimised, stays}).size() == 4;
    }));
    client->destroy(closed);
    client->unmap(unmapped);
    ASSERT_EQ(server_->run({"xdotool", "windowminimize", "--sync", std::to_string(minimised)}), 0);
    // All three departures must be seen in one answer. Asking for the remaining window by number
    // keeps an answer with one wrong survivor from passing.
    EXPECT_TRUE(eventually([&] {
        const auto bounds = windowServer->bounds({closed, unmapped, minimised, stays});
        return bounds.size() == 1 && bounds.contains(stays);
    }));
    for (const xcb_window_t gone : {closed, unmapped, minimised}) {
        EXPECT_FALSE(find(gone)) << gone;
    }
    // The status item's question: an existing hidden window is not shown; a closed one is absent.
    EXPECT_EQ(StatusItemVisibility::isShown(*windows, stays), true);
    // Unmapping hides a window but leaves it on the server, so the answer is false and not empty.
    EXPECT_EQ(StatusItemVisibility::isShown(*windows, unmapped), false);
    EXPECT_EQ(StatusItemVisibility::isShown(*windows, closed), std::nullopt);
    // The closed window is missing here because its id has named nothing since it was destroyed
    // above.
    client->destroy(unmapped);
    client->destroy(minimised);
    client->destroy(stays);
}

TEST_F(X11Desktop, NumberListEqualsTheFullListsNumbers) {
    std::vector<xcb_window_t> made;
    // The windows start at x 0, 30, 60, 90, 120 and 150 and are 90 wide, so neighbours overlap.
    // The cast is needed because the product is an int.
    for (std::int16_t i = 0; i < 6; ++i) {
        made.push_back(client->createWindow(static_cast<std::int16_t>(30 * i), 50, 90, 90));
    }
    // The window to be unmapped must have been listed first; otherwise the wait for its absence
    // would end at once and prove nothing.
    ASSERT_TRUE(eventually([&] { return find(made[5]) && find(made[2]); }));
    client->unmap(made[2]);
    ASSERT_TRUE(eventually([&] { return !find(made[2]); }));
    std::vector<std::int64_t> full;
    for (const WindowInfo& w : windowServer->onScreenWindows()) {
        full.push_back(w.number);
    }
    // Comparing vectors compares the order too, so the number list must have the same
    // front-to-back order as the full list.
    EXPECT_EQ(windowServer->onScreenWindowNumbers(), full);
    EXPECT_EQ(std::count(full.begin(), full.end(), made[2]), 0);
    for (const xcb_window_t w : made) {
        client->destroy(w);
    }
}

TEST_F(X11Desktop, WindowsVanishingWhileListedNeverEndTheProcess) {
    const xcb_window_t stays = client->createWindow(600, 400, 100, 100);
    ASSERT_TRUE(eventually([&] { return find(stays).has_value(); }));
    // Written by the test's thread and read by the churning one, hence atomic.
    std::atomic<bool> stop{false};
    std::thread churn{[&] {
        // The thread has a connection of its own, so its requests interleave with the listing's at
        // the server and the two threads share no test client.
        XTestClient other{server_->display()};
        while (!stop) {
            std::vector<xcb_window_t> batch;
            for (int i = 0; i < 5; ++i) {
                batch.push_back(other.createWindow(5, 5, 50, 50));
            }
            // The five destroy requests are queued together and followed by one sync, so the
            // windows disappear in a burst, possibly between a listing's request for the windows
            // and its questions about them.
            for (const xcb_window_t w : batch) {
                xcb_destroy_window(other.get(), w);
            }
            other.sync();
        }
    }};
    int listedWithTheStayingWindow = 0;
    for (int i = 0; i < 150; ++i) {
        const auto list = windowServer->onScreenWindows();
        // A found window adds 1, so the total reaches 150 only if each single listing contained
        // the window that stays, even while others vanished around it.
        listedWithTheStayingWindow += std::any_of(
            list.begin(), list.end(), [&](const WindowInfo& w) { return w.number == stays; });
        std::vector<std::int64_t> numbers;
        for (const auto& w : list) {
            numbers.push_back(w.number);
        }
        // Some of these numbers may already name destroyed windows, for which the server answers
        // with errors. The results don't matter here; the calls have to come back and leave the
        // connection usable.
        windowServer->bounds(numbers);
        windowServer->onScreenWindowNumbers();
    }
    // The thread must be stopped and joined before this scope ends: it refers to locals, and
    // destroying a thread that is still joinable terminates the process. For the same reason no
    // ASSERT may stand between its start and the join, since a failing one returns early.
    stop = true;
    churn.join();
    EXPECT_FALSE(connection->broken());
    EXPECT_EQ(listedWithTheStayingWindow, 150);
    client->destroy(stays);
}

TEST_F(X11Desktop, DisplaysAndPointer) {
    EXPECT_EQ(windowServer->displayBounds(), (std::vector<Rect>{{0, 0, 1280, 800}}));
    // Nothing is polled in this test: each reading of the pointer or the button must already show
    // the change made just before it.
    client->warpPointer(300, 200);
    EXPECT_EQ(PointerState::location(*pointer, *displays), (Point{300, 200}));
    EXPECT_FALSE(PointerState::buttonDown(*pointer));
    client->button(true);
    EXPECT_TRUE(PointerState::buttonDown(*pointer));
    client->button(false);
    EXPECT_FALSE(PointerState::buttonDown(*pointer));
}

TEST(X11DesktopWithoutWindowManager, RootChildrenInStackingOrder) {
    harness::XServer bare{harness::XServer::Options{.windowManager = false}};
    MainLoop loop;
    auto connection = X11Connection::open(loop, bare.display().c_str());
    ASSERT_NE(connection, nullptr);
    auto windows = makeWindowListPort(connection.get());
    auto displays = makeDisplayPort(connection.get());
    WindowServer server{*windows, *displays};
    XTestClient client{bare.display()};
    const xcb_window_t back = client.createWindow(10, 20, 100, 50);
    const xcb_window_t front = client.createWindow(30, 40, 60, 70);
    // With no window manager there are no frames, so the bounds equal the geometry the windows
    // were made with. A new X window goes on top of its siblings, which puts the second one first.
    // The exact size of 2 can be expected because this server belongs to this test alone.
    const auto list = server.onScreenWindows();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0], (WindowInfo{front, getpid(), 0, {30, 40, 60, 70}}));
    EXPECT_EQ(list[1], (WindowInfo{back, getpid(), 0, {10, 20, 100, 50}}));
    EXPECT_EQ(server.onScreenWindowNumbers(), (std::vector<std::int64_t>{front, back}));
}

// The link tells of a server gone exactly once, from the loop, whether the handler was set before
// the loop found the connection broken or only after.
TEST(X11DesktopWithoutWindowManager, TheLinkTellsOnceThatTheServerHasGone) {
    for (const bool setFirst : {true, false}) {
        SCOPED_TRACE(setFirst ? "handler set before" : "handler set after");
        // The server is stopped during the pass, so each pass needs a new one. The loop is
        // declared before the link and so outlives it.
        harness::XServer bare{harness::XServer::Options{.windowManager = false}};
        MainLoop loop;
        X11Link link{loop, bare.display()};
        ASSERT_NE(link.get(), nullptr);
        int told = 0;
        if (setFirst) {
            link.onGone([&told] { ++told; });
        }
        bare.stopServer();
        // Only the loop reads the connection: once it is broken, the loop has found it so.
        ASSERT_TRUE(eventually([&] {
            loop.dispatchPending();
            return link.get()->broken();
        }));
        // The late handler is set when the break has already been found, so the link has to
        // remember it and still tell.
        if (!setFirst) {
            link.onGone([&told] { ++told; });
        }
        // The handler runs from the loop, so the test has to keep dispatching until the count
        // rises.
        ASSERT_TRUE(eventually([&] {
            loop.dispatchPending();
            return told > 0;
        }));
        // A barrier: what the loop had to run by now has run.
        bool passed = false;
        loop.post([&passed] { passed = true; });
        while (!passed) {
            loop.dispatchPending();
        }
        // A second call queued behind the first would have run before the barrier and made this 2.
        EXPECT_EQ(told, 1);
    }
}

/// A server without a window manager where the test plays one: it names a check window and the
/// stacking list on the root, and puts the listed windows into frames of its own, which it moves,
/// hides and swaps with no event reaching the listed windows themselves.
class X11DesktopPlayedWindowManager : public ::testing::Test {
  protected:
    void SetUp() override {
        connection = X11Connection::open(loop, bare.display().c_str());
        ASSERT_NE(connection, nullptr);
        windows = makeWindowListPort(connection.get());
        displays = makeDisplayPort(connection.get());
        server = std::make_unique<WindowServer>(*windows, *displays);
        // Two properties make the played window manager count as one: the root names the check
        // window and the check window names itself. It stays unmapped so that it never turns up
        // among the root's visible children.
        check = window(client.root(), 0, 0, 1, 1, false);
        setProperty(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
        setRoot("_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
    }

    // Makes a window without a border, placed relative to its parent, so the positions of nested
    // windows simply add up. The sync before returning means the server knows the id when another
    // connection asks about it.
    xcb_window_t window(xcb_window_t parent, std::int16_t x, std::int16_t y, std::uint16_t width,
                        std::uint16_t height, bool mapped = true) {
        xcb_connection_t* c = client.get();
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, parent, x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (mapped) {
            xcb_map_window(c, w);
        }
        client.sync();
        return w;
    }

    void setRoot(const char* name, xcb_atom_t type, const std::vector<std::uint32_t>& values) {
        setProperty(client.root(), name, type, values);
    }

    // Writes 32-bit items and replaces the old value. An empty vector leaves the property in place
    // with no items, which the tests use to make the check window name nothing.
    void setProperty(xcb_window_t w, const char* name, xcb_atom_t type,
                     const std::vector<std::uint32_t>& values) {
        xcb_change_property(client.get(), XCB_PROP_MODE_REPLACE, w, client.atom(name), type, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
        client.sync();
    }

    /// The stacking list, bottom-most first as the window manager writes it.
    void stack(const std::vector<std::uint32_t>& bottomFirst) {
        setRoot("_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, bottomFirst);
    }

    // The position is relative to the parent. The values must follow the order of the mask bits, x
    // before y. A negative coordinate is sign-extended by the cast, and the server uses the low 16
    // bits, so it arrives intact.
    void move(xcb_window_t w, std::int16_t x, std::int16_t y) {
        const std::uint32_t values[] = {static_cast<std::uint32_t>(x),
                                        static_cast<std::uint32_t>(y)};
        xcb_configure_window(client.get(), w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        client.sync();
    }

    // Reads a new listing each time, and an empty result means that the window isn't listed at
    // all.
    std::optional<Rect> frameOf(xcb_window_t w) {
        for (const WindowInfo& info : server->onScreenWindows()) {
            if (info.number == w) {
                return info.bounds;
            }
        }
        return std::nullopt;
    }

    // Declared first, so the server is up before the client connects to it and is the last to go.
    harness::XServer bare{harness::XServer::Options{.windowManager = false}};
    XTestClient client{bare.display()};
    MainLoop loop;
    std::unique_ptr<X11Connection> connection;
    std::unique_ptr<WindowListPort> windows;
    std::unique_ptr<DisplayPort> displays;
    std::unique_ptr<WindowServer> server;
    xcb_window_t check = XCB_NONE;
};

TEST_F(X11DesktopPlayedWindowManager, MovesAndMappingsOfFramesAloneAreSeen) {
    // outer frame > inner frame > listed window, and a second frame to move it into.
    const xcb_window_t outer = window(client.root(), 100, 100, 400, 300);
    const xcb_window_t inner = window(outer, 10, 30, 300, 200);
    const xcb_window_t listed = window(inner, 5, 20, 200, 100);
    const xcb_window_t other = window(client.root(), 50, 60, 300, 200);
    stack({listed});
    using Numbers = std::vector<std::int64_t>;

    // The offsets of the chain add up: 100 + 10 + 5 = 115 and 100 + 30 + 20 = 150. The size is the
    // listed window's own, since these frames report no extents.
    EXPECT_EQ(frameOf(listed), (Rect{115, 150, 200, 100}));
    // Each listing is read after the last, so the mirror has learned the frames by now.
    EXPECT_EQ(frameOf(listed), (Rect{115, 150, 200, 100}));

    move(outer, 400, 300);
    // The outer frame now stands at 400,300, so the sums are 400 + 10 + 5 = 415 and 300 + 30 + 20
    // = 350.
    EXPECT_EQ(frameOf(listed), (Rect{415, 350, 200, 100}));
    move(inner, 0, 0);
    // With the inner frame at 0,0 only the outer frame and the window's own offset remain: 400 + 5
    // = 405 and 300 + 20 = 320.
    EXPECT_EQ(frameOf(listed), (Rect{405, 320, 200, 100}));

    // The listed window stays mapped but can't be seen, because an ancestor is unmapped. X sends
    // it no event for that, so the change has to be learned from the frame.
    xcb_unmap_window(client.get(), outer);
    client.sync();
    EXPECT_EQ(frameOf(listed), std::nullopt);
    // The number list is given time to follow, while the full listing above must be right at the
    // first reading.
    EXPECT_TRUE(eventually([&] { return server->onScreenWindowNumbers().empty(); }));
    xcb_map_window(client.get(), outer);
    client.sync();
    EXPECT_TRUE(eventually([&] { return server->onScreenWindowNumbers() == Numbers{listed}; }));
    EXPECT_EQ(frameOf(listed), (Rect{405, 320, 200, 100}));

    xcb_reparent_window(client.get(), listed, other, 1, 2);
    xcb_map_window(client.get(), listed);
    client.sync();
    // Measured from the new frame: 50 + 1 = 51 and 60 + 2 = 62. The move that follows gives 70 + 1
    // = 71 and 80 + 2 = 82.
    EXPECT_EQ(frameOf(listed), (Rect{51, 62, 200, 100}));
    move(other, 70, 80);
    EXPECT_EQ(frameOf(listed), (Rect{71, 82, 200, 100}));
    // The frame it left moves it no more.
    move(outer, 0, 0);
    EXPECT_EQ(frameOf(listed), (Rect{71, 82, 200, 100}));

    // Gone with its frame, while the stale stacking list still names it.
    client.destroy(other);
    // Destroying a window destroys its children too, so the listed window no longer exists
    // although the stacking property still holds its id.
    EXPECT_EQ(frameOf(listed), std::nullopt);
    EXPECT_TRUE(eventually([&] { return server->onScreenWindowNumbers().empty(); }));
}

TEST_F(X11DesktopPlayedWindowManager, TheNumberListSeesChangesWithoutAListing) {
    // Each window sits in a frame of its own directly under the root. Those two frames are what
    // remains to be listed when the window manager goes at the end.
    const xcb_window_t a = window(window(client.root(), 0, 0, 300, 300), 0, 0, 100, 100);
    const xcb_window_t b = window(window(client.root(), 400, 0, 300, 300), 0, 0, 100, 100);
    setRoot("_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {0});
    stack({a, b});
    using Numbers = std::vector<std::int64_t>;
    // The wait asks for the numbers alone, so a change must reach the number list without a full
    // listing to refresh it.
    const auto numbersBecome = [&](const Numbers& expected) {
        return eventually([&] { return server->onScreenWindowNumbers() == expected; });
    };
    // The stacking property is written bottom first and the list is read front first, so a, b
    // comes back as b, a.
    EXPECT_TRUE(numbersBecome({b, a}));

    struct Step {
        const char* name;
        std::function<void()> change;
        Numbers numbers;
    };
    // The steps build on each other, so their order matters. Window a moves to desktop 1 while 0
    // is current and drops out, then returns when 1 becomes current. Window b names no desktop and
    // is listed on both, until its type makes it a desktop element. From there a alone decides
    // between an empty list and one entry.
    const Step steps[] = {
        {"restacked",
         [&] {
             stack({b, a});
         },
         {a, b}},
        {"on another desktop",
         [&] { setProperty(a, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, {1}); },
         {b}},
        {"that desktop shown",
         [&] { setRoot("_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {1}); },
         {a, b}},
        {"a desktop element",
         [&] {
             setProperty(b, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM,
                         {client.atom("_NET_WM_WINDOW_TYPE_DESKTOP")});
         },
         {a}},
        {"withdrawn", [&] { client.unmap(a); }, {}},
        {"mapped again", [&] { xcb_map_window(client.get(), a), client.sync(); }, {a}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // This wait has to come before the listing below; the other way round, the listing could
        // bring the number list up to date and hide a missed change.
        EXPECT_TRUE(numbersBecome(step.numbers));
        // A listing agrees with the number list.
        Numbers listed;
        for (const WindowInfo& info : server->onScreenWindows()) {
            listed.push_back(info.number);
        }
        EXPECT_EQ(listed, step.numbers);
    }

    // The window manager goes: the root's children are listed instead, as a listing has them.
    client.destroy(check);
    // The root has two mapped children, the frames of a and b, hence the size of 2. The two kinds
    // of list must also agree on the numbers and their order.
    EXPECT_TRUE(eventually([&] {
        Numbers listed;
        for (const WindowInfo& info : server->onScreenWindows()) {
            listed.push_back(info.number);
        }
        return listed.size() == 2 && server->onScreenWindowNumbers() == listed;
    }));
}

TEST_F(X11DesktopPlayedWindowManager, ACheckWindowThatDoesNotNameItselfMeansNoWindowManager) {
    // A client that is no window manager names a window of its own as the check window and
    // writes a stacking list that hides a window.
    const xcb_window_t shown = window(client.root(), 10, 10, 100, 100);
    // Made after the other window and so above it. The stacking list below leaves it out, which
    // makes the result show its source: both windows mean the root's children, one means the
    // stacking list.
    const xcb_window_t hidden = window(client.root(), 200, 10, 100, 100);
    setProperty(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {});
    stack({shown});
    using Numbers = std::vector<std::int64_t>;
    const auto listed = [&] {
        Numbers numbers;
        for (const WindowInfo& info : server->onScreenWindows()) {
            numbers.push_back(info.number);
        }
        return numbers;
    };
    // The root's children, front-most first (the check window is not mapped).
    EXPECT_EQ(listed(), (Numbers{hidden, shown}));
    EXPECT_EQ(server->onScreenWindowNumbers(), (Numbers{hidden, shown}));

    // Naming another window that names itself is no better.
    const xcb_window_t other = window(client.root(), 0, 0, 1, 1, false);
    setProperty(other, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {other});
    // The chain is now root to check window to the other window, which names itself. What counts
    // is that the window named by the root names itself, so the self-reference one step further on
    // doesn't help.
    setProperty(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {other});
    EXPECT_EQ(listed(), (Numbers{hidden, shown}));

    // The check window names itself: the stacking list is the window manager's.
    setProperty(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
    EXPECT_EQ(listed(), (Numbers{shown}));
    EXPECT_EQ(server->onScreenWindowNumbers(), (Numbers{shown}));
    // And stops being one when it no longer does.
    setProperty(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {});
    // The numbers are asked for before the full listing this time, so they have to notice the
    // change by themselves.
    EXPECT_EQ(server->onScreenWindowNumbers(), (Numbers{hidden, shown}));
    EXPECT_EQ(listed(), (Numbers{hidden, shown}));
}

/// Makes the server show `name` as a RandR monitor at `area` of the root, holding `outputs` (a
/// monitor that holds an output replaces that output's own monitor). The request is put together
/// here: libxcb's own xcb_randr_set_monitor miscounts its length and the connection closes.
void setMonitor(XTestClient& client, const char* name, Rect area, bool primary,
                const std::vector<xcb_randr_output_t>& outputs) {
    // Zeroed first, so the fields not set below go to the server as 0.
    xcb_randr_monitor_info_t info{};
    info.name = client.atom(name);
    info.primary = primary ? 1 : 0;
    info.nOutput = static_cast<std::uint16_t>(outputs.size());
    info.x = static_cast<std::int16_t>(area.origin.x);
    info.y = static_cast<std::int16_t>(area.origin.y);
    info.width = static_cast<std::uint16_t>(area.size.width);
    info.height = static_cast<std::uint16_t>(area.size.height);
    // A made-up physical size of a quarter millimetre per pixel: 1000 pixels become 250 mm.
    info.width_in_millimeters = static_cast<std::uint32_t>(area.size.width / 4);
    info.height_in_millimeters = static_cast<std::uint32_t>(area.size.height / 4);
    xcb_randr_set_monitor_request_t request{};
    request.window = client.root();
    // xcb_send_request uses the two entries in front of the array it is given for its own
    // purposes. The first two are therefore left free and the call gets parts + 2.
    iovec parts[5];
    parts[2] = {&request, sizeof request};
    parts[3] = {&info, sizeof info};
    // The cast only satisfies iovec, which has no const pointer; the data is read, not written.
    // With no outputs the length is 0 and the part adds nothing. The parts are all multiples of 4
    // bytes, so no padding is needed between them.
    parts[4] = {const_cast<xcb_randr_output_t*>(outputs.data()),
                outputs.size() * sizeof(xcb_randr_output_t)};
    // The 3 is the number of parts from parts[2] on and has to change with them; the last 1 marks
    // a request without a reply.
    xcb_protocol_request_t protocol{3, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    // A checked request keeps its error for whoever asks with the cookie, instead of putting it
    // among the events.
    const xcb_void_cookie_t cookie{
        xcb_send_request(client.get(), XCB_REQUEST_CHECKED, parts + 2, &protocol)};
    const x11::Error error = x11::check(client.get(), cookie);
    EXPECT_EQ(error, nullptr) << "monitor " << name;
    EXPECT_EQ(xcb_connection_has_error(client.get()), 0);
}

TEST(X11DesktopTwoMonitors, WindowServerSpaceStartsAtThePrimaryMonitor) {
    // One 2200×1000 root shown as two monitors side by side: "left", 1000×800 at the root's
    // origin, and the primary "right", 1200×1000 at x 1000, so window-server space starts 1000
    // pixels into the root and everything on the left monitor lies at negative x.
    harness::XServer server{
        harness::XServer::Options{.windowManager = false, .width = 2200, .height = 1000}};
    XTestClient client{server.display()};
    // Monitors belong to RandR 1.5, so that is the version announced to the server before they are
    // used.
    Reply<xcb_randr_query_version_reply_t> version{xcb_randr_query_version_reply(
        client.get(), xcb_randr_query_version(client.get(), 1, 5), nullptr)};
    ASSERT_NE(version, nullptr);
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources{
        xcb_randr_get_screen_resources_current_reply(
            client.get(), xcb_randr_get_screen_resources_current(client.get(), client.root()),
            nullptr)};
    ASSERT_NE(resources, nullptr);
    // Points into the reply, so it is valid only as long as resources lives.
    const auto* output = xcb_randr_get_screen_resources_current_outputs(resources.get());
    // With a single output, giving it to the right monitor replaces the one the server made for
    // it. A further output would bring a third monitor and spoil the count below.
    ASSERT_EQ(xcb_randr_get_screen_resources_current_outputs_length(resources.get()), 1);
    setMonitor(client, "left", Rect{0, 0, 1000, 800}, false, {});
    setMonitor(client, "right", Rect{1000, 0, 1200, 1000}, true, {output[0]});
    Reply<xcb_randr_get_monitors_reply_t> monitors{xcb_randr_get_monitors_reply(
        client.get(), xcb_randr_get_monitors(client.get(), client.root(), 1), nullptr)};
    ASSERT_NE(monitors, nullptr);
    ASSERT_EQ(monitors->nMonitors, 2U) << "the server shows both monitors";

    MainLoop loop;
    auto connection = X11Connection::open(loop, server.display().c_str());
    ASSERT_NE(connection, nullptr);
    auto windows = makeWindowListPort(connection.get());
    auto displays = makeDisplayPort(connection.get());
    auto pointer = makePointerPort(connection.get());
    WindowServer windowServer{*windows, *displays};

    // The primary display first, at the origin.
    EXPECT_EQ(windowServer.displayBounds(),
              (std::vector<Rect>{{0, 0, 1200, 1000}, {-1000, 0, 1000, 800}}));
    struct Case {
        const char* name;
        Rect root;     // where the window lies in X's own coordinates
        Rect shifted;  // its frame in window-server space
    };
    // The primary monitor's origin, 1000,0, is subtracted from each position: 100 becomes -900,
    // 1500 becomes 500 and 900 becomes -100. The last window runs from -100 to 150 and so crosses
    // x 0, the border between the monitors. Sizes don't change, and y stays as it is because the
    // primary monitor starts at y 0.
    const Case cases[] = {
        {"on the left monitor", {100, 200, 300, 150}, {-900, 200, 300, 150}},
        {"on the primary monitor", {1500, 40, 200, 100}, {500, 40, 200, 100}},
        {"across both", {900, 300, 250, 120}, {-100, 300, 250, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const xcb_window_t window = client.createWindow(
            static_cast<std::int16_t>(c.root.origin.x), static_cast<std::int16_t>(c.root.origin.y),
            static_cast<std::uint16_t>(c.root.size.width),
            static_cast<std::uint16_t>(c.root.size.height));
        // The newest window lies on top with no window manager to rearrange it, so it is expected
        // at the front of the list.
        const auto list = windowServer.onScreenWindows();
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.front(), (WindowInfo{window, getpid(), 0, c.shifted}));
        EXPECT_EQ(windowServer.bounds({window}),
                  (std::map<std::int64_t, Rect>{{window, c.shifted}}));
        client.destroy(window);
    }
    // The pointer in the same space.
    client.warpPointer(150, 60);
    // The same shift applies to the pointer: 150 - 1000 = -850 on the left monitor, and 1300 -
    // 1000 = 300 on the primary one.
    EXPECT_EQ(PointerState::location(*pointer, *displays), (Point{-850, 60}));
    client.warpPointer(1300, 700);
    EXPECT_EQ(PointerState::location(*pointer, *displays), (Point{300, 700}));
}

TEST(X11DesktopWithoutDisplay, EveryAnswerIsEmpty) {
    MainLoop loop;
    EXPECT_EQ(X11Connection::open(loop, ":9999"), nullptr);
    EXPECT_EQ(X11Connection::open(loop, ""), nullptr);
    // The ports can be made without a connection; they then answer with empty lists, no button
    // down and no value, so a caller needs no separate path for a missing display.
    auto windows = makeWindowListPort(nullptr);
    auto displays = makeDisplayPort(nullptr);
    auto pointer = makePointerPort(nullptr);
    WindowServer server{*windows, *displays};
    EXPECT_TRUE(server.onScreenWindows().empty());
    EXPECT_TRUE(server.onScreenWindowNumbers().empty());
    EXPECT_TRUE(server.bounds({1, 2}).empty());
    EXPECT_TRUE(server.displayBounds().empty());
    EXPECT_FALSE(PointerState::buttonDown(*pointer));
    // With no server to ask, the answer is empty and not false, as false would claim that the
    // window exists but is hidden.
    EXPECT_EQ(StatusItemVisibility::isShown(*windows, 5), std::nullopt);
}

}  // namespace
}  // namespace torva::test
