// The lock's cover against a real X server (Xvfb with openbox, and a resizable Xephyr): what
// another client can still see and take while it is up, windows that try to get above it, keys
// typed and forged, a cover that outlives its crashed process, and a root property that names
// windows that are not covers.

#include <TorvaSystem/linux/X11Backends.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CoverStacking.hpp"
#include "SessionWorld.hpp"
#include "XHarness.hpp"
#include "XTestClient.hpp"

#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/shape.h>

namespace torva::test {
namespace {

constexpr std::uint32_t magenta = 0xff00ff;

/// The holder's socket for `display`: one folder per test program, fixed at the first call (so a
/// forked child's cover and the parent's meet at the same socket).
std::string holderSocket(const std::string& display) {
    static const std::string folder = "/tmp/kavra-cover-test-" + std::to_string(::getpid());
    std::string name = display;
    std::replace(name.begin(), name.end(), ':', '_');
    return folder + "/cover-" + name + ".socket";
}

/// The cover with the holder built beside the tests.
std::unique_ptr<LockCoverPort> makeTestCover(MainLoop& loop, const std::string& display) {
    return makeLockCoverPort(loop, display,
                             CoverHolderOptions{KAVRA_COVER_PATH, holderSocket(display)});
}

/// The windows the root's cover property names.
std::vector<xcb_window_t> namedCovers(XTestClient& client) {
    return namedCoverWindows(client.get(), client.root(), client.atom("_KAVRA_COVER"));
}

/// The map state of `window`; nothing when it does not exist.
std::optional<std::uint8_t> mapState(xcb_connection_t* c, xcb_window_t window) {
    const x11::Reply<xcb_get_window_attributes_reply_t> reply{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)};
    return reply != nullptr ? std::optional<std::uint8_t>{reply->map_state} : std::nullopt;
}

bool allViewable(XTestClient& client, const std::vector<xcb_window_t>& windows) {
    return !windows.empty() && std::all_of(windows.begin(), windows.end(), [&](xcb_window_t w) {
        return mapState(client.get(), w) == XCB_MAP_STATE_VIEWABLE;
    });
}

bool noneExists(XTestClient& client, const std::vector<xcb_window_t>& windows) {
    return std::none_of(windows.begin(), windows.end(),
                        [&](xcb_window_t w) { return mapState(client.get(), w).has_value(); });
}

/// Whether none of the windows shows: each is gone, unmapped, or wholly off the screen (where
/// the holder parks the windows of its next covers).
bool noneShows(XTestClient& client, const std::vector<xcb_window_t>& windows) {
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(client.get())).data;
    return std::none_of(windows.begin(), windows.end(), [&](xcb_window_t w) {
        if (mapState(client.get(), w) != XCB_MAP_STATE_VIEWABLE) {
            return false;
        }
        const x11::Reply<xcb_get_geometry_reply_t> geometry{
            xcb_get_geometry_reply(client.get(), xcb_get_geometry(client.get(), w), nullptr)};
        return geometry != nullptr && geometry->x + geometry->width > 0 &&
               geometry->y + geometry->height > 0 && geometry->x < screen->width_in_pixels &&
               geometry->y < screen->height_in_pixels;
    });
}

/// The top-level windows of this WM_CLASS instance.
std::vector<xcb_window_t> classWindows(XTestClient& client, std::string_view instance) {
    xcb_connection_t* c = client.get();
    const x11::Reply<xcb_query_tree_reply_t> tree{
        xcb_query_tree_reply(c, xcb_query_tree(c, client.root()), nullptr)};
    if (tree == nullptr) {
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    std::vector<xcb_window_t> found;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const x11::Reply<xcb_get_property_reply_t> property{xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
            nullptr)};
        if (property == nullptr) {
            continue;
        }
        const std::string_view value{
            static_cast<const char*>(xcb_get_property_value(property.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(property.get()))};
        if (value.substr(0, value.find('\0')) == instance) {
            found.push_back(children[i]);
        }
    }
    return found;
}

std::optional<xcb_window_t> parentOf(XTestClient& client, xcb_window_t window) {
    const xcb_window_t parent = treeAt(client.get(), window).parent;
    return parent != XCB_NONE ? std::optional<xcb_window_t>{parent} : std::nullopt;
}

/// The named covers that are children of the root (not their windows in the overlay).
std::vector<xcb_window_t> coversOnRoot(XTestClient& client) {
    std::vector<xcb_window_t> onRoot;
    for (const xcb_window_t window : namedCovers(client)) {
        if (parentOf(client, window) == client.root()) {
            onRoot.push_back(window);
        }
    }
    return onRoot;
}

/// The root's children, bottom first.
std::vector<xcb_window_t> stacking(XTestClient& client) {
    return treeAt(client.get(), client.root()).children;
}

bool coversOnTop(XTestClient& client, const std::vector<xcb_window_t>& covers) {
    return torva::test::coversOnTop(client.get(), client.root(), covers);
}

/// The Composite overlay window, taken by `client` (as a compositor takes it: until `client`
/// gives it back or ends); none without Composite.
xcb_window_t takeOverlay(XTestClient& client) {
    const x11::Reply<xcb_composite_get_overlay_window_reply_t> overlay{
        xcb_composite_get_overlay_window_reply(
            client.get(), xcb_composite_get_overlay_window(client.get(), client.root()), nullptr)};
    return overlay != nullptr ? overlay->overlay_win : xcb_window_t{XCB_NONE};
}

bool grabPointer(xcb_connection_t* c, xcb_window_t window) {
    const x11::Reply<xcb_grab_pointer_reply_t> reply{xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, window, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr)};
    return reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
}

/// The root's pixels now (24-bit RGB in the low bits); none when the server gives no picture.
std::vector<std::uint32_t> rootPixels(XTestClient& client) {
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(client.get())).data;
    const x11::Reply<xcb_get_image_reply_t> image{xcb_get_image_reply(
        client.get(),
        xcb_get_image(client.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, client.root(), 0, 0,
                      screen->width_in_pixels, screen->height_in_pixels, ~0U),
        nullptr)};
    if (image == nullptr) {
        ADD_FAILURE() << "no screenshot";
        return {};
    }
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
    const auto count = static_cast<std::size_t>(xcb_get_image_data_length(image.get())) / 4;
    return {pixels, pixels + count};
}

/// Whether any pixel of the whole root is `colour` (24-bit RGB).
bool screenShows(XTestClient& client, std::uint32_t colour) {
    const auto pixels = rootPixels(client);
    return std::any_of(pixels.begin(), pixels.end(),
                       [colour](std::uint32_t p) { return (p & 0xffffffU) == colour; });
}

/// Whether any pixel of the root is near `colour` (each channel within 64): a window faded in or
/// out still shows through, its colour barely changed.
bool screenShowsNear(XTestClient& client, std::uint32_t colour) {
    const auto near = [colour](std::uint32_t p) {
        for (const int shift : {0, 8, 16}) {
            const int a = static_cast<int>((p >> shift) & 255U);
            const int b = static_cast<int>((colour >> shift) & 255U);
            if (std::abs(a - b) >= 64) {
                return false;
            }
        }
        return true;
    };
    const auto pixels = rootPixels(client);
    return std::any_of(pixels.begin(), pixels.end(), near);
}

/// A window of `client` of one solid colour, mapped; override-redirect ones bypass the manager.
xcb_window_t paintedWindow(XTestClient& client, std::uint32_t colour, bool overrideRedirect,
                           std::int16_t x = 100, std::int16_t y = 100) {
    xcb_connection_t* c = client.get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {colour, overrideRedirect ? 1U : 0U};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, client.root(), x, y, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    client.sync();
    return window;
}

