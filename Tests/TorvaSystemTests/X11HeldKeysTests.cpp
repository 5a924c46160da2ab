// Which hot key a sequence of key events runs, without a server: presses, the server's repeats
// with and without detectable auto-repeat, core and raw releases, keys down at registration and
// registrations changed while a key is held. X11HotkeysTests and HotkeyReleaseDifferentialTests
// check the same against a real X server.

#include <TorvaSystem/linux/X11HeldKeys.hpp>

#include <gtest/gtest.h>

#include <xcb/xproto.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace torva::test {
namespace {

// No server is asked what these keycodes mean, so it only matters that the three differ.
constexpr std::uint8_t k = 45;
constexpr std::uint8_t j = 44;
constexpr std::uint8_t l = 46;
// With the protocol's mask values this is 4 | 8 = 12. It shares no bit with superShift (64 | 1 =
// 65) or with capsNum (2 | 16 = 18), so a state with its lock bits cleared matches one combination
// at most.
constexpr std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
constexpr std::uint16_t superShift = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;
constexpr std::uint16_t capsNum = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

/// `modifiers` with Caps Lock and Num Lock off and on, as the backend grabs them.
X11HeldKeys::Hotkey hotkey(std::uint8_t keycode, std::uint16_t modifiers, std::uint32_t number) {
    // The states start empty and are filled below, while the last value is the number a press
    // reports, not the registration that finishRegistration returns.
    X11HeldKeys::Hotkey h{keycode, modifiers, {}, number};
    // For controlAlt (12) the loop yields 12, 14, 28 and 30: one exact state for each setting of
    // the two locks.
    for (const std::uint16_t locks :
         std::initializer_list<std::uint16_t>{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, capsNum}) {
        h.states.push_back(static_cast<std::uint16_t>(modifiers | locks));
    }
    return h;
}

// One flat record serves every kind of step, and the kind decides which fields are read. The
// functions below fill it by position, so a field added or moved here has to be added or moved in
// each of them too.
struct Step {
    enum class Kind { registers, unregisters, press, release, rawRelease } kind;
    std::uint8_t keycode = 0;
    // For a registration this is the combination without lock bits; for a press it is the whole
    // state of the event, which may include them.
    std::uint16_t modifiers = 0;
    // The distance between times is not what the cases turn on. What counts is whether a press
    // carries the same time as the release before it, which marks a repeat when auto-repeat is not
    // detectable.
    std::uint32_t time = 0;
    /// registers: the number to report; unregisters: the number of the registration removed.
    std::uint32_t number = 0;
    /// registers: whether the key is down when the registration reads it.
    bool downNow = false;
    /// press: the number it runs.
    std::optional<std::uint32_t> runs;
    /// When given, whether raw releases are watched after the step.
    std::optional<bool> watching;
};

Step registers(std::uint8_t keycode, std::uint16_t modifiers, std::uint32_t number,
               bool downNow = false) {
    return {Step::Kind::registers, keycode, modifiers, 0, number, downNow, {}, {}};
}
// The step names the number given at registration; the runner looks up the registration that
// belongs to it.
Step unregisters(std::uint32_t number) {
    return {Step::Kind::unregisters, 0, 0, 0, number, false, {}, {}};
}
// The expected result has no default, so each press in the table has to say what it runs, even
// when that is nothing. The check on watching can be left out.
Step press(std::uint8_t keycode, std::uint16_t state, std::uint32_t time,
           std::optional<std::uint32_t> runs, std::optional<bool> watching = {}) {
    return {Step::Kind::press, keycode, state, time, 0, false, runs, watching};
}
// The state is left at 0 even when modifiers were held at the press, so these cases also require
// that a release is matched by its key and not by its modifiers.
Step release(std::uint8_t keycode, std::uint32_t time, std::optional<bool> watching = {}) {
    return {Step::Kind::release, keycode, 0, time, 0, false, {}, watching};
}
Step rawRelease(std::uint8_t keycode, std::uint32_t time, std::optional<bool> watching = {}) {
    return {Step::Kind::rawRelease, keycode, 0, time, 0, false, {}, watching};
}

// The two flags go to the X11HeldKeys constructor in this order. Both are bools, so swapping them
// would compile and silently test the wrong server.
struct Case {
    const char* name;
    bool detectableAutoRepeat;
    bool rawReleases;
    std::vector<Step> steps;
};

TEST(X11HeldKeys, KeyEventSequencesRunWhatTheyShould) {
    constexpr auto none = std::nullopt;
    // Steps run in order against one object. In the first case without detectable auto-repeat, the
    // press at 10 runs 1, the pairs at 50 and 80 have equal times and run nothing, and the press
    // at 200 runs 1 again because the release before it came at 120. That release is checked to
    // stop the watching at once, before it is known whether a press at the same time follows.
    const Case cases[] = {
        {"a press runs once; its repeats run nothing; the press after its release runs",
         true,
         true,
         {registers(k, controlAlt, 1), press(k, controlAlt, 10, 1, true),
          press(k, controlAlt, 40, none), press(k, controlAlt, 70, none), release(k, 80, false),
          press(k, controlAlt, 90, 1, true)}},
        {"the lock keys do not matter; other modifiers run nothing",
         true,
         true,
         {registers(k, controlAlt, 1), press(k, XCB_MOD_MASK_CONTROL, 10, none, false),
          release(k, 20), press(k, controlAlt | XCB_MOD_MASK_SHIFT, 30, none, false),
          release(k, 40), press(k, controlAlt | capsNum, 50, 1)}},
        {"with detectable auto-repeat, a release and a press at one time are two presses",
         true,
         true,
         {registers(k, controlAlt, 1), press(k, controlAlt, 10, 1), release(k, 50),
          press(k, controlAlt, 50, 1)}},
        {"without detectable auto-repeat, a release and a press at one time are a repeat",
         false,
         true,
         {registers(k, controlAlt, 1), press(k, controlAlt, 10, 1), release(k, 50),
          press(k, controlAlt, 50, none, true), release(k, 80), press(k, controlAlt, 80, none),
          release(k, 120, false), press(k, controlAlt, 200, 1)}},
        {"without detectable auto-repeat, a repeat with other modifiers is still the held key",
         false,
         true,
         {registers(k, controlAlt, 1), press(k, controlAlt, 10, 1), release(k, 50),
          press(k, XCB_MOD_MASK_CONTROL, 50, none, true), release(k, 80),
          press(k, controlAlt, 80, none), release(k, 100), press(k, controlAlt, 150, 1)}},
        {"without detectable auto-repeat, a press at the time of its release is new when another "
         "key came between",
         false,
         true,
         {registers(k, controlAlt, 1), press(k, controlAlt, 10, 1), release(k, 50),
          press(j, controlAlt, 50, none), press(k, controlAlt, 50, 1), release(k, 60),
          release(l, 60), press(k, controlAlt, 60, 1)}},
        {"a raw release ends the press",
         true,
         true,
         {registers(k, controlAlt, 1), press(k, controlAlt, 10, 1, true), rawRelease(k, 20, false),
          press(k, controlAlt, 30, 1)}},
        {"a raw and a core release of one press end it once",
         true,
         true,
         {registers(k, controlAlt, 1), press(k, controlAlt, 10, 1), rawRelease(k, 20, false),
          release(k, 20, false), press(k, controlAlt, 30, 1)}},
        {"only the key released ends its press",
         true,
         true,
         {registers(k, controlAlt, 1), registers(j, controlAlt, 2), press(k, controlAlt, 10, 1),
          press(j, controlAlt, 20, 2), rawRelease(j, 30, true), release(l, 35),
          press(k, controlAlt, 40, none), press(j, controlAlt, 50, 2)}},
        {"a key down at its registration is a press in progress",
         true,
         true,
         {registers(k, controlAlt, 1, true), press(k, controlAlt, 10, none, true),
          release(k, 20, false), press(k, controlAlt, 30, 1)}},
        {"without raw releases, a key down at its registration is not held",
         true,
         false,
         {registers(k, controlAlt, 1, true), press(k, controlAlt, 10, 1, false),
          press(k, controlAlt, 20, none), release(k, 30), press(k, controlAlt, 40, 1)}},
        {"registered again from its action while held: the repeats run nothing",
         true,
         true,
         {registers(k, controlAlt, 1), press(k, controlAlt, 10, 1), unregisters(1),
          registers(k, controlAlt, 2, true), press(k, controlAlt, 40, none, true),
          release(k, 50, false), press(k, controlAlt, 60, 2)}},
        {"removing one of two registrations of a held key keeps it held",
         true,
         true,
         {registers(k, controlAlt, 1), registers(k, superShift, 2), press(k, controlAlt, 10, 1),
          unregisters(1), press(k, superShift, 40, none, true), release(k, 50),
          press(k, superShift, 60, 2)}},
        {"removing the last registration of a held key forgets its press",
         true,
         true,
         {registers(k, controlAlt, 1), press(k, controlAlt, 10, 1, true), unregisters(1),
          press(k, controlAlt, 20, none, false), registers(k, controlAlt, 2),
          press(k, controlAlt, 30, 2)}},
        {"a press after its registration is removed runs nothing",
         true,
         true,
         {registers(k, controlAlt, 1), registers(j, controlAlt, 2), unregisters(1),
          press(k, controlAlt, 10, none, false), press(j, controlAlt, 20, 2)}},
    };
    // The object and the map are made anew for each case, so no held key or registration carries
    // over into the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X11HeldKeys held{c.detectableAutoRepeat, c.rawReleases};
        // Cases refer to registrations by the number they chose, but remove() takes the value
        // returned by finishRegistration, so the two are paired here.
        std::map<std::uint32_t, X11HeldKeys::Registration> registrations;
        int index = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "step " << index++);
            switch (step.kind) {
                case Step::Kind::registers:
                    // A registration has two halves, and whether the key is down is read between
                    // them. Beginning first means a release that happens during the reading can
                    // still be seen.
                    held.beginRegistration(step.keycode);
                    // Between the halves raw releases are watched even if no key is held, but only
                    // where the server sends them.
                    EXPECT_EQ(held.watchesRawReleases(), c.rawReleases);
                    registrations[step.number] = held.finishRegistration(
                        hotkey(step.keycode, step.modifiers, step.number), step.downNow);
                    break;
                case Step::Kind::unregisters:
                    // at() throws if a case removes a number it never registered, so a mistake in
                    // the table is not mistaken for a failed removal.
                    EXPECT_TRUE(held.remove(registrations.at(step.number)));
                    break;
                case Step::Kind::press:
                    // Both sides are optionals, so this fails on a wrong number, on an action that
                    // should not have run and on one that is missing. The event's fourth field,
                    // which marks forged events, keeps its default.
                    EXPECT_EQ(held.press({step.keycode, step.modifiers, step.time}), step.runs);
                    break;
                case Step::Kind::release:
                    held.release({step.keycode, step.modifiers, step.time});
                    break;
                case Step::Kind::rawRelease:
                    // The state is 0 here, so a raw release has only its key and time to go by.
                    held.rawRelease({step.keycode, 0, step.time});
                    break;
            }
            // This tests whether an expectation was given, not its value: an expected false is
            // checked as well. It stands after the switch so that it sees the state the step left
            // behind.
            if (step.watching) {
                EXPECT_EQ(held.watchesRawReleases(), *step.watching);
            }
        }
    }
}

