// The covers over single windows against a real X server (Xvfb with openbox): what shows of a
// covered window, where each kind of cover sits among the root's children, covers that follow
// their window, the lock's covers named on the root, a picture of the window that is blurred
// and kept current, and a second client that moves, restacks or hides a cover.

#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Link.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>
#include <TorvaSystem/linux/X11WindowCoverRules.hpp>

#include <gtest/gtest.h>

#include <cairo.h>
#include <systemd/sd-event.h>
#include <unistd.h>
#include <xcb/shape.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CoverStacking.hpp"
#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

using Kind = WindowCover::Kind;

// Pure colours, so that a single exact match in a picture of the screen tells that a window shows,
// while a blur or a tint over it changes the value. They compare equal to the values of pixels(),
// which clears the top byte.
constexpr std::uint32_t magenta = 0xff00ff;
constexpr std::uint32_t green = 0x00ff00;
constexpr std::uint32_t red = 0xff0000;
constexpr std::uint32_t blue = 0x0000ff;

// One eight-bit part of a 24-bit pixel: shift 16 is red, 8 is green and 0 is blue. For 0xff0000
// and shift 16 the result is 255.
std::uint32_t channel(std::uint32_t pixel, int shift) {
    return (pixel >> shift) & 255U;
}

// The backend and the test talk to the same server over separate connections: covers are asked for
// through `covers`, on the connection of `link`, and checked through `client`, which sees what any
// other client would. A check therefore needs barrier() first, or eventually() where the backend
// has to react to an event by itself.
class X11WindowCovers : public ::testing::Test {
  protected:
    // One server and window manager serve the whole suite, so what a test leaves on the root is
    // still there for the next one. The fixture objects are made anew for each test.
    static void SetUpTestSuite() { server_ = new harness::XServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // The link comes first because both ports are made on it. The client has its own connection,
    // so closing or delaying one side does not disturb the requests of the other.
    void SetUp() override {
        link = std::make_shared<X11Link>(loop, server_->display());
        covers = makeWindowCoverPort(link);
        windowList = makeWindowListPort(link);
        client = std::make_unique<XTestClient>(server_->display());
    }

    // The covers go before the windows, and the barrier makes the server finish their removal
    // before the root is searched. A cover left over here would be found by the next test and make
    // theCover() ambiguous.
    void TearDown() override {
        covers->show({});
        barrier();
        EXPECT_TRUE(coverWindows().empty());
        for (const xcb_window_t w : made) {
            xcb_destroy_window(client->get(), w);
        }
        client->sync();
    }

    /// Every request the backend sent is done in the server, and the events of the other
    /// clients so far are handled.
    void barrier() {
        // The server handles the requests of one connection in order, so an answer to this last
        // one means that those before it are done. Events that arrive ahead of the answer land in
        // the connection's queue, which is why the queue is emptied after the round trip and not
        // before.
        roundTrip(link->get()->get());
        link->get()->dispatchQueued();
        loop.dispatchPending();
    }

    /// Runs the loop until `done` holds, for five seconds at most. Events the backend's
    /// connection read while the test asked it something are handled too (no readable socket
    /// wakes the loop for them).
    bool eventually(const std::function<bool()>& done) {
        // A steady clock, so that a change of the system's time neither cuts the wait short nor
        // stretches it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{5};
        for (;;) {
            link->get()->dispatchQueued();
            loop.dispatchPending();
            // Asked after the pending events are handled and before the deadline is looked at, so
            // the condition is tried at least once and a late success still counts.
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // The timeout is in microseconds: the loop sleeps for at most 5 ms and then `done` is
            // asked again. Many conditions depend on the screen or on another client and wake no
            // source of this loop, so an unlimited wait could hang.
            sd_event_run(loop.native(), 5000);
        }
    }

    /// A managed window of `client`: framed by the window manager, mapped, of one colour (or
    /// with `background` as its picture).
    xcb_window_t managedWindow(std::uint32_t colour, std::int16_t x, std::int16_t y,
                               std::uint16_t width = 300, std::uint16_t height = 200,
                               xcb_pixmap_t background = XCB_NONE) {
        xcb_connection_t* c = client->get();
        const xcb_window_t window = xcb_generate_id(c);
        // One value for one bit of the mask: the same number is read as a pixmap or as a pixel,
        // depending on which of the two bits is passed below. The two choices have to agree.
        const std::uint32_t values[] = {background != XCB_NONE ? background : colour};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, client->root(), x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          background != XCB_NONE ? XCB_CW_BACK_PIXMAP : XCB_CW_BACK_PIXEL, values);
        // WM_CLASS holds two strings, each ended by a NUL. sizeof counts the inner and the last
        // NUL, 21 bytes in all, where strlen would stop after the instance name. The name differs
        // from the covers' own, so coverWindows() does not count these windows.
        const char className[] = "kavra-test\0KavraTest";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof className, className);
        xcb_map_window(c, window);
        client->sync();
        // Noted before the wait, so that TearDown destroys the window even if it never gets its
        // frame.
        made.push_back(window);
        // Mapping is a request to the window manager, which frames the window in its own time.
        // Being viewable is not enough: the window must have a parent other than the root, and the
        // window list must already report a rectangle wider than the client's own, that is, with
        // the frame's borders. Covers asked for earlier would get a rectangle that changes under
        // them.
        EXPECT_TRUE(eventually([&] {
            return mapState(window) == XCB_MAP_STATE_VIEWABLE && frameOf(window) != window &&
                   rectOf(window).has_value() && rectOf(window)->size.width > width;
        })) << "the window manager frames it";
        return window;
    }

    /// A window of red and blue stripes, 6 pixels each: sharp edges that a blur blends.
    xcb_window_t stripedWindow(std::int16_t x, std::int16_t y) {
        xcb_connection_t* c = client->get();
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        // The depth has to match that of the window that takes the pixmap as its background, or
        // the server refuses the window. The root's depth is taken to be 24 here.
        xcb_create_pixmap(c, 24, pixmap, client->root(), 300, 200);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &red);
        const xcb_rectangle_t whole{0, 0, 300, 200};
        xcb_poly_fill_rectangle(c, pixmap, gc, 1, &whole);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &blue);
        std::vector<xcb_rectangle_t> stripes;
        // The stripes start at 6, 18 and so on up to 294, 25 of them, and the last ends exactly at
        // the right edge of 300. Red and blue thus cover equal areas, which is what makes their
        // blend an even purple.
        for (std::int16_t left = 6; left < 300; left += 12) {
            stripes.push_back(xcb_rectangle_t{left, 0, 6, 200});
        }
        xcb_poly_fill_rectangle(c, pixmap, gc, static_cast<std::uint32_t>(stripes.size()),
                                stripes.data());
        xcb_free_gc(c, gc);
        const xcb_window_t window = managedWindow(0, x, y, 300, 200, pixmap);
        // The server keeps the pixmap for as long as a window has it as its background; what is
        // freed here is just our name for it. This has to come after the window is created with
        // it.
        xcb_free_pixmap(c, pixmap);
        client->sync();
        return window;
    }

    /// The window's frame as the window list describes it, in window-server space.
    std::optional<Rect> rectOf(xcb_window_t window) {
        // Empty when the list cannot be read, has no entry for the window, or has an entry that
        // does not parse. Tests that dereference the result directly rely on the window being
        // there.
        const auto described = windowList->descriptions({window});
        if (!described || described->empty()) {
            return std::nullopt;
        }
        const auto* entry = described->front().dictionary();
        const auto info = entry != nullptr ? WindowInfo::fromCGDictionary(*entry) : std::nullopt;
        return info ? std::optional<Rect>{info->bounds} : std::nullopt;
    }

    std::optional<std::uint8_t> mapState(xcb_window_t window) {
        const x11::Reply<xcb_get_window_attributes_reply_t> reply{xcb_get_window_attributes_reply(
            client->get(), xcb_get_window_attributes(client->get(), window), nullptr)};
        // Empty for a window that is gone, which compares unequal to every map state, so waiting
        // for XCB_MAP_STATE_VIEWABLE simply goes on.
        return reply != nullptr ? std::optional<std::uint8_t>{reply->map_state} : std::nullopt;
    }

    /// The top-level ancestor of `window`.
    xcb_window_t frameOf(xcb_window_t window) {
        // Climbs parent by parent until the next step would be the root. A framed window gives the
        // window manager's frame, and a direct child of the root gives itself, which is how
        // managedWindow() tells that no frame is there yet. A parent of XCB_NONE ends the climb
        // too, so the root itself or a failed lookup does not loop.
        for (;;) {
            const xcb_window_t parent = treeAt(client->get(), window).parent;
            if (parent == client->root() || parent == XCB_NONE) {
                return window;
            }
            window = parent;
        }
    }

    /// The root's children, bottom first.
    std::vector<xcb_window_t> stacking() { return treeAt(client->get(), client->root()).children; }

    std::ptrdiff_t indexOf(xcb_window_t window) {
        const auto order = stacking();
        const auto at = std::find(order.begin(), order.end(), window);
        // An index counts from the bottom, so a greater one is nearer to the viewer, and -1 means
        // that the window is no child of the root. Both lookups of a comparison read the tree
        // anew.
        return at == order.end() ? -1 : at - order.begin();
    }

    /// The root's children that are covers, by their WM_CLASS instance.
    std::vector<xcb_window_t> coverWindows() {
        std::vector<xcb_window_t> found;
        // Found by what is on the server, not by what the backend believes it has made, so a cover
        // it lost track of is still counted. The length of 64 is in units of four bytes, enough
        // for both strings.
        for (const xcb_window_t child : stacking()) {
            const x11::Reply<xcb_get_property_reply_t> property{
                xcb_get_property_reply(client->get(),
                                       xcb_get_property(client->get(), 0, child, XCB_ATOM_WM_CLASS,
                                                        XCB_ATOM_STRING, 0, 64),
                                       nullptr)};
            // A child may be destroyed between the reading of the tree and this question; the
            // server then answers with an error and the reply is null.
            if (property == nullptr) {
                continue;
            }
            const std::string value{
                static_cast<const char*>(xcb_get_property_value(property.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(property.get()))};
            // The length is given because the text has NULs inside: 18 characters and a NUL, then
            // 16 and a NUL, make 36. Without it the string would end at the first NUL and no cover
            // would ever match.
            if (value == std::string("kavra-window-cover\0KavraWindowCover\0", 36)) {
                found.push_back(child);
            }
        }
        return found;
    }

    /// The one cover on the root; none when there is not exactly one.
    xcb_window_t theCover() {
        const auto found = coverWindows();
        // None for two covers as well as for no cover, so a test that expects its cover in place
        // also fails when a second one was left beside it.
        return found.size() == 1 ? found.front() : xcb_window_t{XCB_NONE};
    }

    std::optional<x11::windowcovers::Area> geometryOf(xcb_window_t window) {
        const x11::Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(
            client->get(), xcb_get_geometry(client->get(), window), nullptr)};
        if (g == nullptr) {
            return std::nullopt;
        }
        // The position is relative to the parent. A cover is a child of the root, so these are
        // root coordinates and can be compared with rootArea() directly.
        return x11::windowcovers::Area{g->x, g->y, g->width, g->height};
    }

    /// The pixels of an area of the screen, row by row (24-bit RGB).
    std::vector<std::uint32_t> pixels(int x, int y, int width, int height) {
        // A picture of the root includes the windows on it as they are seen, stacking and shapes
        // applied. The server refuses an area that reaches beyond the screen, and the reply is
        // then null.
        const x11::Reply<xcb_get_image_reply_t> image{xcb_get_image_reply(
            client->get(),
            xcb_get_image(client->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, client->root(),
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                          ~0U),
            nullptr)};
        if (image == nullptr) {
            ADD_FAILURE() << "no picture of the screen";
            return {};
        }
        // Each pixel is read as one 32-bit word, which fits a depth of 24 stored in four bytes in
        // this machine's byte order. The length is in bytes, hence the division by 4.
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
        std::vector<std::uint32_t> result(
            data, data + static_cast<std::size_t>(xcb_get_image_data_length(image.get())) / 4);
        for (std::uint32_t& p : result) {
            // The top byte is padding at this depth and may hold anything; cleared, a pixel
            // compares equal to the colour constants.
            p &= 0xffffffU;
        }
        return result;
    }

    std::vector<std::uint32_t> screen() {
        const auto* s = xcb_setup_roots_iterator(xcb_get_setup(client->get())).data;
        return pixels(0, 0, s->width_in_pixels, s->height_in_pixels);
    }

    bool screenShows(std::uint32_t colour) {
        const auto all = screen();
        // One pixel of exactly this colour anywhere is enough. That makes the negative check
        // strict: a cover that leaves a single row of its window open fails it.
        return std::find(all.begin(), all.end(), colour) != all.end();
    }

    std::vector<std::uint32_t> coverPixels(xcb_window_t cover) {
        const auto g = geometryOf(cover);
        if (!g) {
            ADD_FAILURE() << "no cover";
            return {};
        }
        // Read from the screen and not from the cover's own window, so a window above the cover
        // would be in the picture as well.
        return pixels(g->x, g->y, g->width, g->height);
    }

    WindowCover coverOf(Kind kind, xcb_window_t window,
                        OverlayLook look = OverlayLook::standardMode) {
        WindowCover cover;
        cover.kind = kind;
        cover.window = window;
        cover.look = look;
        // A lock or a private cover takes the window's rectangle as the window list gives it at
        // this moment, so a cover for a moved window has to be built again. The blurs take the
        // whole screen, and their `window` just names the front window, or 0 for none.
        if (kind == Kind::appLock || kind == Kind::privateApp) {
            cover.rect = rectOf(window).value_or(Rect{});
        } else {
            const auto* s = xcb_setup_roots_iterator(xcb_get_setup(client->get())).data;
            cover.rect = Rect{0, 0, static_cast<double>(s->width_in_pixels),
                              static_cast<double>(s->height_in_pixels)};
        }
        return cover;
    }

    /// A mapped override-redirect window of `owner`, of one colour.
    static xcb_window_t overrideWindow(XTestClient& owner, std::uint32_t colour, std::int16_t x,
                                       std::int16_t y, std::uint16_t width, std::uint16_t height) {
        xcb_connection_t* c = owner.get();
        const xcb_window_t w = xcb_generate_id(c);
        // The values follow the order of the bits in the mask, lowest first: the background pixel,
        // then override-redirect. Swapped, the window would get the wrong background and the flag
        // would be read from the colour. With the flag set the window manager does not frame the
        // window, so it stays a child of the root.
        const std::uint32_t values[] = {colour, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, owner.root(), x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, w);
        owner.sync();
        return w;
    }

    /// Names `windows` in the root's `_KAVRA_COVER`, as `writer`.
    static void nameLockCovers(XTestClient& writer, const std::vector<xcb_window_t>& windows) {
        // Replaces the whole list, so naming one window drops those named before. The format of 32
        // makes the length a count of windows, not of bytes.
        xcb_change_property(writer.get(), XCB_PROP_MODE_REPLACE, writer.root(),
                            writer.atom("_KAVRA_COVER"), XCB_ATOM_WINDOW, 32,
                            static_cast<std::uint32_t>(windows.size()), windows.data());
        writer.sync();
    }

    static void clearLockCovers(XTestClient& writer) {
        // The property lives on the root, which outlasts the client that wrote it, so a test that
        // names windows has to clear it before the next one runs on the same server.
        xcb_delete_property(writer.get(), writer.root(), writer.atom("_KAVRA_COVER"));
        writer.sync();
    }

    /// Has `client` hear the presses of `mask` (buttons, keys) on `window`.
    void hearPresses(xcb_window_t window, std::uint32_t mask) {
        // Sets this client's whole event mask on the window, so a second call replaces the first
        // instead of adding to it.
        xcb_change_window_attributes(client->get(), window, XCB_CW_EVENT_MASK, &mask);
        client->sync();
    }

    /// How many events of `type` the server reported to `client` on `window` since the last
    /// call; a round trip on `client` first, so that what it did itself has been reported.
    int reported(std::uint8_t type, xcb_window_t window) {
        client->sync();
        int count = 0;
        // Empties the whole queue, counting what matches and dropping the rest. A call for one
        // type or window therefore loses the others that were waiting, and a call whose result is
        // ignored serves to start from zero.
        while (xcb_generic_event_t* event = xcb_poll_for_event(client->get())) {
            // Button and key presses have the same layout.
            const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
            // The top bit marks events sent by another client and is masked off before the type is
            // compared.
            if ((event->response_type & 0x7f) == type && press->event == window) {
                ++count;
            }
            // xcb hands over each event in memory from malloc, which the caller has to free.
            free(event);
        }
        return count;
    }

    /// A click of the first button at the middle of `window`'s rectangle, through XTest.
    void clickOn(xcb_window_t window) {
        // For a rectangle at 100, 100 of 300 by 200 the click lands at 250, 200. The middle lies
        // well inside the client's area, clear of the title bar. The pointer stays there
        // afterwards, which matters to tests that go on to send keys.
        const Rect r = rectOf(window).value_or(Rect{});
        client->motion(static_cast<std::int16_t>(r.origin.x + r.size.width / 2),
                       static_cast<std::int16_t>(r.origin.y + r.size.height / 2));
        client->button(true);
        client->button(false);
    }

    static harness::XServer* server_;
    // Declared first because members are destroyed in reverse order: the client, the ports and the
    // link go before the loop they run on.
    MainLoop loop;
    std::shared_ptr<X11Link> link;
    std::unique_ptr<WindowCoverPort> covers;
    std::unique_ptr<WindowListPort> windowList;
    std::unique_ptr<XTestClient> client;
    // The windows of `client` that TearDown destroys. Windows of other clients are not listed
    // here, since they go with their own connection.
    std::vector<xcb_window_t> made;
};

