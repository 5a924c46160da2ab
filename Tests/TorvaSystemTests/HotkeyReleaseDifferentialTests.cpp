// Hot keys on a real X server against a plain model of when an action runs: a press of a
// registered combination runs its action once per physical press; the server's auto-repeat of a
// held key runs nothing; once the key is released, wherever the release goes, its next press runs
// the action again. Keys are typed through XTest in random orders, held through the server's
// auto-repeat, released into keyboard grabs of another program and of our own connection, and
// unregistered and registered again, also from inside an action while the key is held, and the
// modifier map set again while keys are down.
//
// Every step ends with a barrier: a press of a spare hot key (M, registered with every set of
// modifiers so that it runs whatever is held) whose action must run, after which every earlier
// press has been handled. The runs counted are then compared with the model's.

#include <TorvaSystem/HotkeyCenter.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Keys.hpp>
#include <TorvaSystem/linux/X11Xkb.hpp>

#include <gtest/gtest.h>

#include <systemd/sd-event.h>

#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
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

    /// Whether our connection has raw key releases selected, once it has handled every event the
    /// server sent before now.
    bool watchingRawReleases() {
        roundTrip(connection->get());
        connection->dispatchQueued();
        return selectsRawKeyReleases(connection->get(), connection->root()).value_or(false);
    }

    bool takeOwnGrab() {
        ownGrab = grabKeyboard(connection->get(), connection->root());
        return ownGrab;
    }
    void dropOwnGrab() {
        xcb_ungrab_keyboard(connection->get(), XCB_CURRENT_TIME);
        roundTrip(connection->get());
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

// Two registrations on one key: removing the one whose press is going on leaves the key held, and
// the server's repeats of it, matching the other once the modifiers change, run nothing.
TEST_F(HotkeyReleaseDifferential, RemovingOneOfTwoRegistrationsOfAHeldKeyKeepsItHeld) {
    int runs = 0;
    const auto first = center->registerHotkey(controlOptionK, [&] { ++runs; });
    ASSERT_TRUE(first);
    ASSERT_TRUE(center->registerHotkey(definitions[2].shortcut, [&] { ++runs; }));
    press(xkeys::control);
    press(xkeys::alt);
    press(xkeys::k);
    // No barrier here: its key would end K's repeat.
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));
    center->unregisterHotkey(*first);
    release(xkeys::control);
    release(xkeys::alt);
    press(xkeys::super);
    press(xkeys::shift);
    // K, pressed last, goes on repeating, now as ⌘⇧K.
    ASSERT_TRUE(holdThroughRepeats(xkeys::k));
    ASSERT_TRUE(barrier());
    EXPECT_EQ(runs, 1);
    release(xkeys::k);
    press(xkeys::k);
    ASSERT_TRUE(barrier());
    EXPECT_EQ(runs, 2);
}

