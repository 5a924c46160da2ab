// Hot keys against a real X server: presses typed through XTest with the lock keys on and off,
// combinations another client holds, and what unregistering leaves behind. Every wait has a
// barrier: a later press that must arrive after the one that must not count.

#include <TorvaCore/shortcuts/ShortcutEditor.hpp>
#include <TorvaSystem/HotkeyCenter.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Keys.hpp>

#include <gtest/gtest.h>

#include <systemd/sd-event.h>
#include <xcb/xinput.h>

#include <chrono>
#include <functional>

#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

using namespace std::chrono_literals;
using Modifiers = Shortcut::Modifiers;

// ⌃⌥K, ⌃⌥J and ⌘⇧B by their physical keys (virtual key codes 40, 38 and 11).
const Shortcut controlOptionK{40, "K", Modifiers{Modifiers::control, Modifiers::option}};
const Shortcut controlOptionJ{38, "J", Modifiers{Modifiers::control, Modifiers::option}};
const Shortcut commandShiftB{11, "B", Modifiers{Modifiers::command, Modifiers::shift}};

// Caps Lock and Num Lock (Mod2 on the default map), off and on.
constexpr std::uint16_t lockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                              XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

class X11Hotkeys : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new harness::XServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        connection = X11Connection::open(loop, server_->display().c_str());
        ASSERT_NE(connection, nullptr);
        port = makeHotkeyPort(connection.get());
        center = std::make_unique<HotkeyCenter>(*port, loop);
        client = std::make_unique<XTestClient>(server_->display());
    }

    void TearDown() override {
        center.reset();
        setLocks(false, false);
    }

    /// Runs the loop until `done` holds; false after five seconds.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            sd_event_run(loop.native(), 50'000);
        }
        return true;
    }

    /// Whether our connection has raw key releases selected on the root, once every event it
    /// has read is handled.
    bool watchingRawReleases() {
        connection->dispatchQueued();
        const auto watching = selectsRawKeyReleases(connection->get(), connection->root());
        if (!watching) {
            ADD_FAILURE() << "no answer about the selected XInput events";
        }
        return watching.value_or(false);
    }

    /// Ends our passive grab of a held hot key as a cover of ours would: grabs the whole
    /// keyboard and lets it go. While the key is down that grab holds the keyboard, and no other
    /// client may take it.
    void takeAndDropTheKeyboard() {
        xcb_connection_t* c = connection->get();
        auto* grab =
            xcb_grab_keyboard_reply(c,
                                    xcb_grab_keyboard(c, 0, connection->root(), XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr);
        ASSERT_NE(grab, nullptr);
        EXPECT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);
        std::free(grab);
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        roundTrip(c);
    }

    void setLocks(bool numLock, bool capsLock) {
        const std::uint16_t state = client->pointerState();
        if (((state & XCB_MOD_MASK_2) != 0) != numLock) {
            client->type({xkeys::numLock});
        }
        if (((state & XCB_MOD_MASK_LOCK) != 0) != capsLock) {
            client->type({xkeys::capsLock});
        }
    }

    static harness::XServer* server_;
    MainLoop loop;
    std::unique_ptr<X11Connection> connection;
    std::unique_ptr<HotkeyPort> port;
    std::unique_ptr<HotkeyCenter> center;
    std::unique_ptr<XTestClient> client;
};

harness::XServer* X11Hotkeys::server_ = nullptr;

TEST_F(X11Hotkeys, PressesRunTheActionWhateverTheLockKeys) {
    std::vector<std::uint32_t> ran;
    const auto k = center->registerHotkey(controlOptionK, [&] { ran.push_back(1); });
    const auto b = center->registerHotkey(commandShiftB, [&] { ran.push_back(2); });
    ASSERT_TRUE(k && b);
    struct Case {
        bool numLock, capsLock;
    };
    for (const Case c :
         {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "NumLock " << c.numLock << ", CapsLock " << c.capsLock);
        setLocks(c.numLock, c.capsLock);
        ran.clear();
        client->type({xkeys::control, xkeys::alt, xkeys::k});
        ASSERT_TRUE(runUntil([&] { return ran.size() == 1; }));
        client->type({xkeys::super, xkeys::shift, xkeys::b});
        ASSERT_TRUE(runUntil([&] { return ran.size() == 2; }));
        EXPECT_EQ(ran, (std::vector<std::uint32_t>{1, 2}));
    }
}