harness::XServer* X11WindowCovers::server_ = nullptr;

TEST_F(X11WindowCovers, ACoverSitsRightAboveItsWindowAndBelowWindowsAboveIt) {
    const xcb_window_t below = managedWindow(magenta, 100, 100);
    const xcb_window_t above = managedWindow(green, 250, 150);
    // The later window is expected on top. Without this and the next check, the results below
    // could hold without any cover doing its work.
    ASSERT_GT(indexOf(frameOf(above)), indexOf(frameOf(below)));
    ASSERT_TRUE(screenShows(magenta));

    covers->show({coverOf(Kind::privateApp, below)});
    barrier();
    const xcb_window_t cover = theCover();
    ASSERT_NE(cover, XCB_NONE);
    // Right above the frame, not merely above it: a gap would let another window slip in between
    // the cover and what it hides.
    EXPECT_EQ(indexOf(cover), indexOf(frameOf(below)) + 1);
    EXPECT_LT(indexOf(cover), indexOf(frameOf(above)));
    EXPECT_FALSE(screenShows(magenta));
    EXPECT_TRUE(screenShows(green)) << "the window above is not covered";
    // The origin is left at zero because the rectangle is already measured from the root's corner
    // here; rootArea() then just rounds it outward.
    EXPECT_EQ(geometryOf(cover), x11::windowcovers::rootArea(*rectOf(below), {}));

    // Raised above the other, the covered window takes its cover along at once.
    ASSERT_EQ(server_->run({"xdotool", "windowraise", std::to_string(frameOf(below))}), 0);
    EXPECT_TRUE(eventually([&] {
        return indexOf(frameOf(below)) > indexOf(frameOf(above)) &&
               indexOf(cover) == indexOf(frameOf(below)) + 1 && !screenShows(magenta);
    }));
    EXPECT_TRUE(covers->readsContent());
}