TEST(X11HeldKeys, RegistrationsAreNumberedAndACombinationIsTakenOnce) {
    X11HeldKeys held{true, true};
    held.beginRegistration(k);
    const auto first = held.finishRegistration(hotkey(k, controlAlt, 7), false);
    // Registrations count from 1 and are independent of the hot key's own number, which is 7 here.
    EXPECT_EQ(first, 1U);
    EXPECT_TRUE(held.taken(k, controlAlt));
    // Keycode and modifiers must both match: the same key with other modifiers, and another key
    // with the same modifiers, are still free.
    EXPECT_FALSE(held.taken(k, superShift));
    EXPECT_FALSE(held.taken(j, controlAlt));
    // A refused registration leaves nothing, and uses up no registration.
    held.beginRegistration(j);
    // Cancelling takes the place of finishing. It also has to end the watching that the beginning
    // started, which is checked two lines below.
    held.cancelRegistration(j);
    EXPECT_FALSE(held.taken(j, controlAlt));
    EXPECT_FALSE(held.watchesRawReleases());
    EXPECT_EQ(held.press({j, controlAlt, 10}), std::nullopt);
    held.beginRegistration(j);
    // Getting 2 and not 3 shows that the cancelled attempt for the same key took no registration.
    EXPECT_EQ(held.finishRegistration(hotkey(j, controlAlt, 8), false), 2U);
    // Removed: the combination is free, its hot key handed back for its grabs to be let go; a
    // registration no longer live is nothing.
    const auto removed = held.remove(first);
    // An assertion and not an expectation, because the next lines dereference the result.
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->keycode, k);
    // One state for each setting of the locks; all four are needed to release all the grabs, not
    // just the one without locks.
    EXPECT_EQ(removed->states.size(), 4U);
    EXPECT_FALSE(held.taken(k, controlAlt));
    EXPECT_EQ(held.remove(first), std::nullopt);
    EXPECT_EQ(held.hotkeys().size(), 1U);
}