TEST_F(X11Hotkeys, ACombinationAnotherClientHoldsIsRefusedAndNothingOfOursStays) {
    // The other program holds ⌃⌥J only with Num Lock on: one of our lock-key combinations.
    const std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    ASSERT_TRUE(client->grabKey(xkeys::j, controlAlt | XCB_MOD_MASK_2));
    EXPECT_EQ(center->registerHotkey(controlOptionJ, [] {}), std::nullopt);
    client->ungrabKey(xkeys::j, controlAlt | XCB_MOD_MASK_2);
    // Every other combination is free: we released what we had got.
    for (const std::uint16_t locks : lockCombinations) {
        const auto state = static_cast<std::uint16_t>(controlAlt | locks);
        EXPECT_TRUE(client->grabKey(xkeys::j, state)) << "locks " << locks;
        client->ungrabKey(xkeys::j, state);
    }
    // The next attempt, with the combination free again, gets the next number.
    EXPECT_EQ(center->registerHotkey(controlOptionJ, [] {}), 2U);
    // Our own combination a second time is refused too.
    EXPECT_EQ(center->registerHotkey(controlOptionJ, [] {}), std::nullopt);
}

TEST_F(X11Hotkeys, UnregisteringReleasesEveryGrabAndLaterPressesRunNothing) {
    int kRuns = 0;
    int bRuns = 0;
    const auto k = center->registerHotkey(controlOptionK, [&] { ++kRuns; });
    const auto b = center->registerHotkey(commandShiftB, [&] { ++bRuns; });
    ASSERT_TRUE(k && b);
    const std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    EXPECT_FALSE(client->grabKey(xkeys::k, controlAlt));
    center->unregisterHotkey(*k);
    for (const std::uint16_t locks : lockCombinations) {
        const auto state = static_cast<std::uint16_t>(controlAlt | locks);
        EXPECT_TRUE(client->grabKey(xkeys::k, state)) << "locks " << locks;
        client->ungrabKey(xkeys::k, state);
    }
    // ⌃⌥K, then ⌘⇧B as the barrier: when B's action has run, K's press has been handled.
    client->type({xkeys::control, xkeys::alt, xkeys::k});
    client->type({xkeys::super, xkeys::shift, xkeys::b});
    ASSERT_TRUE(runUntil([&] { return bRuns > 0; }));
    EXPECT_EQ(kRuns, 0);
    EXPECT_EQ(bRuns, 1);
}