class X11LockCover : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new harness::XServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        client = std::make_unique<XTestClient>(server_->display());
        cover = makeCover(server_->display());
    }

    void TearDown() override {
        cover->lower();
        EXPECT_TRUE(namedCovers(*client).empty());
    }

    std::unique_ptr<LockCoverPort> makeCover(const std::string& display) {
        auto made = makeTestCover(loop, display);
        made->setSinks([this](CoverState state) { states.push_back(state); },
                       [this](const CoverInput& input) { inputs.push_back(input); });
        return made;
    }

    bool settled() {
        return runUntil(loop, [&] { return cover->state() != CoverState::raising; }) &&
               runUntil(loop, [&] { return !states.empty() && states.back() == cover->state(); });
    }

    static harness::XServer* server_;
    MainLoop loop;
    std::unique_ptr<XTestClient> client;
    std::unique_ptr<LockCoverPort> cover;
    std::vector<CoverState> states;
    std::vector<CoverInput> inputs;
};

harness::XServer* X11LockCover::server_ = nullptr;

/// The window with the input focus now.
xcb_window_t focusNow(XTestClient& client) {
    const x11::Reply<xcb_get_input_focus_reply_t> focus{
        xcb_get_input_focus_reply(client.get(), xcb_get_input_focus(client.get()), nullptr)};
    return focus != nullptr ? focus->focus : xcb_window_t{XCB_NONE};
}

TEST_F(X11LockCover, HoldsBothGrabsAndHidesEveryPixelUntilLowered) {
    const xcb_window_t below = paintedWindow(*client, magenta, true);
    ASSERT_TRUE(screenShows(*client, magenta));
    xcb_set_input_focus(client->get(), XCB_INPUT_FOCUS_POINTER_ROOT, below, XCB_CURRENT_TIME);
    ASSERT_EQ(focusNow(*client), below);

    CoverScene scene;
    scene.userName = "Ada";
    cover->raise(scene);
    ASSERT_TRUE(settled());
    EXPECT_EQ(cover->state(), CoverState::inForce);
    EXPECT_EQ(std::count(states.begin(), states.end(), CoverState::notInForce), 0);
    const auto covers = namedCovers(*client);
    EXPECT_TRUE(allViewable(*client, covers));
    EXPECT_TRUE(coversOnTop(*client, covers));
    EXPECT_FALSE(client->grabKeyboard(client->root()));
    EXPECT_FALSE(grabPointer(client->get(), client->root()));
    EXPECT_FALSE(screenShows(*client, magenta));
    // The blurred backdrop comes first; the scene (the name, in white) once the covers are up.
    EXPECT_TRUE(runUntil(loop, [&] { return screenShows(*client, 0xffffffU); }));
    EXPECT_FALSE(cover->retainedCover());
    // The focus is on a cover while locked, and back where it was once unlocked.
    EXPECT_NE(std::find(covers.begin(), covers.end(), focusNow(*client)), covers.end());
    cover->lower();
    EXPECT_EQ(cover->state(), CoverState::down);
    EXPECT_EQ(focusNow(*client), below);
    EXPECT_TRUE(noneShows(*client, covers));
    EXPECT_TRUE(namedCovers(*client).empty());
    EXPECT_TRUE(screenShows(*client, magenta));
    EXPECT_TRUE(client->grabKeyboard(client->root()));
    client->ungrabKeyboard();
    EXPECT_TRUE(grabPointer(client->get(), client->root()));
    xcb_ungrab_pointer(client->get(), XCB_CURRENT_TIME);
    client->destroy(below);
}

TEST_F(X11LockCover, AKeyboardGrabHeldElsewhereIsWaitedForTwoSecondsAtMost) {
    struct Case {
        const char* name;
        bool letGo;
        CoverState expected;
    };
    for (const Case& c : {Case{"held throughout", false, CoverState::notInForce},
                          Case{"let go while raising", true, CoverState::inForce}}) {
        SCOPED_TRACE(c.name);
        states.clear();
        XTestClient other{server_->display()};
        ASSERT_TRUE(other.grabKeyboard(other.root()));
        cover->raise({});
        EXPECT_EQ(cover->state(), CoverState::raising);
        ASSERT_TRUE(runUntil(loop, [&] { return !states.empty(); }));
        EXPECT_EQ(states.front(), CoverState::raising);
        if (c.letGo) {
            other.ungrabKeyboard();
        }
        ASSERT_TRUE(settled());
        EXPECT_EQ(cover->state(), c.expected);
        EXPECT_EQ(std::count(states.begin(), states.end(), CoverState::inForce),
                  c.expected == CoverState::inForce ? 1 : 0);
        // The cover stays up either way.
        EXPECT_TRUE(allViewable(*client, namedCovers(*client)));
        cover->lower();
    }
}