TEST_F(X11WindowCovers, AfterAMoveOrResizeTheCoverMatchesTheNewRect) {
    const xcb_window_t window = managedWindow(magenta, 100, 100);
    covers->show({coverOf(Kind::appLock, window)});
    barrier();
    const xcb_window_t cover = theCover();
    ASSERT_NE(cover, XCB_NONE);
    const std::string id = std::to_string(window);
    struct Case {
        std::string name;
        std::function<void()> change;
    };
    const std::vector<Case> cases{
        {"moved by the window manager",
         [&] {
             server_->run({"xdotool", "windowmove", "--sync", id, "400", "260"});
         }},
        {"sized by the window manager",
         [&] {
             server_->run({"xdotool", "windowsize", "--sync", id, "420", "310"});
         }},
        {"moved and sized by its client",
         [&] {
             // Position and size in the order of their bits. The window manager takes this as a
             // request and may settle on something else, so the results are compared with the
             // reported rectangle and not with these numbers.
             const std::uint32_t values[] = {150, 90, 260, 180};
             xcb_configure_window(client->get(), window,
                                  XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                      XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                  values);
             client->sync();
         }},
    };
    for (const Case& c : cases) {
        // The old rectangle is kept so that the wait below can see the change arrive. Asking for
        // the cover too early would build it from the old place, and the comparison at the end
        // would test nothing.
        const Rect before = *rectOf(window);
        c.change();
        ASSERT_TRUE(eventually([&] { return rectOf(window) != before; })) << c.name;
        covers->show({coverOf(Kind::appLock, window)});
        barrier();
        EXPECT_EQ(theCover(), cover) << c.name << ": the same cover, moved";
        EXPECT_EQ(geometryOf(cover), x11::windowcovers::rootArea(*rectOf(window), {})) << c.name;
        EXPECT_EQ(indexOf(cover), indexOf(frameOf(window)) + 1) << c.name;
        EXPECT_FALSE(screenShows(magenta)) << c.name;
    }
}