// Any client may send key events with SendEvent; the server marks them as sent. Our connection
// selects key events on the root in these tests, so that events forged to the root reach it, as
// they would when another part of the program selected them there (or were sent to a window of
// ours, whose creator gets them). A forged press of a registered combination runs nothing.
TEST_F(X11Hotkeys, AForgedPressRunsNothing) {
    int kRuns = 0;
    int bRuns = 0;
    ASSERT_TRUE(center->registerHotkey(controlOptionK, [&] { ++kRuns; }));
    ASSERT_TRUE(center->registerHotkey(commandShiftB, [&] { ++bRuns; }));
    connection->addRootEvents(XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
    int forged = 0;
    const auto sent = connection->onEvent(XCB_KEY_PRESS, [&](const xcb_generic_event_t& event) {
        forged += (event.response_type & 0x80) != 0;
    });
    roundTrip(connection->get());
    EXPECT_EQ(client->sendKeyEvent(XCB_KEY_PRESS, xkeys::k, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1),
              std::nullopt);
    // ⌘⇧B as the barrier: when its action has run, the forged press has been handled.
    client->type({xkeys::super, xkeys::shift, xkeys::b});
    ASSERT_TRUE(runUntil([&] { return bRuns == 1; }));
    EXPECT_EQ(forged, 1) << "the forged press did not reach our connection";
    EXPECT_EQ(kRuns, 0);
}

// A forged release of a held hot key does not end its press: the server's repeats of the key
// still held run nothing, and only the real release lets the next press run the action again.
TEST_F(X11Hotkeys, AForgedReleaseDoesNotEndAHeldPress) {
    int runs = 0;
    ASSERT_TRUE(center->registerHotkey(controlOptionK, [&] { ++runs; }));
    connection->addRootEvents(XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
    int forged = 0;
    int kPresses = 0;
    const auto releases = connection->onEvent(
        XCB_KEY_RELEASE,
        [&](const xcb_generic_event_t& event) { forged += (event.response_type & 0x80) != 0; });
    const auto presses = connection->onEvent(XCB_KEY_PRESS, [&](const xcb_generic_event_t& event) {
        kPresses += reinterpret_cast<const xcb_key_press_event_t&>(event).detail == xkeys::k;
    });
    roundTrip(connection->get());
    client->press({xkeys::control, xkeys::alt, xkeys::k});
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));

    EXPECT_EQ(
        client->sendKeyEvent(XCB_KEY_RELEASE, xkeys::k, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1),
        std::nullopt);
    roundTrip(connection->get());
    EXPECT_TRUE(watchingRawReleases()) << "the forged release ended the press";
    EXPECT_EQ(forged, 1) << "the forged release did not reach our connection";
    const int before = kPresses;
    ASSERT_TRUE(runUntil([&] { return kPresses >= before + 2; })) << "the server repeated nothing";
    EXPECT_EQ(runs, 1);

    client->release({xkeys::k, xkeys::alt, xkeys::control});
    client->type({xkeys::control, xkeys::alt, xkeys::k});
    EXPECT_TRUE(runUntil([&] { return runs == 2; })) << "the real release did not end the press";
}

// XInput 2's raw events are generic events, which SendEvent cannot carry (its event is 32 bytes,
// a generic event may be longer): the server refuses a forged raw release, and the press goes on.
TEST_F(X11Hotkeys, TheServerRefusesAForgedRawRelease) {
    int runs = 0;
    ASSERT_TRUE(center->registerHotkey(controlOptionK, [&] { ++runs; }));
    client->press({xkeys::control, xkeys::alt, xkeys::k});
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));
    ASSERT_TRUE(watchingRawReleases());

    const auto xinput = connection->extensionOpcode(&xcb_input_id);
    ASSERT_TRUE(xinput);
    xcb_input_raw_key_release_event_t raw{};
    raw.response_type = XCB_GE_GENERIC;
    raw.extension = *xinput;
    raw.event_type = XCB_INPUT_RAW_KEY_RELEASE;
    raw.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    raw.detail = xkeys::k;
    raw.sourceid = XCB_INPUT_DEVICE_ALL_MASTER;
    const auto error = client->sendEvent(&raw, client->root(),
                                         XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
    EXPECT_EQ(error, std::optional<std::uint8_t>{XCB_VALUE});
    roundTrip(connection->get());
    EXPECT_TRUE(watchingRawReleases()) << "the forged raw release ended the press";
    client->release({xkeys::k, xkeys::alt, xkeys::control});
}

// The app may take the whole keyboard while a hot key is still held (a cover that locks the
// screen does): the key's release then reaches the app's own window, not the root. It still
// ends the press, so the next press of the combination runs the action again.
TEST_F(X11Hotkeys, AKeyReleasedIntoTheAppsOwnKeyboardGrabEndsThePress) {
    int runs = 0;
    ASSERT_TRUE(center->registerHotkey(controlOptionK, [&] { ++runs; }));
    client->press({xkeys::control, xkeys::alt, xkeys::k});
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));

    xcb_connection_t* c = connection->get();
    const xcb_window_t cover = xcb_generate_id(c);
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, connection->root(), 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    xcb_map_window(c, cover);
    auto* grab = xcb_grab_keyboard_reply(
        c,
        xcb_grab_keyboard(c, 0, cover, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);
    std::free(grab);
    client->release({xkeys::k, xkeys::alt, xkeys::control});
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_destroy_window(c, cover);
    // A round trip: the grab is gone before the next press is typed from the other connection,
    // or that press could still go to the cover.
    roundTrip(c);

    client->type({xkeys::control, xkeys::alt, xkeys::k});
    EXPECT_TRUE(runUntil([&] { return runs == 2; })) << "the second press ran nothing";
}