TEST_F(X11LockCover, WindowsThatGetAboveTheCoverAreCoveredAgain) {
    cover->raise({});
    ASSERT_TRUE(settled());
    ASSERT_EQ(cover->state(), CoverState::inForce);
    const auto covers = namedCovers(*client);
    const xcb_window_t early = paintedWindow(*client, magenta, true, 0, 0);
    ASSERT_TRUE(runUntil(loop, [&] { return coversOnTop(*client, covers); }));

    struct Case {
        const char* name;
        std::function<xcb_window_t()> climb;
    };
    const Case cases[] = {
        {"an override-redirect window mapped",
         [&] { return paintedWindow(*client, magenta, true); }},
        {"a managed window mapped", [&] { return paintedWindow(*client, magenta, false); }},
        {"a window raised",
         [&] {
             const std::uint32_t above = XCB_STACK_MODE_ABOVE;
             xcb_configure_window(client->get(), early, XCB_CONFIG_WINDOW_STACK_MODE, &above);
             client->sync();
             return early;
         }},
        {"the lowest window circulated to the top",
         [&] {
             xcb_circulate_window(client->get(), XCB_CIRCULATE_RAISE_LOWEST, client->root());
             client->sync();
             return stacking(*client).back();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The holder, a process of its own, may have put the covers back on top already.
        c.climb();
        EXPECT_TRUE(runUntil(loop, [&] { return coversOnTop(*client, covers); }));
        EXPECT_FALSE(screenShows(*client, magenta));
    }
    EXPECT_EQ(cover->state(), CoverState::inForce);
}

TEST_F(X11LockCover, ACoverMovedResizedOrReparentedByAnotherClientIsMadeAnew) {
    const xcb_window_t below = paintedWindow(*client, magenta, true);
    cover->raise({});
    ASSERT_TRUE(settled());
    ASSERT_EQ(cover->state(), CoverState::inForce);
    struct Case {
        const char* name;
        std::function<void(xcb_window_t)> attack;
    };
    const Case cases[] = {
        {"moved off the screen and shrunk",
         [&](xcb_window_t w) {
             const std::uint32_t values[] = {5000, 5000, 1, 1};
             xcb_configure_window(client->get(), w,
                                  XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                      XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                  values);
         }},
        {"given a wide border",
         [&](xcb_window_t w) {
             const std::uint32_t width = 40;
             xcb_configure_window(client->get(), w, XCB_CONFIG_WINDOW_BORDER_WIDTH, &width);
         }},
        {"reparented into an unmapped window",
         [&](xcb_window_t w) {
             const xcb_window_t trap = xcb_generate_id(client->get());
             xcb_create_window(client->get(), XCB_COPY_FROM_PARENT, trap, client->root(), 0, 0, 1,
                               1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0,
                               nullptr);
             xcb_reparent_window(client->get(), w, trap, 0, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = namedCovers(*client);
        ASSERT_FALSE(before.empty());
        c.attack(before.at(0));
        client->sync();
        EXPECT_TRUE(runUntil(loop, [&] {
            const auto now = namedCovers(*client);
            return now != before && allViewable(*client, now) && coversOnTop(*client, now) &&
                   !screenShows(*client, magenta);
        }));
        EXPECT_EQ(cover->state(), CoverState::inForce);
    }
    client->destroy(below);
}

TEST_F(X11LockCover, OnlyKeysTypedOnTheKeyboardAreInput) {
    cover->raise({});
    ASSERT_TRUE(settled());
    ASSERT_EQ(cover->state(), CoverState::inForce);
    const xcb_window_t window = namedCovers(*client).at(0);

    // A forged press of B, sent to the cover's window itself: the server hands it to the cover's
    // client whatever its event mask. It goes first, so it would be the first input.
    xcb_key_press_event_t forged{};
    forged.response_type = XCB_KEY_PRESS;
    forged.detail = xkeys::b;
    forged.root = client->root();
    forged.event = window;
    forged.same_screen = 1;
    ASSERT_EQ(client->sendEvent(&forged, window, 0), std::nullopt);

    constexpr xcb_keycode_t backSpace = 22, enter = 36, keypadEnter = 104, escape = 9;
    client->type({xkeys::j});
    client->type({xkeys::shift, xkeys::l});
    client->type({xkeys::control, xkeys::k});  // a control character: no text
    client->type({backSpace});
    client->type({enter});
    client->type({keypadEnter});
    client->type({escape});
    using Kind = CoverInput::Kind;
    const std::vector<std::pair<Kind, std::string>> expected{
        {Kind::text, "j"},  {Kind::text, "L"},  {Kind::erase, ""},
        {Kind::submit, ""}, {Kind::submit, ""}, {Kind::cancel, ""}};
    ASSERT_TRUE(runUntil(loop, [&] { return inputs.size() >= expected.size(); }));
    std::vector<std::pair<Kind, std::string>> seen;
    for (const CoverInput& input : inputs) {
        seen.emplace_back(input.kind, input.text);
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(X11LockCover, KeysTypedWhileTheOwnerShowsANewSceneArriveInOrder) {
    // q w e r t y u i o p a s d f g h j k l z
    const std::string typed = "qwertyuiopasdfghjklz";
    const std::vector<xcb_keycode_t> keys{24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
                                          38, 39, 40, 41, 42, 43, 44, 45, 46, 52};
    const auto typeKeys = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            xcb_test_fake_input(client->get(), XCB_KEY_PRESS, keys[i], XCB_CURRENT_TIME, XCB_NONE,
                                0, 0, 0);
            xcb_test_fake_input(client->get(), XCB_KEY_RELEASE, keys[i], XCB_CURRENT_TIME, XCB_NONE,
                                0, 0, 0);
        }
        client->sync();
    };
    // An owner that shows the count of typed characters as each key arrives, as the lock screen
    // does. The rest of the keys are typed while the first is handled, with the second already
    // read: they reach the cover while the scene is drawn, in the middle of a round.
    cover->setSinks([this](CoverState state) { states.push_back(state); },
                    [&](const CoverInput& input) {
                        inputs.push_back(input);
                        if (inputs.size() == 1) {
                            typeKeys(2, keys.size());
                        }
                        CoverScene scene;
                        scene.typedCharacters = inputs.size();
                        cover->show(scene);
                    });
    cover->raise({});
    ASSERT_TRUE(settled());
    ASSERT_EQ(cover->state(), CoverState::inForce);

    typeKeys(0, 2);
    ASSERT_TRUE(runUntil(loop, [&] { return inputs.size() >= typed.size(); }));
    std::string seen;
    for (const CoverInput& input : inputs) {
        EXPECT_EQ(input.kind, CoverInput::Kind::text);
        seen += input.text;
    }
    EXPECT_EQ(seen, typed);
}

/// A child process that ran `body` and now waits to be killed (`kill`), with what `body` said.
struct Child {
    pid_t pid = -1;
    /// Nothing when `body` said nothing in time.
    std::optional<char> verdict;
    void kill() const {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

/// Forks; the child runs `body` (with connections of its own: the parent's are not its to use),
/// which ends by telling its one-character verdict to the function it is given: that function
/// never returns, so what the body made stays as it is until the child is killed. The verdict is
/// waited for up to `timeoutMilliseconds`.
Child inChild(const std::function<void(const std::function<void(char)>&)>& body,
              int timeoutMilliseconds) {
    int ready[2];
    if (pipe(ready) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        body([&](char verdict) {
            (void)!write(ready[1], &verdict, 1);
            for (;;) {
                pause();
            }
        });
        _exit(1);
    }
    close(ready[1]);
    Child child{pid, std::nullopt};
    pollfd wait{ready[0], POLLIN, 0};
    char verdict = 0;
    if (pid > 0 && poll(&wait, 1, timeoutMilliseconds) == 1 && read(ready[0], &verdict, 1) == 1) {
        child.verdict = verdict;
    }
    close(ready[0]);
    return child;
}

/// The pid of the process whose client made `window`, as the server knows it (X-Resource).
std::optional<pid_t> ownerPid(XTestClient& client, xcb_window_t window) {
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const x11::Reply<xcb_res_query_client_ids_reply_t> reply{xcb_res_query_client_ids_reply(
        client.get(), xcb_res_query_client_ids(client.get(), 1, &spec), nullptr)};
    if (reply == nullptr) {
        return std::nullopt;
    }
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0;
         xcb_res_client_id_value_next(&ids)) {
        if (xcb_res_client_id_value_value_length(ids.data) == 1) {
            return static_cast<pid_t>(*xcb_res_client_id_value_value(ids.data));
        }
    }
    return std::nullopt;
}

/// Whether another client can take the keyboard or the pointer now (and lets it go again).
bool inputFree(XTestClient& client) {
    const bool keyboard = client.grabKeyboard(client.root());
    if (keyboard) {
        client.ungrabKeyboard();
    }
    const bool pointer = grabPointer(client.get(), client.root());
    if (pointer) {
        xcb_ungrab_pointer(client.get(), XCB_CURRENT_TIME);
        client.sync();
    }
    return keyboard || pointer;
}

TEST_F(X11LockCover, AWindowMappedAboveNeverShowsEvenWhileTheHolderIsStopped) {
    cover->raise({});
    ASSERT_TRUE(settled());
    ASSERT_EQ(cover->state(), CoverState::inForce);
    const auto covers = namedCovers(*client);
    const auto holder = ownerPid(*client, covers.at(0));
    ASSERT_TRUE(holder.has_value());
    // The holder cannot restack now: only where the covers are keeps other windows beneath.
    ASSERT_EQ(::kill(*holder, SIGSTOP), 0);
    XTestClient other{server_->display()};
    const xcb_window_t popUp = paintedWindow(other, magenta, true, 0, 0);
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(other.get(), popUp, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    const xcb_window_t managed = paintedWindow(other, magenta, false, 200, 200);
    EXPECT_FALSE(screenShows(*client, magenta));
    ASSERT_EQ(::kill(*holder, SIGCONT), 0);
    EXPECT_TRUE(runUntil(loop, [&] { return coversOnTop(*client, covers); }));
    other.destroy(popUp);
    other.destroy(managed);
}

TEST_F(X11LockCover, ACompositorThatUnmapsTheOverlayLeavesTheCoversBeneathOnScreen) {
    const xcb_window_t below = paintedWindow(*client, magenta, true, 0, 0);
    cover->raise({});
    ASSERT_TRUE(settled());
    ASSERT_EQ(cover->state(), CoverState::inForce);
    // As a compositor does when it stops compositing (a full-screen game, its own suspend).
    XTestClient compositor{server_->display()};
    const xcb_window_t overlay = takeOverlay(compositor);
    ASSERT_NE(overlay, XCB_NONE);
    compositor.unmap(overlay);
    EXPECT_FALSE(screenShows(*client, magenta));
    EXPECT_EQ(cover->state(), CoverState::inForce);
    // The covers beneath are then all there is: pushed down by another client, they come back.
    const std::vector<xcb_window_t> onRoot = coversOnRoot(*client);
    ASSERT_FALSE(onRoot.empty());
    struct Case {
        const char* name;
        std::function<void()> push;
    };
    const Case cases[] = {
        {"lowered",
         [&] {
             const std::uint32_t bottom = XCB_STACK_MODE_BELOW;
             for (const xcb_window_t window : onRoot) {
                 xcb_configure_window(compositor.get(), window, XCB_CONFIG_WINDOW_STACK_MODE,
                                      &bottom);
             }
         }},
        {"circulated down",
         [&] {
             for (std::size_t i = 0; i < onRoot.size(); ++i) {
                 xcb_circulate_window(compositor.get(), XCB_CIRCULATE_LOWER_HIGHEST,
                                      compositor.root());
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.push();
        compositor.sync();
        EXPECT_TRUE(runUntil(
            loop, [&] { return coversOnTop(*client, onRoot) && !screenShows(*client, magenta); }));
    }
    EXPECT_EQ(cover->state(), CoverState::inForce);
    xcb_composite_release_overlay_window(compositor.get(), compositor.root());
    compositor.sync();
    client->destroy(below);
}

TEST_F(X11LockCover, ABurstOfLoweringsLeavesTheCoversOnTopWithNothingElseHappening) {
    cover->raise({});
    ASSERT_TRUE(settled());
    const std::vector<xcb_window_t> onRoot = coversOnRoot(*client);
    ASSERT_FALSE(onRoot.empty());
    XTestClient other{server_->display()};
    const xcb_window_t below = paintedWindow(other, magenta, true, 0, 0);
    const std::uint32_t bottom = XCB_STACK_MODE_BELOW;
    // In bursts with a round trip between, as a busy client's requests reach the server.
    for (int i = 0; i < 40000; ++i) {
        xcb_configure_window(other.get(), onRoot[static_cast<std::size_t>(i) % onRoot.size()],
                             XCB_CONFIG_WINDOW_STACK_MODE, &bottom);
        if (i % 500 == 499) {
            other.sync();
        }
    }
    other.sync();
    // Nothing else happens on the display from here on: the holder must not wait for it.
    EXPECT_TRUE(runUntil(loop, [&] { return coversOnTop(*client, onRoot); }));
    EXPECT_EQ(cover->state(), CoverState::inForce);
    other.destroy(below);
}

TEST_F(X11LockCover, NoWindowOfTheLockStaysAfterTheUnlock) {
    // Each case does something to the lock while it is up; once lowered, the screen below shows
    // again and no window of any holder is left.
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    };
    XTestClient other{server_->display()};
    const Case cases[] = {
        {"a hand-off given up at once (the overlay given back and taken again)",
         [&] {
             cover->letGo();
             cover->holdAgain();
             ASSERT_TRUE(runUntil(loop, [&] { return cover->state() == CoverState::inForce; }));
         }},
        {"a forged notice that the overlay is gone",
         [&] {
             const xcb_window_t overlay = takeOverlay(other);
             ASSERT_NE(overlay, XCB_NONE);
             xcb_destroy_notify_event_t forged{};
             forged.response_type = XCB_DESTROY_NOTIFY;
             forged.event = other.root();
             forged.window = overlay;
             xcb_send_event(other.get(), 0, other.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                            reinterpret_cast<const char*>(&forged));
             xcb_composite_release_overlay_window(other.get(), other.root());
             // Heard once a pop-up mapped after it is covered again.
             const xcb_window_t popUp = paintedWindow(other, 0x00ff00, true, 0, 0);
             ASSERT_TRUE(runUntil(loop, [&] { return !screenShows(*client, 0x00ff00); }));
             other.destroy(popUp);
         }},
        {"a dead holder's covers in an overlay a compositor unmapped",
         [&] {
             const xcb_window_t overlay = takeOverlay(other);
             ASSERT_NE(overlay, XCB_NONE);
             other.unmap(overlay);
             const auto first = namedCovers(*client);
             const auto holder = ownerPid(*client, first.at(0));
             ASSERT_TRUE(holder.has_value());
             ASSERT_EQ(::kill(*holder, SIGKILL), 0);
             ASSERT_TRUE(runUntil(loop, [&] {
                 const auto now = namedCovers(*client);
                 return cover->state() == CoverState::inForce && !now.empty() &&
                        ownerPid(*client, now.at(0)) != holder;
             }));
             xcb_composite_release_overlay_window(other.get(), other.root());
             other.sync();
         }},
    };
    const xcb_window_t below = paintedWindow(*client, magenta, true, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cover->raise({});
        ASSERT_TRUE(settled());
        ASSERT_EQ(cover->state(), CoverState::inForce);
        c.meanwhile();
        cover->lower();
        EXPECT_TRUE(namedCovers(*client).empty());
        EXPECT_TRUE(runUntil(loop, [&] { return screenShows(*client, magenta); }));
    }
    client->destroy(below);
}

TEST_F(X11LockCover, TheLockOutlivesItsAppAndTheNextAppTakesItOver) {
    const xcb_window_t below = paintedWindow(*client, magenta, true);
    const Child child = inChild(
        [&](const auto& tell) {
            MainLoop childLoop;
            auto crashing = makeTestCover(childLoop, server_->display());
            crashing->raise({});
            runUntil(childLoop, [&] { return crashing->state() != CoverState::raising; });
            CoverPasswordState kept;
            kept.failures = 4;
            crashing->keepPasswordState(kept);
            tell(crashing->state() == CoverState::inForce ? 'y' : 'n');
        },
        10'000);
    const auto covers = namedCovers(*client);
    child.kill();
    ASSERT_TRUE(child.verdict.has_value());
    ASSERT_EQ(child.verdict, 'y');

    // The app is gone; its holder still holds the screen and both grabs. A pop-up mapped now is
    // covered again, and nothing typed reaches any other client.
    XTestClient other{server_->display()};
    const xcb_window_t popUp = paintedWindow(other, magenta, true, 0, 0);
    ASSERT_TRUE(runUntil(loop, [&] { return coversOnTop(*client, covers); }));
    EXPECT_FALSE(screenShows(*client, magenta));
    EXPECT_FALSE(inputFree(*client));
    EXPECT_TRUE(allViewable(*client, covers));

    // A peer on its socket that is not the app's program hears nothing and changes nothing.
    const std::string socket = holderSocket(server_->display());
    EXPECT_EQ(server_->run({"python3", "-c",
                            "import socket,sys\n"
                            "s=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET)\n"
                            "s.connect(sys.argv[1])\n"
                            "sys.exit(0 if s.recv(4096)==b'' else 1)",
                            socket}),
              0);
    EXPECT_FALSE(inputFree(*client));

    // The next app takes it over, with the failures it kept.
    EXPECT_TRUE(cover->retainedCover());
    const auto kept = cover->takeOverState();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->failures, 4);
    cover->raise({});
    ASSERT_TRUE(settled());
    EXPECT_EQ(cover->state(), CoverState::inForce);
    EXPECT_EQ(namedCovers(*client), covers);
    EXPECT_FALSE(screenShows(*client, magenta));
    cover->lower();
    EXPECT_TRUE(noneShows(*client, covers));
    EXPECT_TRUE(namedCovers(*client).empty());
    EXPECT_TRUE(inputFree(*client));
    other.destroy(popUp);
    client->destroy(below);
}

TEST_F(X11LockCover, AHolderKilledWhileUpIsReplacedAtOnceAndTheScreenNeverShows) {
    const xcb_window_t below = paintedWindow(*client, magenta, true);
    cover->raise({});
    ASSERT_TRUE(settled());
    ASSERT_EQ(cover->state(), CoverState::inForce);
    const auto first = namedCovers(*client);
    const auto holder = ownerPid(*client, first.at(0));
    ASSERT_TRUE(holder.has_value());
    states.clear();
    ASSERT_EQ(::kill(*holder, SIGKILL), 0);
    // Until the new holder is in force the screen stays hidden (the old covers are retained).
    ASSERT_TRUE(runUntil(loop, [&] {
        EXPECT_FALSE(screenShows(*client, magenta));
        const auto now = namedCovers(*client);
        return cover->state() == CoverState::inForce && !now.empty() && now != first;
    }));
    // The new holder removes the retained covers once the server shows they were all covers:
    // soon after it holds the screen, not necessarily before.
    EXPECT_TRUE(runUntil(loop, [&] {
        EXPECT_FALSE(screenShows(*client, magenta));
        return noneExists(*client, first);
    }));
    EXPECT_FALSE(inputFree(*client));
    EXPECT_EQ(std::count(states.begin(), states.end(), CoverState::notInForce), 0);
    const auto second = namedCovers(*client);
    EXPECT_NE(ownerPid(*client, second.at(0)), holder);
    cover->lower();
    EXPECT_TRUE(noneShows(*client, second));
    EXPECT_TRUE(inputFree(*client));
    client->destroy(below);
}

/// The holders this test program started (its children running the holder), but `except`.
std::vector<pid_t> holdersBut(pid_t except) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator{"/proc"}) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat{entry.path() / "stat"};
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest{line.substr(close + 2)};
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        std::error_code error;
        const auto program = std::filesystem::read_symlink(entry.path() / "exe", error);
        const pid_t pid = std::stoi(name);
        if (parent == ::getpid() && pid != except && !error &&
            program == std::filesystem::path{KAVRA_COVER_PATH}) {
            found.push_back(pid);
        }
    }
    return found;
}

/// A compositor's part in it: it holds the overlay window and lets input pass through it, as
/// compositors do (its input shape emptied), until it ends.
class OverlayHolder {
  public:
    explicit OverlayHolder(const std::string& display) : client_(display) {
        if (const xcb_window_t overlay = takeOverlay(client_); overlay != XCB_NONE) {
            xcb_shape_rectangles(client_.get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                 XCB_CLIP_ORDERING_UNSORTED, overlay, 0, 0, 0, nullptr);
        }
        client_.sync();
    }
    OverlayHolder(const OverlayHolder&) = delete;
    OverlayHolder& operator=(const OverlayHolder&) = delete;
    ~OverlayHolder() {
        xcb_composite_release_overlay_window(client_.get(), client_.root());
        client_.sync();
    }

  private:
    XTestClient client_;
};

TEST_F(X11LockCover, KeysAndClicksWhileNoHolderHoldsTheGrabsReachNoOtherClient) {
    const OverlayHolder compositor{server_->display()};
    // What a person was using: a window with the focus that hears every key and click (one the
    // window manager leaves alone, so that every click on it is its own).
    XTestClient other{server_->display()};
    const xcb_window_t window = paintedWindow(other, 0x204060, true, 100, 100);
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS;
    xcb_change_window_attributes(other.get(), window, XCB_CW_EVENT_MASK, &events);
    xcb_set_input_focus(other.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    other.sync();
    cover->raise({});
    ASSERT_TRUE(settled());
    ASSERT_EQ(cover->state(), CoverState::inForce);
    const auto holder = ownerPid(*client, namedCovers(*client).at(0));
    ASSERT_TRUE(holder.has_value());
    // The spare is held back, so that for now no one takes the grabs the dead holder leaves.
    const auto spares = holdersBut(*holder);
    ASSERT_FALSE(spares.empty());
    for (const pid_t spare : spares) {
        ASSERT_EQ(::kill(spare, SIGSTOP), 0);
    }
    ASSERT_EQ(::kill(*holder, SIGKILL), 0);
    ASSERT_TRUE(runUntil(loop, [&] { return inputFree(*client); }));
    constexpr xcb_keycode_t j = 44;
    client->type({j});
    client->warpPointer(150, 150);
    client->button(true);
    client->button(false);
    client->sync();
    other.sync();
    std::size_t keys = 0;
    std::size_t clicks = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_event(other.get())) {
        keys += (event->response_type & 0x7f) == XCB_KEY_PRESS ? 1U : 0U;
        clicks += (event->response_type & 0x7f) == XCB_BUTTON_PRESS ? 1U : 0U;
        std::free(event);
    }
    EXPECT_EQ(keys, 0U);
    EXPECT_EQ(clicks, 0U);
    for (const pid_t spare : spares) {
        ::kill(spare, SIGCONT);
    }
    EXPECT_TRUE(runUntil(loop, [&] { return !inputFree(*client); }));
    ASSERT_TRUE(runUntil(loop, [&] { return cover->state() == CoverState::inForce; }));
    other.destroy(window);
}

TEST_F(X11LockCover, LetGoFreesTheScreenForAnotherLockerAndHoldAgainTakesItBack) {
    const xcb_window_t below = paintedWindow(*client, magenta, true, 0, 0);
    cover->raise({});
    ASSERT_TRUE(settled());
    cover->letGo();
    ASSERT_TRUE(runUntil(loop, [&] { return cover->state() == CoverState::handedOver; }));
    // The desktop's locker can take the keyboard and its window is seen; the covers stay mapped
    // beneath it and nothing below them shows.
    EXPECT_TRUE(inputFree(*client));
    EXPECT_TRUE(allViewable(*client, namedCovers(*client)));
    EXPECT_FALSE(screenShows(*client, magenta));
    constexpr std::uint32_t lockerColour = 0x00ffff;
    XTestClient locker{server_->display()};
    const xcb_window_t lockerWindow = paintedWindow(locker, lockerColour, true, 0, 0);
    EXPECT_TRUE(screenShows(*client, lockerColour));
    cover->holdAgain();
    ASSERT_TRUE(runUntil(loop, [&] { return cover->state() == CoverState::inForce; }));
    EXPECT_FALSE(inputFree(*client));
    EXPECT_TRUE(coversOnTop(*client, namedCovers(*client)));
    EXPECT_FALSE(screenShows(*client, lockerColour));
    locker.destroy(lockerWindow);
    client->destroy(below);
}

TEST_F(X11LockCover, AHolderKilledWhileHandedOverIsReplacedBeneathTheOtherLocker) {
    const xcb_window_t below = paintedWindow(*client, magenta, true, 0, 0);
    cover->raise({});
    ASSERT_TRUE(settled());
    cover->letGo();
    ASSERT_TRUE(runUntil(loop, [&] { return cover->state() == CoverState::handedOver; }));
    constexpr std::uint32_t lockerColour = 0x00ffff;
    XTestClient locker{server_->display()};
    const xcb_window_t lockerWindow = paintedWindow(locker, lockerColour, true, 0, 0);
    ASSERT_TRUE(screenShows(*client, lockerColour));
    const auto first = namedCovers(*client);
    const auto holder = ownerPid(*client, first.at(0));
    ASSERT_TRUE(holder.has_value());
    ASSERT_EQ(::kill(*holder, SIGKILL), 0);
    ASSERT_TRUE(runUntil(loop, [&] {
        const auto now = namedCovers(*client);
        return !now.empty() && ownerPid(*client, now.at(0)) != holder && noneExists(*client, first);
    }));
    // The other locker stays seen and free to hold the keyboard; nothing below shows.
    EXPECT_TRUE(screenShows(*client, lockerColour));
    EXPECT_FALSE(screenShows(*client, magenta));
    EXPECT_TRUE(inputFree(*client));
    EXPECT_EQ(cover->state(), CoverState::handedOver);
    cover->holdAgain();
    ASSERT_TRUE(runUntil(loop, [&] { return cover->state() == CoverState::inForce; }));
    EXPECT_FALSE(screenShows(*client, lockerColour));
    locker.destroy(lockerWindow);
    client->destroy(below);
}

TEST_F(X11LockCover, DeadKeysAndComposeSequencesTypeTheirCharacters) {
    // US international: the apostrophe key is a dead acute accent.
    ASSERT_EQ(server_->run({"setxkbmap", "us", "-variant", "intl"}), 0);
    struct Restore {
        harness::XServer& server;
        ~Restore() { server.run({"setxkbmap", "us"}); }
    } restore{*server_};
    ::setenv("LANG", "en_US.UTF-8", 1);
    cover->raise({});
    ASSERT_TRUE(settled());
    ASSERT_EQ(cover->state(), CoverState::inForce);
    constexpr xcb_keycode_t apostrophe = 48, e = 26, a = 38, escape = 9;
    client->type({apostrophe});
    client->type({e});
    // Escape in a sequence ends the sequence, not the password.
    client->type({apostrophe});
    client->type({escape});
    client->type({a});
    client->type({escape});
    using Kind = CoverInput::Kind;
    const std::vector<std::pair<Kind, std::string>> expected{
        {Kind::text, "\u00e9"}, {Kind::text, "a"}, {Kind::cancel, ""}};
    ASSERT_TRUE(runUntil(loop, [&] { return inputs.size() >= expected.size(); }));
    std::vector<std::pair<Kind, std::string>> seen;
    for (const CoverInput& input : inputs) {
        seen.emplace_back(input.kind, input.text);
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(X11LockCover, AKeymapChangedWhileUnlockedIsTheOneTheNextLockReads) {
    cover->raise({});
    ASSERT_TRUE(settled());
    cover->lower();
    // German: the key that types y on a US keyboard types z.
    ASSERT_EQ(server_->run({"setxkbmap", "de"}), 0);
    struct Restore {
        harness::XServer& server;
        ~Restore() { server.run({"setxkbmap", "us"}); }
    } restore{*server_};
    constexpr xcb_keycode_t usY = 29;

    cover->raise({});
    ASSERT_TRUE(settled());
    ASSERT_EQ(cover->state(), CoverState::inForce);
    client->type({usY});
    ASSERT_TRUE(runUntil(loop, [&] { return !inputs.empty(); }));
    EXPECT_EQ(inputs.front().text, "z");
}

/// A large magenta window under the cover: the blurred cover is reddish-blue where it was, but
/// never the window's own colour, and the window's sharp edge is gone.
void expectBlurredBelow(harness::XServer& server) {
    MainLoop loop;
    XTestClient looker{server.display()};
    XTestClient* client = &looker;
    auto cover = makeTestCover(loop, server.display());
    xcb_connection_t* c = client->get();
    const xcb_window_t below = xcb_generate_id(c);
    const std::uint32_t values[] = {magenta, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, below, client->root(), 200, 200, 600, 400, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, below);
    client->sync();
    cover->raise({});  // the standard lock's look: blurred, tinted dark
    ASSERT_TRUE(runUntil(loop, [&] { return cover->state() != CoverState::raising; }));
    ASSERT_EQ(cover->state(), CoverState::inForce);
    EXPECT_FALSE(screenShows(*client, magenta));
    const auto pixel = [&](std::int16_t x, std::int16_t y) {
        const x11::Reply<xcb_get_image_reply_t> image{xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, client->root(), x, y, 1, 1, ~0U),
            nullptr)};
        std::uint32_t value = 0;
        if (image != nullptr && xcb_get_image_data_length(image.get()) >= 4) {
            std::memcpy(&value, xcb_get_image_data(image.get()), 4);
        }
        return std::array<int, 3>{static_cast<int>((value >> 16) & 0xff),
                                  static_cast<int>((value >> 8) & 0xff),
                                  static_cast<int>(value & 0xff)};
    };
    // Away from the column of text in the middle of the screen.
    const auto centre = pixel(300, 300);
    EXPECT_GT(centre[0], centre[1] + 40) << "red over green where the window was";
    EXPECT_GT(centre[2], centre[1] + 40) << "blue over green where the window was";
    // Just inside and just outside the window's left edge: close, not a step.
    const auto inside = pixel(203, 300);
    const auto outside = pixel(196, 300);
    EXPECT_LT(std::abs(inside[0] - outside[0]), 40);
    cover->lower();
    client->destroy(below);
}

TEST_F(X11LockCover, ShowsTheScreenBelowBlurredNotAsItWas) {
    expectBlurredBelow(*server_);
}

TEST(X11LockCoverWithoutSharedMemory, ShowsTheScreenBelowBlurredToo) {
    // A display without MIT-SHM (a remote one): the snapshot crosses the socket.
    harness::XServer::Options options;
    options.sharedMemory = false;
    harness::XServer server{options};
    expectBlurredBelow(server);
}

/// How many clients the server counts, connected or kept after their connection closed.
std::size_t serverClients(XTestClient& client) {
    return test::serverClients(client.get()).value_or(0);
}

/// Holders this test program started that still run (those of earlier tests end with their
/// cover, a moment after it).
std::size_t holdersRunning() {
    std::size_t running = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator{"/proc", error}) {
        std::ifstream stat{entry.path() / "stat"};
        std::string pid, name, state;
        long parent = 0;
        if (stat >> pid >> name >> state >> parent) {
            running += name == "(kavra-cover)" && state != "Z" && parent == ::getpid() ? 1U : 0U;
        }
    }
    return running;
}

TEST_F(X11LockCover, LockedAgainAfterAnUnlockAndNothingKeptWhenItsProcessDiesUnlocked) {
    const xcb_window_t below = paintedWindow(*client, magenta, true);
    ASSERT_TRUE(runUntil(loop, [] { return holdersRunning() == 0; }));
    const std::size_t before = serverClients(*client);
    // Locked, unlocked, locked and unlocked again, then killed while unlocked.
    const Child child = inChild(
        [&](const auto& tell) {
            MainLoop childLoop;
            XTestClient looker{server_->display()};
            auto twice = makeTestCover(childLoop, server_->display());
            char verdict = 'y';
            for (int round = 0; round < 2; ++round) {
                twice->raise({});
                runUntil(childLoop, [&] { return twice->state() != CoverState::raising; });
                const bool hidden = twice->state() == CoverState::inForce &&
                                    !screenShows(looker, magenta) &&
                                    !looker.grabKeyboard(looker.root());
                verdict = hidden ? verdict : 'n';
                twice->lower();
                verdict = twice->state() == CoverState::down && screenShows(looker, magenta)
                              ? verdict
                              : 'n';
            }
            tell(verdict);
        },
        20'000);
    // Unlocked, the cover, its parked holder and the spare keep their connections for the next
    // lock (beside the child's looker; the spare may still be connecting)...
    EXPECT_TRUE(runUntil(loop, [&] { return serverClients(*client) == before + 4; }));
    child.kill();
    ASSERT_TRUE(child.verdict.has_value());
    EXPECT_EQ(child.verdict, 'y');
    // ...and a process killed then leaves nothing in the server.
    EXPECT_TRUE(runUntil(loop, [&] { return serverClients(*client) == before; }));
    EXPECT_FALSE(cover->retainedCover());
    client->destroy(below);
}

TEST_F(X11LockCover, LowerRemovesACoverLeftBehindWithoutRaising) {
    // A cover left by a backend destroyed while up (as its process ends without an unlock).
    {
        auto leaving = makeTestCover(loop, server_->display());
        leaving->raise({});
        ASSERT_TRUE(runUntil(loop, [&] { return leaving->state() == CoverState::inForce; }));
    }
    const auto left = namedCovers(*client);
    EXPECT_TRUE(allViewable(*client, left));
    EXPECT_TRUE(cover->retainedCover());
    cover->lower();
    EXPECT_TRUE(noneShows(*client, left));
    EXPECT_TRUE(namedCovers(*client).empty());
    EXPECT_FALSE(cover->retainedCover());
}

/// Whether the Shape extension reports a bounding or input shape on the window.
bool shaped(XTestClient& client, xcb_window_t window) {
    const x11::Reply<xcb_shape_query_extents_reply_t> extents{xcb_shape_query_extents_reply(
        client.get(), xcb_shape_query_extents(client.get(), window), nullptr)};
    return extents == nullptr || extents->bounding_shaped != 0 || extents->clip_shaped != 0;
}

/// Cuts the whole window away: an empty bounding shape.
void cutAway(XTestClient& client, xcb_window_t window) {
    xcb_shape_rectangles(client.get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                         XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr);
}

TEST_F(X11LockCover, WhatAnotherClientDoesToTheWindowsOfTheNextCoversIsUndone) {
    const xcb_window_t below = paintedWindow(*client, magenta, true);
    const auto whole = [&] {
        const auto covers = namedCovers(*client);
        return !covers.empty() && allViewable(*client, covers) && coversOnTop(*client, covers) &&
               std::none_of(covers.begin(), covers.end(),
                            [&](xcb_window_t w) { return shaped(*client, w); }) &&
               !screenShows(*client, magenta);
    };
    struct Case {
        const char* name;
        std::function<void(xcb_window_t)> attack;
    };
    const Case cases[] = {
        {"cut away by a shape", [&](xcb_window_t w) { cutAway(*client, w); }},
        {"taken into an unmapped window of another client",
         [&](xcb_window_t w) {
             const xcb_window_t trap = xcb_generate_id(client->get());
             xcb_create_window(client->get(), XCB_COPY_FROM_PARENT, trap, client->root(), 0, 0, 1,
                               1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0,
                               nullptr);
             xcb_reparent_window(client->get(), w, trap, 0, 0);
         }},
        {"unmapped, given a border and moved",
         [&](xcb_window_t w) {
             xcb_unmap_window(client->get(), w);
             const std::uint32_t values[] = {300, 300, 30};
             xcb_configure_window(
                 client->get(), w,
                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_BORDER_WIDTH,
                 values);
         }},
    };
    // The windows of the next covers wait off the screen between locks, where any client can
    // find them.
    cover->prepare();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(runUntil(loop, [&] { return !classWindows(*client, "kavra-cover").empty(); }));
        for (const xcb_window_t parked : classWindows(*client, "kavra-cover")) {
            c.attack(parked);
        }
        client->sync();
        cover->raise({});
        ASSERT_TRUE(settled());
        EXPECT_TRUE(runUntil(loop, whole));
        EXPECT_EQ(cover->state(), CoverState::inForce);
        cover->lower();
    }
    // While up, every cover cut away at once (the one in the overlay too).
    cover->raise({});
    ASSERT_TRUE(settled());
    for (const xcb_window_t window : namedCovers(*client)) {
        cutAway(*client, window);
    }
    client->sync();
    EXPECT_TRUE(runUntil(loop, whole));
    EXPECT_EQ(cover->state(), CoverState::inForce);
    client->destroy(below);
}

/// Whether `window` has the property `atom` (of any type).
bool hasProperty(XTestClient& client, xcb_window_t window, xcb_atom_t atom) {
    const x11::Reply<xcb_get_property_reply_t> property{xcb_get_property_reply(
        client.get(), xcb_get_property(client.get(), 0, window, atom, XCB_ATOM_ANY, 0, 1),
        nullptr)};
    return property != nullptr && property->type != XCB_ATOM_NONE;
}

/// Makes `window` wholly transparent where a compositor honours the opacity property (picom and
/// xfwm4 do, for override-redirect windows too).
void makeSeeThrough(XTestClient& client, xcb_window_t window) {
    const std::uint32_t transparent = 0;
    xcb_change_property(client.get(), XCB_PROP_MODE_REPLACE, window,
                        client.atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 32, 1,
                        &transparent);
}

TEST_F(X11LockCover, WindowsOfTheNextCoversThatAnotherClientSpoilsAreMadeGoodBeforeTheLock) {
    const xcb_window_t below = paintedWindow(*client, magenta, true);
    const xcb_atom_t opacity = client->atom("_NET_WM_WINDOW_OPACITY");
    // The windows waiting for the next covers: mapped, on the root, seen by a compositor as any
    // other, and with no property a compositor would draw them differently by.
    const auto parked = [&] {
        std::vector<xcb_window_t> ready;
        for (const xcb_window_t window : classWindows(*client, "kavra-cover")) {
            if (mapState(client->get(), window) == XCB_MAP_STATE_VIEWABLE &&
                !hasProperty(*client, window, opacity)) {
                ready.push_back(window);
            }
        }
        return ready;
    };
    struct Case {
        const char* name;
        std::function<void(xcb_window_t)> attack;
    };
    const Case cases[] = {
        {"unmapped", [&](xcb_window_t w) { client->unmap(w); }},
        {"destroyed", [&](xcb_window_t w) { xcb_destroy_window(client->get(), w); }},
        {"taken into a window of another client",
         [&](xcb_window_t w) {
             const xcb_window_t trap = client->createWindow(0, 0, 10, 10);
             xcb_reparent_window(client->get(), w, trap, 0, 0);
         }},
        {"made see-through", [&](xcb_window_t w) { makeSeeThrough(*client, w); }},
    };
    // One monitor: a window for its cover in the holder in use, and one in the spare.
    constexpr std::size_t holders = 2;
    cover->prepare();
    ASSERT_TRUE(runUntil(loop, [&] { return parked().size() >= holders; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const xcb_window_t window : classWindows(*client, "kavra-cover")) {
            c.attack(window);
        }
        client->sync();
        // Made good while unlocked, not at the lock: a window a compositor sees appear at the
        // lock is one it fades in.
        EXPECT_TRUE(runUntil(loop, [&] { return parked().size() >= holders; }));
        const auto before = parked();
        cover->raise({});
        ASSERT_TRUE(settled());
        ASSERT_EQ(cover->state(), CoverState::inForce);
        const auto covers = coversOnRoot(*client);
        ASSERT_FALSE(covers.empty());
        for (const xcb_window_t window : covers) {
            EXPECT_NE(std::find(before.begin(), before.end(), window), before.end())
                << "a cover mapped at the lock";
        }
        EXPECT_FALSE(screenShows(*client, magenta));
        // During the lock too, a cover made see-through is made opaque again.
        for (const xcb_window_t window : namedCovers(*client)) {
            makeSeeThrough(*client, window);
        }
        client->sync();
        EXPECT_TRUE(runUntil(loop, [&] {
            const auto named = namedCovers(*client);
            return std::none_of(named.begin(), named.end(),
                                [&](xcb_window_t w) { return hasProperty(*client, w, opacity); });
        }));
        EXPECT_EQ(cover->state(), CoverState::inForce);
        cover->lower();
    }
    client->destroy(below);
}

TEST_F(X11LockCover, APropertyNamingAnotherProgramsWindowKillsNoOne) {
    struct Case {
        const char* name;
        std::function<xcb_window_t(XTestClient&)> window;
    };
    const Case cases[] = {
        {"a managed window", [](XTestClient& v) { return v.createWindow(50, 50, 200, 100); }},
        {"a menu of a program with other windows",
         [](XTestClient& v) {
             v.createWindow(50, 50, 200, 100);
             return paintedWindow(v, magenta, true);
         }},
        {"a program's only window, override-redirect but unmapped",
         [](XTestClient& v) {
             const xcb_window_t w = paintedWindow(v, magenta, true);
             v.unmap(w);
             return w;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XTestClient victim{server_->display()};
        const xcb_window_t window = c.window(victim);
        xcb_change_property(client->get(), XCB_PROP_MODE_REPLACE, client->root(),
                            client->atom("_KAVRA_COVER"), XCB_ATOM_WINDOW, 32, 1, &window);
        client->sync();

        EXPECT_FALSE(cover->retainedCover());
        cover->raise({});
        ASSERT_TRUE(settled());
        cover->lower();
        // The victim still has its connection and its window.
        EXPECT_TRUE(mapState(victim.get(), window).has_value());
        EXPECT_EQ(xcb_connection_has_error(victim.get()), 0);
    }
}

TEST(X11LockCoverScreenChange, CoversFollowTheScreenBeforeAnythingElse) {
    ResizableXServer server;
    MainLoop loop;
    XTestClient client{server.display()};
    auto cover = makeTestCover(loop, server.display());
    cover->setSinks([](CoverState) {}, [](const CoverInput&) {});
    cover->raise({});
    ASSERT_TRUE(runUntil(loop, [&] { return cover->state() == CoverState::inForce; }));

    const auto fills = [&](int width, int height) {
        // One monitor: its cover (and the cover's window in the overlay) fill the screen.
        const auto covers = namedCovers(client);
        return !covers.empty() && covers.size() <= 2 &&
               std::all_of(covers.begin(), covers.end(), [&](xcb_window_t window) {
                   const x11::Reply<xcb_get_geometry_reply_t> geometry{xcb_get_geometry_reply(
                       client.get(), xcb_get_geometry(client.get(), window), nullptr)};
                   return geometry != nullptr && geometry->x == 0 && geometry->y == 0 &&
                          geometry->width == width && geometry->height == height &&
                          mapState(client.get(), window) == XCB_MAP_STATE_VIEWABLE;
               });
    };
    ASSERT_TRUE(fills(640, 480));
    for (const auto& size : {std::pair{800, 600}, std::pair{320, 240}}) {
        SCOPED_TRACE(size.first);
        server.resize(size.first, size.second);
        EXPECT_TRUE(runUntil(loop, [&] { return fills(size.first, size.second); }));
        EXPECT_EQ(cover->state(), CoverState::inForce);
    }
    cover->lower();
    EXPECT_TRUE(namedCovers(client).empty());
}

// Under real compositors, on a private Xvfb: once the covers are on screen no frame shows the
// window below again, and no pop-up mapped and raised in a loop during the lock ever shows above
// the covers. The covers sit in the Composite overlay window, above everything a compositor
// draws and untouched by its effects, and beneath, among the root's windows, as windows that a
// compositor saw mapped long before (where it paints over the overlay, it shows those).
//
// `seeThrough`: another client makes the holders' windows wholly transparent (the opacity
// property) before the lock, and the covers during it.
void coveredUnder(const std::string& name, bool openbox, const std::vector<std::string>& argv,
                  bool seeThrough = false) {
    {
        SCOPED_TRACE(name);
        harness::XServer server{harness::XServer::Options{openbox, 1280, 800, true}};
        XTestClient client{server.display()};
        server.startClient(argv);
        // Compositing once the compositor owns the screen's manager selection.
        const xcb_atom_t manager = client.atom("_NET_WM_CM_S0");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        bool compositing = false;
        while (!compositing && std::chrono::steady_clock::now() < deadline) {
            const x11::Reply<xcb_get_selection_owner_reply_t> owner{xcb_get_selection_owner_reply(
                client.get(), xcb_get_selection_owner(client.get(), manager), nullptr)};
            compositing = owner != nullptr && owner->owner != XCB_NONE;
            if (!compositing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ASSERT_TRUE(compositing) << "the compositor did not start";
        const xcb_window_t below = paintedWindow(client, magenta, false, 0, 0);
        const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!screenShowsNear(client, magenta) && std::chrono::steady_clock::now() < shown) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(screenShowsNear(client, magenta)) << "the window below never showed";
        MainLoop loop;
        auto cover = makeTestCover(loop, server.display());
        std::vector<CoverState> states;
        cover->setSinks([&](CoverState state) { states.push_back(state); },
                        [](const CoverInput&) {});
        // Prepared as the app prepares it when it starts: the holders' windows are mapped (off
        // the screen) well before the lock. The compositor has faded them in once a probe mapped
        // after them shows at its full colour.
        cover->prepare();
        ASSERT_TRUE(
            runUntil(loop, [&] { return classWindows(client, "kavra-cover").size() >= 2; }));
        if (seeThrough) {
            for (const xcb_window_t window : classWindows(client, "kavra-cover")) {
                makeSeeThrough(client, window);
            }
        }
        constexpr std::uint32_t green = 0x00ff00U;
        const xcb_window_t probe = paintedWindow(client, green, true, 900, 600);
        const auto faded = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!screenShows(client, green) && std::chrono::steady_clock::now() < faded) {
            (void)sd_event_run(loop.native(), 10000);
        }
        ASSERT_TRUE(screenShows(client, green)) << "the probe never showed";
        client.destroy(probe);
        // A solid cover: any colour of the window below on screen is the window itself, not a
        // blurred picture of it.
        CoverScene scene;
        scene.look.solid = true;
        cover->raise(scene);
        ASSERT_TRUE(runUntil(loop, [&] { return cover->state() == CoverState::inForce; }));
        // A compositor may still show a frame it composed before the covers were mapped; the
        // first frame without the window below is the last with it.
        const auto hidden = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (screenShowsNear(client, magenta) && std::chrono::steady_clock::now() < hidden) {
        }
        ASSERT_FALSE(screenShowsNear(client, magenta)) << "the window below stays on screen";
        // Every frame from now on, while another client maps and raises pop-ups as
        // notification daemons do.
        XTestClient other{server.display()};
        constexpr std::uint32_t cyan = 0x00ffffU;
        int showingBelow = 0;
        int showingPopUp = 0;
        for (int round = 0; round < 60; ++round) {
            if (seeThrough && round == 0) {
                for (const xcb_window_t window : namedCovers(client)) {
                    makeSeeThrough(client, window);
                }
            }
            const xcb_window_t popUp = paintedWindow(other, cyan, true, 400, 300);
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(other.get(), popUp, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            other.sync();
            for (int sample = 0; sample < 2; ++sample) {
                showingBelow += screenShowsNear(client, magenta) ? 1 : 0;
                showingPopUp += screenShowsNear(client, cyan) ? 1 : 0;
                (void)sd_event_run(loop.native(), 0);
            }
            other.destroy(popUp);
        }
        EXPECT_EQ(showingBelow, 0) << "samples showing the window below";
        EXPECT_EQ(showingPopUp, 0) << "samples showing a pop-up";
        EXPECT_EQ(cover->state(), CoverState::inForce);
        cover->lower();
        client.destroy(below);
    }
}

TEST(X11LockCoverUnderCompositors, Xfwm4) {
    coveredUnder("xfwm4 compositing", false, {"xfwm4", "--compositor=on", "--sm-client-disable"});
}

// picom's xrender backend paints into the overlay over its children, so what shows is its own
// picture of the screen, where a newly mapped cover fades in over a second (0.01 a step): the
// covers are windows mapped off the screen long before, only moved on at the lock.
TEST(X11LockCoverUnderCompositors, PicomWithFading) {
    coveredUnder("picom with fading over openbox", true,
                 {"picom", "--config", "/dev/null", "--backend", "xrender", "--fading",
                  "--fade-in-step", "0.01", "--fade-out-step", "0.01", "--fade-delta", "10"});
}

// picom draws a window by its opacity property, an override-redirect one too, and any client
// can set it on any window: the holder takes it off its windows, parked or covering.
TEST(X11LockCoverUnderCompositors, PicomWithWindowsMadeSeeThrough) {
    coveredUnder("picom with the holders' windows made see-through", true,
                 {"picom", "--config", "/dev/null", "--backend", "xrender", "--fading",
                  "--fade-in-step", "0.01", "--fade-out-step", "0.01", "--fade-delta", "10"},
                 true);
}

}  // namespace
}  // namespace torva::test
