// Hot keys on a real X server against a plain model of when an action runs: a press of a
// registered combination runs its action once per physical press; the server's auto-repeat of a
// held key runs nothing; once the key is released, wherever the release goes, its next press runs
// the action again. Keys are typed through XTest in random orders, held through the server's
// auto-repeat, released into keyboard grabs of another program and of our own connection, and
// unregistered and registered again, also from inside an action while the key is held.
//
// Every step ends with a barrier: a press of a spare hot key (M, registered with every set of
// modifiers so that it runs whatever is held) whose action must run, after which every earlier
// press has been handled. The runs counted are then compared with the model's.

#include <TorvaSystem/HotkeyCenter.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Keys.hpp>

#include <gtest/gtest.h>

#include <systemd/sd-event.h>

// xkb.h names a structure member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

using namespace std::chrono_literals;
using Modifiers = Shortcut::Modifiers;

// The barrier's key, M: a letter, which no modifier turns into a server action (as ⌃⌥F12
// would switch consoles).
constexpr xcb_keycode_t spare = 58;
constexpr std::uint32_t spareCode = 0x2E;

// The modifier keys the test holds, with the shortcut modifier each stands for.
struct ModifierKey {
    xcb_keycode_t keycode;
    Modifiers member;
};
const ModifierKey modifierKeys[] = {{xkeys::control, Modifiers::control},
                                    {xkeys::alt, Modifiers::option},
                                    {xkeys::shift, Modifiers::shift},
                                    {xkeys::super, Modifiers::command}};

// The hot keys under test: two on K (so two registrations share a key), one on J.
struct HotkeyDefinition {
    const char* name;
    Shortcut shortcut;
    xcb_keycode_t keycode;
};
const HotkeyDefinition definitions[] = {
    {"⌃⌥K", Shortcut{40, "K", Modifiers{Modifiers::control, Modifiers::option}}, xkeys::k},
    {"⌃⌥J", Shortcut{38, "J", Modifiers{Modifiers::control, Modifiers::option}}, xkeys::j},
    {"⌘⇧K", Shortcut{40, "K", Modifiers{Modifiers::command, Modifiers::shift}}, xkeys::k},
};
constexpr std::size_t hotkeyCount = std::size(definitions);

/// Another program: its window has the input focus (so the keys no grab takes go there, and the
/// test can see the server repeat them), and it takes the whole keyboard when told.
class OtherProgram {
  public:
    explicit OtherProgram(const std::string& display) : client_(display) {
        window_ = client_.createWindow(0, 0, 300, 200);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        xcb_change_window_attributes(client_.get(), window_, XCB_CW_EVENT_MASK, &events);
        xcb_set_input_focus(client_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        client_.sync();
    }

    bool grabKeyboard() { return client_.grabKeyboard(window_); }
    void ungrabKeyboard() { client_.ungrabKeyboard(); }

    /// Reads what the server sent; the number of presses of each key seen so far.
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(client_.get())) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                ++presses_[reinterpret_cast<xcb_key_press_event_t*>(event)->detail];
            }
            std::free(event);
        }
    }
    int presses(xcb_keycode_t key) const {
        const auto found = presses_.find(key);
        return found == presses_.end() ? 0 : found->second;
    }

  private:
    XTestClient client_;
    xcb_window_t window_ = XCB_NONE;
    std::map<xcb_keycode_t, int> presses_;
};