// The random walk. The driver holds a hot key's letter only when its press reached us as a press
// of a registered combination; any other press of J or K is a tap (pressed and released at once).
// The X server hands its auto-repeat of a held key to a key grab as presses, and core key events
// do not tell a repeat from a press, so a letter held down unseen (pressed before its modifiers,
// or while another program had the keyboard) would be taken for pressed at its first repeat that
// matches a combination: a limit of the protocol, not what this test is about.
TEST_F(HotkeyReleaseDifferential, RandomKeySequencesRunWhatThePlainModelRuns) {
    constexpr std::uint64_t seed = 0x6b61767261'0504ULL;
    constexpr int stepCount = 400;
    std::mt19937_64 random{seed};
    const auto uniform = [&](int low, int high) {
        return std::uniform_int_distribution<int>{low, high}(random);
    };
    const auto chance = [&](int percent) { return uniform(1, 100) <= percent; };

    // What an action does when it runs, chosen at each registration.
    enum class OnRun { nothing, unregistersItself, registersItselfAgain };
    struct Hotkey {
        std::optional<std::uint32_t> number;
        OnRun onRun = OnRun::nothing;
        int runs = 0;             // what ran
        int expected = 0;         // what the model says must have run
        bool registered = false;  // whether the model has it registered
    };
    std::array<Hotkey, hotkeyCount> hotkeys;
    std::deque<std::string> trail;  // the last steps, for the report of a difference
    const auto note = [&](const std::string& line) {
        trail.push_back(line);
        if (trail.size() > 16) {
            trail.pop_front();
        }
    };

    // The actions are the application's: they may unregister their own hot key, or unregister it
    // and register it again, while it is held.
    std::function<void(std::size_t)> registerHotkey = [&](std::size_t i) {
        Hotkey& h = hotkeys[i];
        h.number = center->registerHotkey(definitions[i].shortcut, [&, i] {
            Hotkey& self = hotkeys[i];
            ++self.runs;
            if (self.onRun == OnRun::nothing) {
                return;
            }
            center->unregisterHotkey(*self.number);
            self.number.reset();
            if (self.onRun == OnRun::registersItselfAgain) {
                registerHotkey(i);
            }
        });
        if (!h.number) {
            ADD_FAILURE() << definitions[i].name << " refused";
        }
    };
    const auto drawOnRun = [&] {
        const int draw = uniform(1, 10);
        return draw <= 2   ? OnRun::unregistersItself
               : draw <= 5 ? OnRun::registersItselfAgain
                           : OnRun::nothing;
    };
    for (std::size_t i = 0; i < hotkeyCount; ++i) {
        hotkeys[i].onRun = drawOnRun();
        hotkeys[i].registered = true;
        registerHotkey(i);
    }

    // The model: presses of held modifiers and letters, which presses reach us, and the letters
    // whose press is still going on (hot keys held, whose release must be watched for).
    std::set<xcb_keycode_t> heldHot;
    bool otherHasKeyboard = false;
    const auto heldModifiers = [&] {
        Modifiers held;
        for (const auto& m : modifierKeys) {
            if (down.contains(m.keycode)) {
                held.insert(m.member);
            }
        }
        return held;
    };
    const auto keyRegistered = [&](xcb_keycode_t key) {
        for (std::size_t i = 0; i < hotkeyCount; ++i) {
            if (definitions[i].keycode == key && hotkeys[i].registered) {
                return true;
            }
        }
        return false;
    };
    // The hot key a press of `key` runs now, if any.
    const auto pressedHotkey = [&](xcb_keycode_t key) -> std::optional<std::size_t> {
        if (otherHasKeyboard) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < hotkeyCount; ++i) {
            if (definitions[i].keycode == key && hotkeys[i].registered &&
                definitions[i].shortcut.modifiers == heldModifiers()) {
                return i;
            }
        }
        return std::nullopt;
    };
    // A press that runs hot key `i`: what its action does to the registrations.
    const auto modelRun = [&](std::size_t i) {
        ++hotkeys[i].expected;
        heldHot.insert(definitions[i].keycode);
        if (hotkeys[i].onRun == OnRun::unregistersItself) {
            hotkeys[i].registered = false;
        }
    };
    const auto settle = [&] {
        // A letter no registration grabs any more is no press of ours.
        std::erase_if(heldHot, [&](xcb_keycode_t key) { return !keyRegistered(key); });
    };

    const xcb_keycode_t letters[] = {xkeys::j, xkeys::k, xkeys::l};
    const auto keyName = [](xcb_keycode_t key) {
        switch (key) {
            case xkeys::j:
                return std::string{"J"};
            case xkeys::k:
                return std::string{"K"};
            case xkeys::l:
                return std::string{"L"};
            case xkeys::control:
                return std::string{"Control"};
            case xkeys::alt:
                return std::string{"Alt"};
            case xkeys::shift:
                return std::string{"Shift"};
            case xkeys::super:
                return std::string{"Super"};
            default:
                return std::to_string(key);
        }
    };

    // One key action: a modifier pressed, a held key released, or a letter pressed (held, held
    // through its repeats, or tapped).
    const auto keyAction = [&] {
        std::vector<xcb_keycode_t> upModifiers;
        for (const auto& m : modifierKeys) {
            if (!down.contains(m.keycode)) {
                upModifiers.push_back(m.keycode);
            }
        }
        const int kind = uniform(1, 100);
        if (kind <= 30) {
            // Toward a registered combination's modifiers (or any set), one key at a time in a
            // random order.
            Modifiers target;
            if (chance(75)) {
                target = definitions[static_cast<std::size_t>(
                                         uniform(0, static_cast<int>(hotkeyCount) - 1))]
                             .shortcut.modifiers;
            } else {
                for (const auto& m : modifierKeys) {
                    if (chance(50)) {
                        target.insert(m.member);
                    }
                }
            }
            std::vector<ModifierKey> changes;
            for (const auto& m : modifierKeys) {
                if (target.contains(m.member) != down.contains(m.keycode)) {
                    changes.push_back(m);
                }
            }
            std::shuffle(changes.begin(), changes.end(), random);
            for (const auto& m : changes) {
                if (down.contains(m.keycode)) {
                    note("release " + keyName(m.keycode));
                    release(m.keycode);
                } else {
                    note("press " + keyName(m.keycode));
                    press(m.keycode);
                }
            }
            return;
        }
        if (kind <= 40 && !upModifiers.empty()) {
            const xcb_keycode_t key = upModifiers[static_cast<std::size_t>(
                uniform(0, static_cast<int>(upModifiers.size()) - 1))];
            note("press " + keyName(key));
            press(key);
            return;
        }
        if (kind <= 62 && !down.empty()) {
            auto it = down.begin();
            std::advance(it, uniform(0, static_cast<int>(down.size()) - 1));
            const xcb_keycode_t key = *it;
            note("release " + keyName(key));
            release(key);
            heldHot.erase(key);
            return;
        }
        std::vector<xcb_keycode_t> upLetters;
        for (const xcb_keycode_t key : letters) {
            if (!down.contains(key)) {
                upLetters.push_back(key);
            }
        }
        if (upLetters.empty()) {
            return;
        }
        // Mostly a letter whose press runs a hot key now, when there is one.
        std::vector<xcb_keycode_t> running;
        std::copy_if(upLetters.begin(), upLetters.end(), std::back_inserter(running),
                     [&](xcb_keycode_t key) { return pressedHotkey(key).has_value(); });
        const auto& from = !running.empty() && chance(70) ? running : upLetters;
        const xcb_keycode_t key =
            from[static_cast<std::size_t>(uniform(0, static_cast<int>(from.size()) - 1))];
        const auto runs = pressedHotkey(key);
        const bool mayHold = key == xkeys::l || runs.has_value();
        if (mayHold && chance(70)) {
            press(key);
            const bool throughRepeats = chance(40);
            note("hold " + keyName(key) + (throughRepeats ? " through its repeats" : ""));
            if (runs) {
                modelRun(*runs);
                settle();
            }
            if (throughRepeats && !holdThroughRepeats(key)) {
                ADD_FAILURE() << "the server did not repeat " << keyName(key);
            }
        } else {
            note("tap " + keyName(key));
            typist->type({key});
            if (runs) {
                modelRun(*runs);
                heldHot.erase(key);
                settle();
            }
        }
    };

    for (int step = 0; step < stepCount; ++step) {
        const int kind = uniform(1, 100);
        if (kind <= 60) {
            keyAction();
        } else if (kind <= 72) {
            // Another program takes the keyboard for a few key actions; our own grab of it, and
            // our grab of a held hot key, are let go first so that it can.
            if (ownGrab) {
                dropOwnGrab();
            }
            xcb_ungrab_keyboard(connection->get(), XCB_CURRENT_TIME);
            roundTrip(connection->get());
            otherHasKeyboard = other->grabKeyboard();
            note(otherHasKeyboard ? "another program takes the keyboard"
                                  : "another program fails to take the keyboard");
            for (int n = uniform(1, 3); n > 0; --n) {
                keyAction();
            }
            if (otherHasKeyboard) {
                other->ungrabKeyboard();
                otherHasKeyboard = false;
                note("another program lets the keyboard go");
            }
        } else if (kind <= 80) {
            if (ownGrab) {
                note("our connection lets the keyboard go");
                dropOwnGrab();
            } else {
                note(takeOwnGrab() ? "our connection takes the keyboard"
                                   : "our connection fails to take the keyboard");
            }
        } else if (kind <= 95) {
            const auto i = static_cast<std::size_t>(uniform(0, static_cast<int>(hotkeyCount) - 1));
            if (hotkeys[i].registered) {
                note(std::string{"unregister "} + definitions[i].name);
                center->unregisterHotkey(*hotkeys[i].number);
                hotkeys[i].number.reset();
                hotkeys[i].registered = false;
            } else {
                hotkeys[i].onRun = drawOnRun();
                hotkeys[i].registered = true;
                registerHotkey(i);
                note(std::string{"register "} + definitions[i].name + " as " +
                     (hotkeys[i].onRun == OnRun::nothing             ? "plain"
                      : hotkeys[i].onRun == OnRun::unregistersItself ? "unregistering itself"
                                                                     : "registering itself again"));
                if (down.contains(definitions[i].keycode)) {
                    heldHot.insert(definitions[i].keycode);
                }
            }
        } else if (kind <= 98) {
            note("tap Caps Lock");
            typist->type({xkeys::capsLock});
        } else {
            // The same modifier map set again: every client is told the map changed.
            xcb_connection_t* c = typist->get();
            auto* map = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
            ASSERT_NE(map, nullptr);
            auto* set = xcb_set_modifier_mapping_reply(
                c,
                xcb_set_modifier_mapping(c, map->keycodes_per_modifier,
                                         xcb_get_modifier_mapping_keycodes(map)),
                nullptr);
            note(set != nullptr && set->status == XCB_MAPPING_STATUS_SUCCESS
                     ? "the modifier map is set again"
                     : "the modifier map is not set again");
            std::free(set);
            std::free(map);
        }
        settle();

        ASSERT_TRUE(barrier()) << "step " << step << ": the barrier's action did not run";
        std::ostringstream differences;
        for (std::size_t i = 0; i < hotkeyCount; ++i) {
            if (hotkeys[i].number.has_value() != hotkeys[i].registered) {
                differences << "\n  " << definitions[i].name << " is "
                            << (hotkeys[i].number ? "" : "not ") << "registered";
            }
            if (hotkeys[i].runs != hotkeys[i].expected) {
                differences << "\n  " << definitions[i].name << " ran " << hotkeys[i].runs
                            << " times, the model says " << hotkeys[i].expected;
            }
        }
        const bool watching = watchingRawReleases();
        if (watching != !heldHot.empty()) {
            differences << "\n  raw releases " << (watching ? "watched" : "not watched") << " with "
                        << heldHot.size() << " hot keys held";
        }
        if (!differences.str().empty()) {
            std::ostringstream steps;
            for (const auto& line : trail) {
                steps << "\n  " << line;
            }
            std::ostringstream state;
            for (const xcb_keycode_t key : down) {
                state << " " << keyName(key) << (heldHot.contains(key) ? " (a hot key)" : "");
            }
            state << ";";
            for (std::size_t i = 0; i < hotkeyCount; ++i) {
                state << " " << definitions[i].name
                      << (hotkeys[i].registered ? " registered" : " unregistered");
            }
            FAIL() << "seed " << seed << ", step " << step << ":" << differences.str()
                   << "\nlast steps:" << steps.str() << "\nheld:" << state.str();
        }
    }
}

}  // namespace
}  // namespace torva::test