// Another program takes the keyboard while a hot key is still held (after our own grab of it has
// ended, so nothing of ours holds the keyboard): the key's release goes to that program alone, and
// no window of ours hears of it. It still ends the press, so the next press runs the action again.
TEST_F(X11Hotkeys, AKeyReleasedIntoAnotherProgramsKeyboardGrabEndsThePress) {
    int runs = 0;
    ASSERT_TRUE(center->registerHotkey(controlOptionK, [&] { ++runs; }));
    client->press({xkeys::control, xkeys::alt, xkeys::k});
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));

    XTestClient other{server_->display()};
    EXPECT_FALSE(other.grabKeyboard(other.root())) << "our grab of the held key should hold it";
    takeAndDropTheKeyboard();
    ASSERT_TRUE(other.grabKeyboard(other.root()));
    client->release({xkeys::k, xkeys::alt, xkeys::control});
    other.ungrabKeyboard();

    client->type({xkeys::control, xkeys::alt, xkeys::k});
    EXPECT_TRUE(runUntil([&] { return runs == 2; })) << "the second press ran nothing";
    EXPECT_TRUE(runUntil([&] { return !watchingRawReleases(); }));
}

// Only the key released ends its press, and the released key is known by its core keycode: of
// two hot keys held, the one released into another program's grab runs again at its next press,
// while the other, still down, takes its next press for auto-repeat.
TEST_F(X11Hotkeys, OnlyTheKeyReleasedElsewhereEndsItsPress) {
    int kRuns = 0;
    int jRuns = 0;
    ASSERT_TRUE(center->registerHotkey(controlOptionK, [&] { ++kRuns; }));
    ASSERT_TRUE(center->registerHotkey(controlOptionJ, [&] { ++jRuns; }));
    int kPresses = 0;
    const auto presses = connection->onEvent(XCB_KEY_PRESS, [&](const xcb_generic_event_t& event) {
        kPresses += reinterpret_cast<const xcb_key_press_event_t&>(event).detail == xkeys::k;
    });
    // K pressed last, so that the server repeats it while it is held.
    client->press({xkeys::control, xkeys::alt, xkeys::j, xkeys::k});
    ASSERT_TRUE(runUntil([&] { return kRuns == 1 && jRuns == 1; }));

    takeAndDropTheKeyboard();
    XTestClient other{server_->display()};
    ASSERT_TRUE(other.grabKeyboard(other.root()));
    client->release({xkeys::j});
    other.ungrabKeyboard();

    // Every press of K that reached us so far is handled; those that follow were repeated by the
    // server after the other program let the keyboard go, and are presses of a key still held.
    xcb_connection_t* c = connection->get();
    roundTrip(c);
    connection->dispatchQueued();
    const int before = kPresses;
    ASSERT_TRUE(runUntil([&] { return kPresses >= before + 2; })) << "the server repeated nothing";
    EXPECT_EQ(kRuns, 1);
    client->press({xkeys::j});
    EXPECT_TRUE(runUntil([&] { return jRuns == 2; })) << "J's press after its release ran nothing";
    client->release({xkeys::j, xkeys::k, xkeys::alt, xkeys::control});
}