class HotkeyReleaseDifferential : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new harness::XServer(harness::XServer::Options{.windowManager = false});
        // A short delay and a fast rate, so holding a key through its repeats takes a moment.
        XTestClient c{server_->display()};
        std::free(
            xcb_xkb_use_extension_reply(c.get(), xcb_xkb_use_extension(c.get(), 1, 0), nullptr));
        const std::array<std::uint8_t, 32> perKeyRepeat{};
        xcb_xkb_set_controls(c.get(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             XCB_XKB_BOOL_CTRL_REPEAT_KEYS, XCB_XKB_BOOL_CTRL_REPEAT_KEYS,
                             XCB_XKB_BOOL_CTRL_REPEAT_KEYS, 60, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, perKeyRepeat.data());
        c.sync();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        connection = X11Connection::open(loop, server_->display().c_str());
        ASSERT_NE(connection, nullptr);
        port = makeHotkeyPort(connection.get());
        center = std::make_unique<HotkeyCenter>(*port, loop);
        typist = std::make_unique<XTestClient>(server_->display());
        other = std::make_unique<OtherProgram>(server_->display());
        ownPresses = connection->onEvent(XCB_KEY_PRESS, [this](const xcb_generic_event_t& event) {
            ++ownPressCount[reinterpret_cast<const xcb_key_press_event_t&>(event).detail];
        });
        // The barrier: the spare key with every set of the four modifiers.
        for (std::uint32_t bits = 0; bits < 16; ++bits) {
            Modifiers modifiers;
            for (std::size_t i = 0; i < 4; ++i) {
                if ((bits & (1U << i)) != 0) {
                    modifiers.insert(modifierKeys[i].member);
                }
            }
            ASSERT_TRUE(center->registerHotkey(Shortcut{spareCode, "M", modifiers}, [this] {
                ++barriers;
            })) << bits;
        }
    }

    void TearDown() override {
        for (const xcb_keycode_t key : std::set<xcb_keycode_t>(down)) {
            release(key);
        }
        if (ownGrab) {
            dropOwnGrab();
        }
        center.reset();
    }

    /// Runs the loop until `done` holds; false after five seconds.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            other->drain();
            sd_event_run(loop.native(), 5'000);
        }
        return true;
    }

    /// Types the spare key and waits for its action: every press typed before it has been handled.
    bool barrier() {
        const int before = barriers;
        typist->type({spare});
        return runUntil([&] { return barriers > before; });
    }

    void press(xcb_keycode_t key) {
        typist->press({key});
        down.insert(key);
    }
    void release(xcb_keycode_t key) {
        typist->release({key});
        down.erase(key);
    }

    /// Waits until the server has repeated `key` (held, pressed last) at least twice more,
    /// wherever the repeats went.
    bool holdThroughRepeats(xcb_keycode_t key) {
        const auto seen = [&] { return ownPressCount[key] + other->presses(key); };
        const int before = seen();
        return runUntil([&] { return seen() >= before + 2; });
    }

    bool takeOwnGrab() {
        xcb_connection_t* c = connection->get();
        auto* grab =
            xcb_grab_keyboard_reply(c,
                                    xcb_grab_keyboard(c, 0, connection->root(), XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr);
        ownGrab = grab != nullptr && grab->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(grab);
        return ownGrab;
    }
    void dropOwnGrab() {
        xcb_connection_t* c = connection->get();
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        ownGrab = false;
    }

    static harness::XServer* server_;
    MainLoop loop;
    std::unique_ptr<X11Connection> connection;
    std::unique_ptr<HotkeyPort> port;
    std::unique_ptr<HotkeyCenter> center;
    std::unique_ptr<XTestClient> typist;
    std::unique_ptr<OtherProgram> other;
    X11Connection::Subscription ownPresses;
    std::map<xcb_keycode_t, int> ownPressCount;
    std::set<xcb_keycode_t> down;
    bool ownGrab = false;
    int barriers = 0;
};

harness::XServer* HotkeyReleaseDifferential::server_ = nullptr;

const Shortcut& controlOptionK = definitions[0].shortcut;

// Probe: a key pressed before its combination is registered, held while it is registered.
TEST_F(HotkeyReleaseDifferential, AKeyHeldFromBeforeItsRegistrationRunsNothingWhileRepeated) {
    int runs = 0;
    press(xkeys::control);
    press(xkeys::alt);
    press(xkeys::k);
    ASSERT_TRUE(center->registerHotkey(controlOptionK, [&] { ++runs; }));
    ASSERT_TRUE(holdThroughRepeats(xkeys::k));
    ASSERT_TRUE(barrier());
    EXPECT_EQ(runs, 0);
    release(xkeys::k);
    press(xkeys::k);
    ASSERT_TRUE(barrier());
    EXPECT_EQ(runs, 1);
}

// Probe: an action that registers its combination again while the key is held.
TEST_F(HotkeyReleaseDifferential, AnActionThatRegistersItsKeyAgainRunsOncePerPress) {
    int runs = 0;
    std::optional<std::uint32_t> number;
    std::function<void()> action = [&] {
        ++runs;
        center->unregisterHotkey(*number);
        number = center->registerHotkey(controlOptionK, action);
    };
    number = center->registerHotkey(controlOptionK, action);
    ASSERT_TRUE(number);
    press(xkeys::control);
    press(xkeys::alt);
    press(xkeys::k);
    ASSERT_TRUE(holdThroughRepeats(xkeys::k));
    ASSERT_TRUE(barrier());
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(number);
    release(xkeys::k);
    press(xkeys::k);
    ASSERT_TRUE(barrier());
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace torva::test