// Raw releases tell of every key typed anywhere: watched while a registration reads whether its
// key is down (until the last of two on one key finishes) and while a hot key is held, never
// without a server that sends them.
TEST(X11HeldKeys, RawReleasesAreWatchedOnlyWhileNeeded) {
    X11HeldKeys held{true, true};
    EXPECT_FALSE(held.watchesRawReleases());
    held.beginRegistration(k);
    // Two registrations of one key overlap, so what has begun must be counted per key: with a mere
    // flag, the cancel below would end the watching while the other is still reading the keyboard.
    held.beginRegistration(k);
    EXPECT_TRUE(held.watchesRawReleases());
    held.cancelRegistration(k);
    EXPECT_TRUE(held.watchesRawReleases());
    held.finishRegistration(hotkey(k, controlAlt, 1), false);
    EXPECT_FALSE(held.watchesRawReleases());
    // The registration finished with the key reported up, so no press is in progress and nothing
    // is left to watch for.
    EXPECT_FALSE(held.held(k));

    // Without raw releases the key is still tracked as held after its press, but neither the
    // registration nor the held key turns the watching on.
    X11HeldKeys without{true, false};
    without.beginRegistration(k);
    EXPECT_FALSE(without.watchesRawReleases());
    without.finishRegistration(hotkey(k, controlAlt, 1), false);
    EXPECT_EQ(without.press({k, controlAlt, 10}), 1U);
    EXPECT_TRUE(without.held(k));
    EXPECT_FALSE(without.watchesRawReleases());
}