// Raw key releases tell of every key typed anywhere: they are watched only while a hot key is
// held.
TEST_F(X11Hotkeys, RawReleasesAreWatchedOnlyWhileAHotKeyIsHeld) {
    int runs = 0;
    ASSERT_TRUE(center->registerHotkey(controlOptionK, [&] { ++runs; }));
    EXPECT_FALSE(watchingRawReleases());
    client->type({xkeys::l});
    EXPECT_FALSE(watchingRawReleases());
    client->press({xkeys::control, xkeys::alt, xkeys::k});
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));
    EXPECT_TRUE(watchingRawReleases());
    client->release({xkeys::k, xkeys::alt, xkeys::control});
    EXPECT_TRUE(runUntil([&] { return !watchingRawReleases(); }));
    // Unregistering a held key ends the watch too.
    client->press({xkeys::control, xkeys::alt, xkeys::k});
    ASSERT_TRUE(runUntil([&] { return runs == 2; }));
    EXPECT_TRUE(watchingRawReleases());
    center.reset();
    EXPECT_FALSE(watchingRawReleases());
    client->release({xkeys::k, xkeys::alt, xkeys::control});
}

// A held key that the server repeats is reported once, raw releases watched or not.
TEST_F(X11Hotkeys, AHotKeyHeldThroughTheServersAutoRepeatRunsOnce) {
    int runs = 0;
    ASSERT_TRUE(center->registerHotkey(controlOptionK, [&] { ++runs; }));
    int kPresses = 0;
    const auto presses = connection->onEvent(XCB_KEY_PRESS, [&](const xcb_generic_event_t& event) {
        kPresses += reinterpret_cast<const xcb_key_press_event_t&>(event).detail == xkeys::k;
    });
    client->press({xkeys::control, xkeys::alt, xkeys::k});
    ASSERT_TRUE(runUntil([&] { return kPresses >= 4; })) << "the server repeated nothing";
    client->release({xkeys::k, xkeys::alt, xkeys::control});
    EXPECT_EQ(runs, 1);
    client->type({xkeys::control, xkeys::alt, xkeys::k});
    EXPECT_TRUE(runUntil([&] { return runs == 2; }));
}

TEST_F(X11Hotkeys, ReleasingTheCenterReleasesItsGrabs) {
    ASSERT_TRUE(center->registerHotkey(controlOptionK, [] {}));
    const std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    EXPECT_FALSE(client->grabKey(xkeys::k, controlAlt));
    center.reset();
    EXPECT_TRUE(client->grabKey(xkeys::k, controlAlt));
    client->ungrabKey(xkeys::k, controlAlt);
}

// Generic events of an extension (XInput 2) reach the subscribers of their own type only, and a
// raw key event names the key by its core keycode (the one XTest was given, which core events
// carry in the tests above).
TEST_F(X11Hotkeys, GenericEventsReachTheirTypesSubscribersWithCoreKeycodes) {
    const auto x = X11Connection::open(loop, server_->display().c_str());
    ASSERT_NE(x, nullptr);
    const auto xinput = x->extensionOpcode(&xcb_input_id);
    ASSERT_TRUE(xinput);
    xcb_connection_t* c = x->get();
    std::free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    std::vector<std::uint32_t> rawPresses;
    std::vector<std::uint32_t> rawReleases;
    int generic = 0;
    const auto onRawPress =
        x->onGenericEvent(*xinput, XCB_INPUT_RAW_KEY_PRESS, [&](const xcb_generic_event_t& event) {
            rawPresses.push_back(
                reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event).detail);
        });
    const auto onRawRelease = x->onGenericEvent(
        *xinput, XCB_INPUT_RAW_KEY_RELEASE, [&](const xcb_generic_event_t& event) {
            rawReleases.push_back(
                reinterpret_cast<const xcb_input_raw_key_release_event_t&>(event).detail);
        });
    const auto onAnyGeneric =
        x->onEvent(XCB_GE_GENERIC, [&](const xcb_generic_event_t&) { ++generic; });
    // A different type of the same extension, to which nothing subscribed, reaches nobody.
    const auto onOtherType = x->onGenericEvent(
        *xinput, XCB_INPUT_RAW_BUTTON_PRESS,
        [&](const xcb_generic_event_t&) { ADD_FAILURE() << "a key event as a button"; });
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    xcb_input_xi_select_events(c, x->root(), 1, &selection.head);
    roundTrip(c);
    client->type({xkeys::l});
    ASSERT_TRUE(runUntil([&] { return !rawReleases.empty(); }));
    EXPECT_EQ(rawPresses, std::vector<std::uint32_t>{xkeys::l});
    EXPECT_EQ(rawReleases, std::vector<std::uint32_t>{xkeys::l});
    EXPECT_EQ(generic, 2);
}