TEST_F(X11WindowCovers, TheFocusBlurSitsRightBelowTheFrontWindow) {
    const xcb_window_t back = managedWindow(magenta, 100, 100);
    const xcb_window_t front = managedWindow(green, 500, 300);
    covers->show({coverOf(Kind::focusBlur, front)});
    barrier();
    const xcb_window_t cover = theCover();
    ASSERT_NE(cover, XCB_NONE);
    // The blur is the direct neighbour beneath the front frame, so everything under that frame is
    // hidden, the other window included, and the front window stays clear.
    EXPECT_EQ(indexOf(cover) + 1, indexOf(frameOf(front)));
    EXPECT_GT(indexOf(cover), indexOf(frameOf(back)));
    EXPECT_FALSE(screenShows(magenta));
    EXPECT_TRUE(screenShows(green));
}

TEST_F(X11WindowCovers, TheQuickBlurNeverGoesAboveTheLocksCovers) {
    const xcb_window_t window = managedWindow(magenta, 100, 100);
    // Another client as the lock's holder: two override-redirect windows on top, named on the
    // root with a window that is gone and one that is not a child of the root.
    XTestClient holder{server_->display()};
    xcb_connection_t* h = holder.get();
    std::vector<xcb_window_t> lock;
    for (int i = 0; i < 2; ++i) {
        const xcb_window_t w = xcb_generate_id(h);
        // The background pixel first, then override-redirect, as the mask's bits demand. The
        // window manager leaves such windows alone, so they stay direct children of the root.
        const std::uint32_t values[] = {0x202020, 1};
        xcb_create_window(h, XCB_COPY_FROM_PARENT, w, holder.root(), 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(h, w);
        lock.push_back(w);
    }
    // A window that is not a child of the root, of another client (a holder has none).
    const xcb_window_t nested = xcb_generate_id(client->get());
    xcb_create_window(client->get(), XCB_COPY_FROM_PARENT, nested, lock[1], 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    client->sync();
    // Listed against their stacking on purpose: lock[0] was mapped first and lies lower, yet comes
    // last. The backend has to look up the place of each on the root, and skip the two names it
    // cannot find there.
    const xcb_window_t named[] = {lock[1], 0x7ffffff0, nested, lock[0]};
    const xcb_atom_t atom = holder.atom("_KAVRA_COVER");
    xcb_change_property(h, XCB_PROP_MODE_REPLACE, holder.root(), atom, XCB_ATOM_WINDOW, 32, 4,
                        named);
    holder.sync();

    covers->show({coverOf(Kind::quickBlur, 0)});
    barrier();
    const xcb_window_t cover = theCover();
    ASSERT_NE(cover, XCB_NONE);
    // The last child has the greatest index, so the smaller index of the two is the lock's lowest
    // window, and the cover has to be the one right before it.
    EXPECT_EQ(indexOf(cover) + 1, std::min(indexOf(lock[0]), indexOf(lock[1])))
        << "right below the lock's lowest cover";
    EXPECT_GT(indexOf(cover), indexOf(frameOf(window)));
    EXPECT_FALSE(screenShows(magenta));

    // Once the lock's covers are gone, the quick blur is on top.
    xcb_delete_property(h, holder.root(), atom);
    for (const xcb_window_t w : lock) {
        xcb_destroy_window(h, w);
    }
    holder.sync();
    // Asked for again so that the place is worked out anew without the lock. The check uses the
    // old cover's id, so it also fails if that window was replaced.
    covers->show({coverOf(Kind::quickBlur, 0)});
    barrier();
    EXPECT_EQ(indexOf(cover) + 1, static_cast<std::ptrdiff_t>(stacking().size()));
}

TEST_F(X11WindowCovers, ACoverWhoseWindowIsDestroyedGoes) {
    const xcb_window_t window = managedWindow(magenta, 100, 100);
    // Built while the window still exists, because coverOf() reads its rectangle; afterwards the
    // same request can be made for a window that is gone.
    const auto wanted = coverOf(Kind::privateApp, window);
    covers->show({wanted});
    barrier();
    ASSERT_NE(theCover(), XCB_NONE);
    client->destroy(window);
    // The one window is already destroyed, so TearDown must not destroy it a second time.
    made.clear();
    // Gone on its own, when the server reports the window's frame destroyed.
    EXPECT_TRUE(eventually([&] { return coverWindows().empty(); }));
    // And a cover asked for a window that is gone is none.
    covers->show({wanted});
    barrier();
    EXPECT_TRUE(coverWindows().empty());
}

TEST_F(X11WindowCovers, ASolidLookIsTheOpaqueToneOverTheWholeWindow) {
    const xcb_window_t window = stripedWindow(100, 100);
    struct Case {
        OverlayLook::Tone tone;
        std::uint32_t pixel;
    };
    for (const Case& c :
         {Case{OverlayLook::Tone::dark, 0x17171cU}, Case{OverlayLook::Tone::light, 0xededf2U}}) {
        OverlayLook look = OverlayLook::standardMode;
        look.solid = true;
        look.tone = c.tone;
        // The second round changes the look of a cover that is already up, so this also tests that
        // a new tone leads to a new painting.
        covers->show({coverOf(Kind::privateApp, window, look)});
        barrier();
        const auto shown = coverPixels(theCover());
        // all_of() holds for an empty list, so a missing cover would pass the check below without
        // this line.
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(
            std::all_of(shown.begin(), shown.end(), [&](std::uint32_t p) { return p == c.pixel; }))
            << std::hex << c.pixel;
    }
}

TEST_F(X11WindowCovers, TheContentIsABlurredPictureOfTheWindow) {
    const xcb_window_t window = stripedWindow(100, 100);
    // The stripes have to be on the screen before the cover goes up. Otherwise the two checks for
    // missing colours would pass with nothing drawn.
    ASSERT_TRUE(eventually([&] { return screenShows(red) && screenShows(blue); }));
    OverlayLook look = OverlayLook::standardMode;
    look.tintOpacity = 0;  // the blur alone
    covers->show({coverOf(Kind::privateApp, window, look)});
    barrier();
    const xcb_window_t cover = theCover();
    ASSERT_NE(cover, XCB_NONE);
    EXPECT_FALSE(screenShows(red));
    EXPECT_FALSE(screenShows(blue));
    // Over the client's area the stripes blend into one purple: neither colour, nor the tint.
    const auto g = *geometryOf(cover);
    // Halfway across and two thirds down, which is inside the client's area and away from the
    // title bar and the borders, whose colours would spoil the blend.
    const auto blend = pixels(g.x + g.width / 2, g.y + g.height * 2 / 3, 1, 1).at(0);
    // Equal stripes of pure red and pure blue average to about 127 in each of the two parts and 0
    // in green. The limits leave room for an uneven blur, while a sharp red or blue pixel has 0 in
    // one part and fails.
    EXPECT_GT(channel(blend, 16), 80U) << std::hex << blend;
    EXPECT_GT(channel(blend, 0), 80U) << std::hex << blend;
    EXPECT_LT(channel(blend, 8), 40U) << std::hex << blend;
    EXPECT_TRUE(covers->readsContent());
}

TEST_F(X11WindowCovers, TheContentFollowsTheWindowsOwnDrawing) {
    const xcb_window_t window = managedWindow(blue, 100, 100);
    OverlayLook look = OverlayLook::standardMode;
    look.tintOpacity = 0;
    covers->show({coverOf(Kind::privateApp, window, look)});
    barrier();
    const xcb_window_t cover = theCover();
    ASSERT_NE(cover, XCB_NONE);
    const auto g = *geometryOf(cover);
    // Reads the screen at each call but keeps the place taken once above, as the cover is not
    // expected to move.
    const auto centre = [&] { return pixels(g.x + g.width / 2, g.y + g.height * 2 / 3, 1, 1); };
    ASSERT_EQ(centre(), std::vector<std::uint32_t>{blue}) << "a uniform window blurs to itself";
    // The client draws red; the server reports the damage and the cover is painted again, with
    // no call of ours.
    xcb_change_window_attributes(client->get(), window, XCB_CW_BACK_PIXEL, &red);
    xcb_clear_area(client->get(), 0, window, 0, 0, 0, 0);
    client->sync();
    // Waits because a repaint may be put off until the interval since the last one is over.
    EXPECT_TRUE(eventually([&] { return centre() == std::vector<std::uint32_t>{red}; }));
    EXPECT_EQ(indexOf(cover), indexOf(frameOf(window)) + 1);
}

TEST_F(X11WindowCovers, AnAppLockShowsTheIconAndTheName) {
    const xcb_window_t window = managedWindow(magenta, 100, 100, 400, 300);
    // The process id keeps two runs of the tests on one machine from writing and removing the same
    // picture.
    const std::filesystem::path icon =
        std::filesystem::temp_directory_path() /
        ("kavra-window-cover-icon-" + std::to_string(::getpid()) + ".png");
    // Pure green, 4096 pixels of it, a colour that neither the window nor its tint contains, so
    // any amount in the picture comes from the icon.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(image, icon.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(image);

    struct Case {
        std::string name;
        Kind kind;
        std::string iconPath;
        bool showsIcon;
        bool showsInk;
    };
    const std::vector<Case> cases{
        {"app lock with its icon", Kind::appLock, icon.string(), true, true},
        {"app lock, no readable icon", Kind::appLock, "/nonexistent/icon.png", false, true},
        {"private app: the picture alone", Kind::privateApp, icon.string(), false, false},
    };
    for (const Case& c : cases) {
        WindowCover wanted = coverOf(c.kind, window);
        wanted.label = "Mail";
        wanted.iconPath = c.iconPath;
        covers->show({wanted});
        barrier();
        const auto shown = coverPixels(theCover());
        ASSERT_FALSE(shown.empty()) << c.name;
        // The count is turned into yes or no and compared with what the case expects, so the check
        // works both ways: the private app must not show the icon even though its path is given.
        // The limit of 100 allows for scaling.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), green) > 100, c.showsIcon) << c.name;
        // White ink of the lock symbol and the name, on the dark tint.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), 0xffffffU) > 50, c.showsInk) << c.name;
        EXPECT_FALSE(screenShows(magenta)) << c.name;
        // Removed between the cases, so that each starts with a cover that has nothing left from
        // the one before.
        covers->show({});
    }
    std::filesystem::remove(icon);
}

TEST_F(X11WindowCovers, ShowingNothingRemovesEveryCover) {
    const xcb_window_t first = managedWindow(magenta, 100, 100);
    const xcb_window_t second = managedWindow(green, 600, 300);
    // One call takes the complete set of covers wanted, of different kinds and in an order unlike
    // their stacking.
    covers->show({coverOf(Kind::quickBlur, 0), coverOf(Kind::appLock, second),
                  coverOf(Kind::privateApp, first)});
    barrier();
    EXPECT_EQ(coverWindows().size(), 3U);
    EXPECT_FALSE(screenShows(magenta));
    EXPECT_FALSE(screenShows(green));
    covers->show({});
    barrier();
    EXPECT_TRUE(coverWindows().empty());
    // The windows have a plain background, so the server fills them in again by itself as soon as
    // nothing covers them; the client need not draw.
    EXPECT_TRUE(screenShows(magenta));
    EXPECT_TRUE(screenShows(green));
}

TEST_F(X11WindowCovers, ACoverAnotherClientMovesOrHidesComesBack) {
    const xcb_window_t window = managedWindow(magenta, 100, 100);
    const xcb_window_t frame = frameOf(window);
    const auto wanted = coverOf(Kind::privateApp, window);
    XTestClient other{server_->display()};
    struct Case {
        std::string name;
        std::function<void(xcb_window_t cover)> attack;
    };
    const std::vector<Case> cases{
        {"unmapped", [&](xcb_window_t cover) { other.unmap(cover); }},
        {"restacked below the window",
         [&](xcb_window_t cover) {
             // The sibling comes before the stacking mode, as the mask's bits are ordered. The
             // cover would then lie directly under the frame it should hide.
             const std::uint32_t values[] = {frame, XCB_STACK_MODE_BELOW};
             xcb_configure_window(other.get(), cover,
                                  XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
             other.sync();
         }},
        {"moved away",
         [&](xcb_window_t cover) {
             const std::uint32_t values[] = {900, 700};
             xcb_configure_window(other.get(), cover, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                                  values);
             other.sync();
         }},
        {"destroyed", [&](xcb_window_t cover) { other.destroy(cover); }},
    };
    for (const Case& c : cases) {
        // Starts each case from a cover that is in place, whatever the case before did to it.
        covers->show({wanted});
        barrier();
        const xcb_window_t cover = theCover();
        ASSERT_NE(cover, XCB_NONE) << c.name;
        c.attack(cover);
        // Put back on its own, from the server's report...
        EXPECT_TRUE(eventually([&] {
            // The cover is looked up anew at each try: one that was destroyed comes back as a
            // different window, so the old id would never be found.
            const xcb_window_t now = theCover();
            return now != XCB_NONE && indexOf(now) == indexOf(frame) + 1 && !screenShows(magenta);
        })) << c.name;
        // ...and by the next call in any case.
        covers->show({wanted});
        barrier();
        const xcb_window_t now = theCover();
        EXPECT_EQ(indexOf(now), indexOf(frame) + 1) << c.name;
        // Compared with the rectangle asked for, so a cover that returns to the right place in the
        // stacking but stays moved away still fails.
        EXPECT_EQ(geometryOf(now), x11::windowcovers::rootArea(wanted.rect, {})) << c.name;
        EXPECT_FALSE(screenShows(magenta)) << c.name;
    }
}

TEST_F(X11WindowCovers, AWindowAnyClientNamesOnTheRootIsNoLockCover) {
    const xcb_window_t window = managedWindow(magenta, 100, 100);
    // The covered app's client writes the property; so could any other.
    const xcb_window_t low = overrideWindow(*client, 0x202020, 0, 0, 20, 20);
    made.push_back(low);
    const std::uint32_t bottom[] = {XCB_STACK_MODE_BELOW};
    // A stacking mode of below without a sibling sends the window to the bottom of the root. Were
    // it taken for a lock cover, the quick blur would go beneath it and hide nothing.
    xcb_configure_window(client->get(), low, XCB_CONFIG_WINDOW_STACK_MODE, bottom);
    client->sync();
    struct Case {
        std::string name;
        xcb_window_t named;
    };
    const std::vector<Case> cases{
        {"the covered window's frame, the window manager's", frameOf(window)},
        {"an override-redirect window at the bottom, of a client with other windows", low},
    };
    for (const Case& c : cases) {
        // The named window has to be a child of the root. Otherwise it would be passed over for
        // being absent, and the case would not test who owns it.
        ASSERT_GE(indexOf(c.named), 0) << c.name;
        nameLockCovers(*client, {c.named});
        covers->show({coverOf(Kind::quickBlur, 0)});
        barrier();
        const xcb_window_t cover = theCover();
        ASSERT_NE(cover, XCB_NONE) << c.name;
        // The highest index is one less than the number of children, so this holds just for the
        // topmost window.
        EXPECT_EQ(indexOf(cover) + 1, static_cast<std::ptrdiff_t>(stacking().size()))
            << c.name << ": on top";
        EXPECT_FALSE(screenShows(magenta)) << c.name;
        // The property outlasts the case, so it is taken away before the next one names its own
        // window.
        clearLockCovers(*client);
        covers->show({});
        barrier();
    }
}

TEST_F(X11WindowCovers, ABlurWhoseSiblingIsGoneIsStillPutBack) {
    const xcb_window_t back = managedWindow(magenta, 100, 100);
    (void)back;
    XTestClient other{server_->display()};
    struct Case {
        std::string name;
        // The windows are made when the case runs, not when the table is built, so the second
        // case's lock does not exist during the first. The variables both functions need are
        // declared ahead of the table for that reason.
        std::function<WindowCover()> setUp;
        std::function<void()> siblingGoes;
    };
    xcb_window_t front = XCB_NONE;
    std::unique_ptr<XTestClient> holder;
    std::vector<xcb_window_t> lock;
    const std::vector<Case> cases{
        {"the focus blur's front window destroyed",
         [&] {
             front = managedWindow(green, 600, 400);
             return coverOf(Kind::focusBlur, front);
         },
         [&] { client->destroy(front); }},
        {"the quick blur's lock covers destroyed",
         [&] {
             holder = std::make_unique<XTestClient>(server_->display());
             lock = {overrideWindow(*holder, 0x202020, 0, 0, 40, 40)};
             nameLockCovers(*holder, lock);
             return coverOf(Kind::quickBlur, 0);
         },
         [&] {
             clearLockCovers(*holder);
             holder->destroy(lock.front());
         }},
    };
    for (const Case& c : cases) {
        covers->show({c.setUp()});
        barrier();
        const xcb_window_t cover = theCover();
        ASSERT_NE(cover, XCB_NONE) << c.name;
        ASSERT_FALSE(screenShows(magenta)) << c.name;
        // Taken before anything changes, to be the place the cover must return to once its sibling
        // is gone.
        const auto area = geometryOf(cover);
        c.siblingGoes();
        // Lets the backend hear that the sibling is gone before the cover is moved, so that it has
        // to put the cover back without a window to place it beside.
        barrier();
        const std::uint32_t away[] = {900, 700};
        xcb_configure_window(other.get(), cover, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, away);
        other.sync();
        // The place in the stacking is not checked, since the sibling that defined it no longer
        // exists; what counts is that the area is whole again and the window behind stays hidden.
        EXPECT_TRUE(eventually([&] { return geometryOf(cover) == area && !screenShows(magenta); }))
            << c.name;
        covers->show({});
        barrier();
    }
}

TEST_F(X11WindowCovers, ACoverStaysOverItsWindowWhenTheWindowManagerIsReplaced) {
    const xcb_window_t window = stripedWindow(100, 100);
    const xcb_window_t oldFrame = frameOf(window);
    OverlayLook look = OverlayLook::standardMode;
    look.tintOpacity = 0;
    covers->show({coverOf(Kind::privateApp, window, look)});
    barrier();
    const xcb_window_t cover = theCover();
    ASSERT_NE(cover, XCB_NONE);
    // The old manager's frames go (its windows back on the root, on top), the new one frames
    // them anew; no call of ours in between.
    server_->startClient({"openbox", "--replace"});
    // Three steps are told apart: still in the old frame, back on the root without one, and in a
    // new frame that is mapped. Just the last lets the test go on, and the frame is read anew at
    // each try.
    const auto newlyFramed = [&] {
        const xcb_window_t frame = frameOf(window);
        return frame != oldFrame && frame != window && mapState(frame) == XCB_MAP_STATE_VIEWABLE;
    };
    ASSERT_TRUE(eventually(newlyFramed)) << "the new window manager frames the window";
    EXPECT_TRUE(eventually([&] {
        return indexOf(theCover()) == indexOf(frameOf(window)) + 1 && !screenShows(red) &&
               !screenShows(blue);
    })) << "right above the new frame, on its own";
    // The same window as before the change, so the cover was moved along and not replaced by
    // another.
    EXPECT_EQ(theCover(), cover);
    // Its picture is the new frame's, blurred: the stripes' purple, not the opaque tint.
    EXPECT_TRUE(eventually([&] {
        const auto g = geometryOf(cover);
        // The same spot and limits as for the blur of a striped window: red and blue both present,
        // next to no green.
        const auto blend = pixels(g->x + g->width / 2, g->y + g->height * 2 / 3, 1, 1).at(0);
        return channel(blend, 16) > 80U && channel(blend, 0) > 80U && channel(blend, 8) < 40U;
    }));
}

TEST_F(X11WindowCovers, AWindowThatKeepsDrawingIsReadAtMostOnceAnInterval) {
    const xcb_window_t window = managedWindow(blue, 100, 100);
    xcb_connection_t* c = client->get();
    const x11::Reply<xcb_query_extension_reply_t> damage{
        xcb_query_extension_reply(c, xcb_query_extension(c, 6, "DAMAGE"), nullptr)};
    // The number of the extension's first event is assigned by the server while it runs, so it has
    // to be asked for before its reports can be counted.
    ASSERT_TRUE(damage != nullptr && damage->present != 0);
    int reports = 0;
    const auto counting = link->get()->observe(
        static_cast<std::uint8_t>(damage->first_event),
        [&](const xcb_generic_event_t& e) { reports += (e.response_type & 0x80) == 0 ? 1 : 0; });
    OverlayLook look = OverlayLook::standardMode;
    look.tintOpacity = 0;
    covers->show({coverOf(Kind::privateApp, window, look)});
    barrier();
    // The app draws again and again, and the backend's loop runs between its drawings.
    constexpr int drawings = 301;  // the last red
    const auto start = std::chrono::steady_clock::now();
    // Set back after the cover is up, so that just the reports from the drawings below are
    // counted.
    reports = 0;
    for (int i = 0; i < drawings; ++i) {
        const std::uint32_t colour = i % 2 == 0 ? red : blue;
        xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(c, 0, window, 0, 0, 0, 0);
        client->sync();
        barrier();
    }
    // One duration divided by another gives a whole number, rounded down. With an interval of 100
    // ms, 1.25 s of drawing makes 12, so up to 14 reports pass: the two extra leave room for the
    // begun interval and for a report at the very start.
    const auto intervals =
        (std::chrono::steady_clock::now() - start) / x11::windowcovers::repaintInterval;
    // One report for each picture painted, and each interval paints once.
    EXPECT_LE(reports, intervals + 2) << "in " << intervals << " intervals";
    // Its drawing still shows, blurred, once it stops.
    const auto g = *geometryOf(theCover());
    // The last drawing may fall inside an interval, so its picture can come later. A backend that
    // dropped it instead of putting it off would stay at an older colour and fail here.
    EXPECT_TRUE(eventually([&] {
        return pixels(g.x + g.width / 2, g.y + g.height * 2 / 3, 1, 1) ==
               std::vector<std::uint32_t>{red};
    }));
}

TEST_F(X11WindowCovers, UnderACompositorStartedLaterCoversHoldAndNoClientMakesThemSeeThrough) {
    const xcb_window_t window = managedWindow(magenta, 100, 100);
    // Covered, and so redirected by the backend, before any compositor runs.
    covers->show({coverOf(Kind::privateApp, window)});
    barrier();
    const xcb_window_t cover = theCover();
    ASSERT_NE(cover, XCB_NONE);
    // An empty configuration keeps a user's own settings for shadows, fading or opacity out of the
    // result.
    const pid_t picom =
        server_->startClient({"picom", "--config", "/dev/null", "--backend", "xrender"});
    // By convention the compositor of screen 0 owns this selection, so an owner tells that it has
    // taken over the screen. Until then the picture on the screen says nothing about compositing.
    const xcb_atom_t manager = client->atom("_NET_WM_CM_S0");
    ASSERT_TRUE(eventually([&] {
        const x11::Reply<xcb_get_selection_owner_reply_t> owner{xcb_get_selection_owner_reply(
            client->get(), xcb_get_selection_owner(client->get(), manager), nullptr)};
        return owner != nullptr && owner->owner != XCB_NONE;
    })) << "picom composites";
    XTestClient other{server_->display()};
    std::vector<xcb_window_t> markers;
    // A window mapped after a change, once on screen, says the compositor has drawn that change.
    const auto compositorCaughtUp = [&](std::uint32_t colour) {
        // Each call needs a colour that is not on the screen yet, since an earlier marker stays
        // mapped and would satisfy the wait at once. That is why the first is green and the second
        // red.
        markers.push_back(overrideWindow(other, colour, 1000, 20, 40, 40));
        return eventually([&] { return screenShows(colour); });
    };
    ASSERT_TRUE(compositorCaughtUp(green));
    EXPECT_FALSE(screenShows(magenta)) << "covered under the compositor";

    // In this property 0 is fully transparent and all bits set is opaque. A compositor that
    // applied it to the cover would show the window beneath.
    const std::uint32_t transparent = 0;
    const xcb_atom_t opacity = other.atom("_NET_WM_WINDOW_OPACITY");
    xcb_change_property(other.get(), XCB_PROP_MODE_REPLACE, cover, opacity, XCB_ATOM_CARDINAL, 32,
                        1, &transparent);
    other.sync();
    barrier();
    // Gone as the server reports it set: the compositor reads the property when it draws.
    const x11::Reply<xcb_get_property_reply_t> left{xcb_get_property_reply(
        client->get(), xcb_get_property(client->get(), 0, cover, opacity, XCB_ATOM_ANY, 0, 1),
        nullptr)};
    ASSERT_NE(left, nullptr);
    // A type of none is how the server answers for a property that does not exist, so this tells
    // removal apart from a value set back to opaque.
    EXPECT_EQ(left->type, XCB_ATOM_NONE) << "a cover another client made see-through";
    ASSERT_TRUE(compositorCaughtUp(red));
    EXPECT_FALSE(screenShows(magenta)) << "a cover another client made see-through";

    // Given back, the window shows under the compositor as before.
    covers->show({});
    barrier();
    EXPECT_TRUE(eventually([&] { return screenShows(magenta); }));
    // These belong to the second client and are not in `made`, so TearDown would not remove them.
    for (const xcb_window_t marker : markers) {
        xcb_destroy_window(other.get(), marker);
    }
    other.sync();
    // The server is shared with the other tests, which expect a screen without a compositor.
    server_->stopClient(picom);
}

TEST_F(X11WindowCovers, ClicksGoThroughAPrivateAppsCoverAndNotALockedAppsCover) {
    const xcb_window_t window = managedWindow(magenta, 100, 100);
    // The window itself has to report the press: the events are counted on it, so a click that
    // ends at the cover or at the frame does not count.
    hearPresses(window, XCB_EVENT_MASK_BUTTON_PRESS);
    struct Case {
        Kind kind;
        bool reachesTheWindow;
    };
    // The same window's cover changes its kind both ways: its input follows.
    for (const Case& c :
         {Case{Kind::privateApp, true}, Case{Kind::appLock, false}, Case{Kind::privateApp, true}}) {
        covers->show({coverOf(c.kind, window)});
        barrier();
        ASSERT_NE(theCover(), XCB_NONE);
        (void)reported(XCB_BUTTON_PRESS, window);
        clickOn(window);
        if (c.reachesTheWindow) {
            // The window manager lets the click go on to the window after its own look at it.
            EXPECT_TRUE(eventually([&] { return reported(XCB_BUTTON_PRESS, window) > 0; }))
                << static_cast<int>(c.kind);
        } else {
            // Waiting for something not to happen needs an end. The barrier finishes the backend's
            // part, and the round trip inside reported() brings in any press the server had for
            // the window.
            barrier();
            EXPECT_EQ(reported(XCB_BUTTON_PRESS, window), 0) << static_cast<int>(c.kind);
        }
    }
}

TEST_F(X11WindowCovers, AShapeAnotherClientGivesACoverIsUndone) {
    const xcb_window_t window = managedWindow(magenta, 100, 100);
    hearPresses(window, XCB_EVENT_MASK_BUTTON_PRESS);
    XTestClient other{server_->display()};
    const xcb_rectangle_t corner{0, 0, 10, 10};
    // Both kinds are cut down, as one lets clicks through and the other does not, so their covers
    // differ in input shape but must both stay whole to the eye.
    for (const Kind kind : {Kind::privateApp, Kind::appLock}) {
        covers->show({coverOf(kind, window)});
        barrier();
        const xcb_window_t cover = theCover();
        ASSERT_NE(cover, XCB_NONE);
        // Makes sure the cover hid the window before its shape was changed, so that the check
        // below is about the repair.
        ASSERT_FALSE(screenShows(magenta));
        // A cover cut down to its corner: the window shows around it...
        xcb_shape_rectangles(other.get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                             XCB_CLIP_ORDERING_UNSORTED, cover, 0, 0, 1, &corner);
        other.sync();
        // ...until the backend has heard of it (the first round) and made it whole (the second).
        barrier();
        barrier();
        EXPECT_FALSE(screenShows(magenta)) << static_cast<int>(kind);
    }
    // A private app's cover given an input shape that takes clicks still lets them through.
    covers->show({coverOf(Kind::privateApp, window)});
    barrier();
    // A mask of none takes the input shape away, and a window without one takes input over its
    // whole area, so clicks would stop at the cover.
    xcb_shape_mask(other.get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, theCover(), 0, 0, XCB_NONE);
    other.sync();
    barrier();
    barrier();
    (void)reported(XCB_BUTTON_PRESS, window);
    clickOn(window);
    EXPECT_TRUE(eventually([&] { return reported(XCB_BUTTON_PRESS, window) > 0; }));
}

/// What the backend reported to the input sink, text copied (it is valid only during the call).
struct Heard {
    WindowCoverInput::Kind kind;
    std::uint32_t window;
    std::string text;

    // Compares all three members, which lets whole lists of reports be checked at once, order
    // included.
    bool operator==(const Heard&) const = default;
};

TEST_F(X11WindowCovers, ALockedAppsCoverDrawsItsPromptAndNeverThePassword) {
    const xcb_window_t window = managedWindow(magenta, 100, 100, 500, 400);
    WindowCover cover = coverOf(Kind::appLock, window);
    cover.label = "Chat";
    // Each call changes the prompt of the same cover and returns what the screen then shows over
    // it. The rectangle stays the same, so the pictures have equal size and differ just by what
    // was drawn.
    const auto drawn = [&](const WindowCoverPrompt& prompt) {
        cover.prompt = prompt;
        covers->show({cover});
        barrier();
        return coverPixels(theCover());
    };
    const auto closed = drawn({});
    WindowCoverPrompt open;
    open.open = true;
    const auto empty = drawn(open);
    open.typedCharacters = 3;
    const auto three = drawn(open);
    // Far more dots than the field has room for. The prompt is given a number of characters and no
    // text, so the picture has nothing but that number to go by.
    open.typedCharacters = 400;
    const auto many = drawn(open);
    open.typedCharacters = 3;
    open.notice = "Wrong password";
    const auto wrong = drawn(open);
    EXPECT_NE(closed, empty) << "the field shows once the prompt opens";
    EXPECT_NE(empty, three) << "a dot per typed character";
    EXPECT_NE(three, many);
    EXPECT_NE(three, wrong) << "the notice under the field";
    // However many are typed, the dots stay within the cover and no pixel of the window shows.
    for (const auto* picture : {&closed, &empty, &three, &many, &wrong}) {
        // Pure magenta is the covered window's own colour, so a single such pixel would mean that
        // drawing the prompt left a hole.
        EXPECT_EQ(std::count(picture->begin(), picture->end(), magenta), 0);
    }
}

TEST_F(X11WindowCovers, ALockedWindowWithoutACoverGetsNoKeyOnceTheFocusIsTakenOffIt) {
    constexpr xcb_keycode_t a = 38;
    const xcb_window_t window = managedWindow(magenta, 100, 100);
    hearPresses(window, XCB_EVENT_MASK_KEY_PRESS);
    // The pointer over it: with the focus on the pointer's window, the keys would be its own.
    const Rect r = rectOf(window).value_or(Rect{});
    client->motion(static_cast<std::int16_t>(r.origin.x + r.size.width / 2),
                   static_cast<std::int16_t>(r.origin.y + r.size.height / 2));
    // Set directly on the window, with the focus falling back to the window under the pointer
    // should this one go away. The key that follows proves that keys do arrive, without which the
    // zero at the end would mean nothing.
    xcb_set_input_focus(client->get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    client->type({a});
    ASSERT_EQ(reported(XCB_KEY_PRESS, window), 1) << "the window takes keys while it has the focus";

    covers->takeFocus(window);
    client->type({a});
    barrier();
    EXPECT_EQ(reported(XCB_KEY_PRESS, window), 0) << "no cover to take the focus: no one has it";
}

TEST_F(X11WindowCovers, ALockedWindowGetsNoKeyWhileItsCoverHasTheFocusOrTheGrab) {
    // Codes of keys, not characters; the server's keyboard layout turns them into letters. The
    // list of reports below shows 38 read as "a" and 56 as "b".
    constexpr xcb_keycode_t a = 38, b = 56, backspace = 22, enter = 36, escape = 9;
    const xcb_window_t window = managedWindow(magenta, 100, 100);
    hearPresses(window, XCB_EVENT_MASK_KEY_PRESS);
    std::vector<Heard> heard;
    // The text is copied at once into a string of its own. The sink holds a reference to the local
    // list, so it must be taken away before the test returns.
    covers->setInputSink([&](const WindowCoverInput& input) {
        heard.push_back(Heard{input.kind, input.window, std::string(input.text)});
    });
    xcb_set_input_focus(client->get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    client->type({a});
    ASSERT_EQ(reported(XCB_KEY_PRESS, window), 1) << "the window takes keys while it has the focus";

    covers->show({coverOf(Kind::appLock, window)});
    barrier();
    const xcb_window_t cover = theCover();
    ASSERT_NE(cover, XCB_NONE);
    // Comes after the cover is shown and the barrier, since it is the cover that takes the focus
    // on the window's behalf.
    covers->takeFocus(window);
    const x11::Reply<xcb_get_input_focus_reply_t> focus{
        xcb_get_input_focus_reply(client->get(), xcb_get_input_focus(client->get()), nullptr)};
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->focus, cover);
    // Focus alone is not enough for the cover to report keys: the key is kept from the window, and
    // the sink hears nothing either.
    client->type({a});
    barrier();
    EXPECT_EQ(reported(XCB_KEY_PRESS, window), 0) << "a key with the focus on the cover";
    EXPECT_TRUE(heard.empty()) << "keys count for nothing without the prompt's grab";

    // A click on the cover is reported for its window.
    clickOn(window);
    barrier();
    // The report names the covered window and not the cover, and has no text.
    EXPECT_EQ(heard, (std::vector<Heard>{{WindowCoverInput::Kind::click, window, ""}}));
    heard.clear();

    ASSERT_TRUE(covers->grabKeyboard(window));
    XTestClient other{server_->display()};
    // The server grants the keyboard to one client at a time, so a refusal here shows that the
    // backend's grab is really in force.
    EXPECT_FALSE(other.grabKeyboard(other.root())) << "held by the prompt";
    client->type({a});
    client->type({b});
    client->type({backspace});
    client->type({enter});
    client->type({escape});
    barrier();
    EXPECT_EQ(reported(XCB_KEY_PRESS, window), 0) << "a key under the prompt's grab";
    // Letters come one report at a time, and the three other keys come as kinds of their own with
    // empty text, in the order they were typed.
    const std::vector<Heard> typed{
        {WindowCoverInput::Kind::text, window, "a"},  {WindowCoverInput::Kind::text, window, "b"},
        {WindowCoverInput::Kind::erase, window, ""},  {WindowCoverInput::Kind::submit, window, ""},
        {WindowCoverInput::Kind::cancel, window, ""},
    };
    EXPECT_EQ(heard, typed);

    covers->releaseKeyboard();
    EXPECT_TRUE(other.grabKeyboard(other.root())) << "let go";
    // Given up again at once, or the next key would go to this client and the empty list would
    // prove nothing about the backend.
    other.ungrabKeyboard();
    heard.clear();
    client->type({a});
    barrier();
    EXPECT_TRUE(heard.empty()) << "no key reported once let go";
    EXPECT_FALSE(covers->grabKeyboard(0)) << "no cover over that window";
    // The fixture's covers outlive this function and TearDown still handles events, so the sink
    // goes before the list it writes to.
    covers->setInputSink(nullptr);
}

}  // namespace
}  // namespace torva::test