// Long random sequences of key events made from what the keys physically do, against a plain
// model: a physical press of a registered combination runs its action unless the key is known
// held; the server's repeats of a held key never run anything; a release that reaches the
// connection (core, or raw while raw releases are watched) ends the press; removing the last
// registration of a key forgets it; forged events (another client's SendEvent) change nothing.
// Core releases are lost at random, as when they go to another program's grab.
TEST(X11HeldKeys, AgreesWithAPlainModelOnRandomSequences) {
    // A fixed seed gives the same sequence on each run with the same standard library, so a step
    // named in a failure can be reached again.
    constexpr std::uint64_t seed = 0x68656c64ULL;
    const std::uint8_t keys[] = {k, j, l};
    // The 0 is a hot key without modifiers, and also a press that matches neither of the other two
    // combinations.
    const std::uint16_t combos[] = {controlAlt, superShift, 0};
    for (const bool detectable : {true, false}) {
        for (const bool raw : {true, false}) {
            // Each pairing of the flags gets its own sequence: the offsets are 3, 2, 1 and 0.
            std::mt19937_64 random{seed + (detectable ? 2U : 0U) + (raw ? 1U : 0U)};
            // Gives 0 to n - 1, so n must be at least 1; the unregister step checks for an empty
            // map before it calls this.
            const auto pick = [&](int n) {
                return static_cast<int>(std::uniform_int_distribution<int>{0, n - 1}(random));
            };
            X11HeldKeys held{detectable, raw};
            // The model.
            struct Registered {
                std::uint8_t keycode;
                std::uint16_t modifiers;
                std::uint32_t number;
            };
            std::map<X11HeldKeys::Registration, Registered> registered;
            // The state is kept because a repeat is sent with the state of the press it repeats.
            std::map<std::uint8_t, std::uint16_t> down;  // physically, with the press's state
            // This differs from the keys physically down in both directions: a key pressed without
            // a matching hot key is down but not known, and a key whose release was lost is known
            // but no longer down.
            std::set<std::uint8_t> known;                // presses the connection knows held
            std::uint32_t time = 1000;
            std::uint32_t nextNumber = 1;
            // The lock bits are cleared before comparing: 30 & ~18 = 12 matches controlAlt. At
            // most one entry can match, because the register step skips combinations already
            // taken.
            const auto matching = [&](std::uint8_t keycode,
                                      std::uint16_t state) -> std::optional<std::uint32_t> {
                for (const auto& [registration, r] : registered) {
                    if (r.keycode == keycode && (state & ~capsNum) == r.modifiers) {
                        return r.number;
                    }
                }
                return std::nullopt;
            };
            const auto grabs = [&](std::uint8_t keycode) {
                for (const auto& [registration, r] : registered) {
                    if (r.keycode == keycode) {
                        return true;
                    }
                }
                return false;
            };
            for (int step = 0; step < 20000; ++step) {
                const std::uint8_t key = keys[pick(3)];
                // Streamed into the assertions below, where it is only evaluated on a failure, so
                // passing steps do not pay for building the text.
                const auto where = [&] {
                    return ::testing::Message()
                           << "seed " << seed << " detectable " << detectable << " raw " << raw
                           << " step " << step << " key " << int{key};
                };
                // Two of the seven values are presses, and 6 does nothing. A break inside leaves
                // only the switch, so the checks at the end of the step still run after a skipped
                // one.
                switch (pick(7)) {
                    case 0: {  // register a combination not taken
                        const std::uint16_t modifiers = combos[pick(3)];
                        const bool isDown = down.contains(key);
                        // Without raw releases a key down at its registration does not count as
                        // held, so its next repeat would run the action. The table above covers
                        // that; here it would contradict the model's rule that repeats run
                        // nothing.
                        if (held.taken(key, modifiers) || (isDown && !raw)) {
                            break;  // a key down when registered without raw releases: see above
                        }
                        held.beginRegistration(key);
                        // One attempt in four is given up. The model is left untouched, so the
                        // checks below show that cancelling neither adds a hot key nor forgets a
                        // press already held through another combination.
                        if (pick(4) == 0) {
                            held.cancelRegistration(key);
                            break;
                        }
                        const std::uint32_t number = nextNumber++;
                        const auto registration =
                            held.finishRegistration(hotkey(key, modifiers, number), isDown);
                        registered.emplace(registration, Registered{key, modifiers, number});
                        // When the key is up, the model leaves its entry alone: a press whose
                        // release was lost stays known even if another combination is registered
                        // for the key.
                        if (isDown) {
                            known.insert(key);
                        }
                        break;
                    }
                    case 1: {  // unregister one
                        if (registered.empty()) {
                            break;
                        }
                        auto it = registered.begin();
                        std::advance(it, pick(static_cast<int>(registered.size())));
                        // Copied before the erase, which invalidates the iterator.
                        const std::uint8_t keycode = it->second.keycode;
                        EXPECT_TRUE(held.remove(it->first)) << where();
                        registered.erase(it);
                        // Asked after the erase, so that only the other registrations count. A key
                        // with a second combination keeps its press.
                        if (!grabs(keycode)) {
                            known.erase(keycode);
                        }
                        break;
                    }
                    case 2:
                    case 3: {  // a physical press, or the server's repeat of a held key
                        // Time moves on before each physical event, so a real press never shares
                        // its time with an earlier real release. Only the two halves of a repeat
                        // do.
                        ++time;
                        if (const auto pressed = down.find(key); pressed != down.end()) {
                            // Without detectable auto-repeat the server sends a repeat as a
                            // release and a press at one time. The pair must cancel out, leaving
                            // the key held if it was held before; the check at the end of the step
                            // sees to that.
                            if (!detectable) {
                                held.release({key, pressed->second, time});
                            }
                            EXPECT_EQ(held.press({key, pressed->second, time}), std::nullopt)
                                << where() << ": a repeat ran an action";
                            break;
                        }
                        // Half of the presses have both locks on, which must make no difference to
                        // what runs.
                        const auto state =
                            static_cast<std::uint16_t>(combos[pick(3)] | (pick(2) ? capsNum : 0));
                        down.emplace(key, state);
                        const auto expected = matching(key, state);
                        // A known key runs nothing even though this is a real press: its last
                        // release never arrived, so the press cannot be told from a repeat. This
                        // comes up only without raw releases, since with them a known key is
                        // watched until it is let go.
                        const auto runs =
                            expected && !known.contains(key) ? expected : std::nullopt;
                        EXPECT_EQ(held.press({key, state, time}), runs) << where();
                        // The press is known whenever it matches a hot key, whether or not it ran.
                        // One that matches nothing must not make the key held.
                        if (expected) {
                            known.insert(key);
                        }
                        break;
                    }
                    case 4: {  // a physical release; its core release may go elsewhere
                        const auto pressed = down.find(key);
                        if (pressed == down.end()) {
                            break;
                        }
                        ++time;
                        // Copied first, because the erase destroys the entry it is read from.
                        const std::uint16_t state = pressed->second;
                        down.erase(pressed);
                        bool reached = false;
                        // Asked before any release is passed on, since the release may itself end
                        // the watching. A raw release is only delivered while it is watched, as on
                        // a real connection.
                        if (raw && held.watchesRawReleases()) {
                            held.rawRelease({key, 0, time});
                            reached = true;
                        }
                        // One core release in three is lost, independently of the raw one. When
                        // both arrive, the second must do no harm; when neither does, the key
                        // stays known.
                        if (pick(3) != 0) {
                            held.release({key, state, time});
                            reached = true;
                        }
                        if (reached) {
                            known.erase(key);
                        }
                        break;
                    }
                    case 5: {  // a forged press or release of any key, at any time
                        // The last value marks the event as forged. The time is either that of the
                        // latest event or the one the next physical event will get: at 1000 the
                        // forged one may say 1001, and so will the next real press. A forged event
                        // that left a trace could thus pass for half of a repeat.
                        const X11HeldKeys::KeyEvent forged{
                            key, static_cast<std::uint16_t>(combos[pick(3)]),
                            pick(2) ? time : time + 1, true};
                        switch (pick(3)) {
                            case 0:
                                EXPECT_EQ(held.press(forged), std::nullopt)
                                    << where() << ": forged";
                                break;
                            case 1:
                                held.release(forged);
                                break;
                            default:
                                // Passed on even when raw releases are not being watched, so it
                                // must be ignored then too.
                                held.rawRelease(forged);
                                break;
                        }
                        break;
                    }
                    default:
                        break;
                }
                // All three keys are compared, not only the one of this step, so that an event for
                // one key cannot quietly change another. An assertion ends the test at the first
                // difference, since the model and the object would disagree from then on.
                for (const std::uint8_t key2 : keys) {
                    ASSERT_EQ(held.held(key2), known.contains(key2))
                        << where() << " key2 " << int{key2};
                }
                // Checked in one direction only: a known key requires the watching. That it stops
                // when nothing needs it is checked in the tests above.
                if (raw && !known.empty()) {
                    ASSERT_TRUE(held.watchesRawReleases()) << where();
                }
                ASSERT_EQ(held.hotkeys().size(), registered.size()) << where();
            }
        }
    }
}

}  // namespace
}  // namespace torva::test