TEST(X11Keys, EveryVirtualKeyHasItsOwnXKeyBothWays) {
    int mapped = 0;
    for (std::uint32_t code = 0; code < 256; ++code) {
        const auto keycode = X11Keys::keycode(code);
        if (!keycode) {
            continue;
        }
        ++mapped;
        EXPECT_EQ(X11Keys::virtualKeyCode(*keycode), code) << code;
    }
    EXPECT_GE(mapped, 100);
    EXPECT_EQ(X11Keys::keycode(37), std::uint8_t{46});  // L: evdev 38
    EXPECT_EQ(X11Keys::keycode(49), std::uint8_t{65});  // Space: evdev 57
    EXPECT_EQ(X11Keys::keycode(0x3F), std::nullopt);    // Fn has no X key
}

TEST(X11Keys, HotkeyModifiersToXBits) {
    const X11Keys::ModifierMasks masks{};
    X11Keys::ModifierMasks standard = masks;
    standard.alt = XCB_MOD_MASK_1;
    standard.super = XCB_MOD_MASK_4;
    EXPECT_EQ(
        X11Keys::xModifiers(0x100 | 0x200 | 0x800 | 0x1000, standard),
        std::uint16_t{XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_CONTROL});
    EXPECT_EQ(X11Keys::xModifiers(0x100, masks), std::nullopt);  // no key is Super
    EXPECT_EQ(
        X11Keys::shortcutModifiers(XCB_MOD_MASK_4 | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2, standard),
        Modifiers::command);
}

TEST(X11KeyTranslation, KeyPressesBecomeRecorderDecisions) {
    harness::XServer server{harness::XServer::Options{.windowManager = false}};
    MainLoop loop;
    auto connection = X11Connection::open(loop, server.display().c_str());
    ASSERT_NE(connection, nullptr);
    const auto translator = X11KeyTranslator::make(*connection);
    ASSERT_NE(translator, nullptr);
    struct Case {
        const char* name;
        std::uint8_t keycode;
        std::uint16_t state;
        RecorderDecision decision;
    };
    const auto commandOption = Modifiers{Modifiers::command, Modifiers::option};
    const Case cases[] = {
        {"⌥⌘L", xkeys::l, XCB_MOD_MASK_4 | XCB_MOD_MASK_1,
         RecorderDecision::record(Shortcut{37, "L", commandOption})},
        {"⇧⌃B with Caps Lock", xkeys::b,
         XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK,
         RecorderDecision::record(
             Shortcut{11, "B", Modifiers{Modifiers::control, Modifiers::shift}})},
        {"Escape alone", 9, 0, RecorderDecision::cancel()},
        {"Escape with Num Lock on", 9, XCB_MOD_MASK_2, RecorderDecision::cancel()},
        {"⌘Escape", 9, XCB_MOD_MASK_4,
         RecorderDecision::record(Shortcut{53, "Esc", Modifiers::command})},
        {"Backspace alone", 22, 0, RecorderDecision::clear()},
        {"⌃Space", 65, XCB_MOD_MASK_CONTROL,
         RecorderDecision::record(Shortcut{49, "Space", Modifiers::control})},
        {"⌃F5", 71, XCB_MOD_MASK_CONTROL,
         RecorderDecision::record(Shortcut{96, "F5", Modifiers::control})},
        {"⌘3", 12, XCB_MOD_MASK_4, RecorderDecision::record(Shortcut{20, "3", Modifiers::command})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto press = translator->translate(c.keycode, c.state);
        ASSERT_TRUE(press);
        EXPECT_EQ(ShortcutRecording::decide(press->keyCode, press->modifiers, press->characters),
                  c.decision);
    }
    EXPECT_EQ(translator->translate(255, 0), std::nullopt);
}

}  // namespace
}  // namespace torva::test
