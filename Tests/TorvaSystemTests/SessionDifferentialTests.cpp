// The session events, the sound player, the haptic patterns, the interface-sound decision and the
// account's name and picture, each compared with a plain model of the same rules on random
// inputs. The models are written to be obviously right, not fast: a list of what must happen,
// replayed step by step. Every test uses a fixed seed and, on a difference, prints the seed, the
// case number and the steps of the first case that differs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <TorvaSystem/AccountIdentity.hpp>
#include <TorvaSystem/Haptics.hpp>
#include <TorvaSystem/InterfaceSounds.hpp>
#include <TorvaSystem/SessionEvents.hpp>
#include <TorvaSystem/SoundPlayer.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>

#include <gtest/gtest.h>

#include <Support/FakeAccount.hpp>
#include <Support/FakeGuardServices.hpp>
#include <Support/FakeHapticPerformer.hpp>
#include <Support/FakeSessionServices.hpp>
#include <Support/FakeSoundOutput.hpp>
#include <Support/SessionWorld.hpp>
#include <Support/TempFolder.hpp>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace torva::test {
namespace {

constexpr std::uint32_t seed = 20261216;

std::size_t pick(std::mt19937& random, std::size_t count) {
    return std::uniform_int_distribution<std::size_t>{0, count - 1}(random);
}

bool chance(std::mt19937& random, double p) {
    return std::bernoulli_distribution{p}(random);
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : ", ") + item;
    }
    return "[" + out + "]";
}

// --- SessionEvents ---------------------------------------------------------------------------

enum class Kind { locked, unlocked, wake, screens };
constexpr std::array kinds{Kind::locked, Kind::unlocked, Kind::wake, Kind::screens};
const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::locked:
            return "locked";
        case Kind::unlocked:
            return "unlocked";
        case Kind::wake:
            return "wake";
        case Kind::screens:
            return "screens";
    }
    return "?";
}

// What an action does when called, besides saying so.
enum class Then { nothing, stop, destroy };

struct ActionSpec {
    int id = 0;  // 0: the default, which does nothing
    Then then = Then::nothing;
};

enum class Op {
    sessionLocked,
    sessionUnlocked,
    screenSaverActive,
    screenSaverInactive,
    lockedSignal,
    unlockedSignal,
    wake,
    screensChanged,
    setAction,
    stop,
    destroy,
};

struct Step {
    Op op;
    Kind kind = Kind::locked;  // setAction
    ActionSpec action;         // setAction
};

std::string describe(const Step& step) {
    switch (step.op) {
        case Op::sessionLocked:
            return "sessionLocked";
        case Op::sessionUnlocked:
            return "sessionUnlocked";
        case Op::screenSaverActive:
            return "screenSaverActive";
        case Op::screenSaverInactive:
            return "screenSaverInactive";
        case Op::lockedSignal:
            return "lockedSignal";
        case Op::unlockedSignal:
            return "unlockedSignal";
        case Op::wake:
            return "wake";
        case Op::screensChanged:
            return "screensChanged";
        case Op::setAction: {
            const char* then = step.action.then == Then::stop      ? "+stop"
                               : step.action.then == Then::destroy ? "+destroy"
                                                                   : "";
            return std::string{"set "} + kindName(step.kind) + "=" +
                   std::to_string(step.action.id) + then;
        }
        case Op::stop:
            return "stop";
        case Op::destroy:
            return "destroy";
    }
    return "?";
}

// The rules as written: four actions, all starting as doing nothing; the listeners hold the
// object weakly and read the action when a report arrives; after stop() or the end of the object
// nothing is called. With the system's names there is one lock state that starts unlocked: the
// login manager's lock or the screen saver's start makes it locked; only the login manager's unlock
// of a session it said was locked makes it unlocked; the screen saver's stop makes it unlocked,
// silently, when the login manager has not said locked. Only a change of it calls an action. With
// names of one's own every signal calls its action; every wake and every change of screens calls
// its action.
std::vector<std::string> sessionModel(const std::vector<Step>& steps) {
    std::map<Kind, ActionSpec> actions;
    bool listening = true;
    bool locked = false;
    bool sessionSaysLocked = false;
    std::vector<std::string> calls;
    const auto call = [&](Kind kind) {
        const ActionSpec action = actions[kind];
        if (action.id == 0) {
            return;
        }
        calls.push_back(std::string{kindName(kind)} + ":" + std::to_string(action.id));
        if (action.then != Then::nothing) {
            listening = false;
        }
    };
    for (const Step& step : steps) {
        switch (step.op) {
            case Op::sessionLocked:
            case Op::screenSaverActive:
                if (!listening) {
                    break;
                }
                if (step.op == Op::sessionLocked) {
                    sessionSaysLocked = true;
                }
                if (!locked) {
                    locked = true;
                    call(Kind::locked);
                }
                break;
            case Op::sessionUnlocked:
                if (listening && sessionSaysLocked) {
                    sessionSaysLocked = false;
                    locked = false;
                    call(Kind::unlocked);
                }
                break;
            case Op::screenSaverInactive:
                if (listening && !sessionSaysLocked) {
                    locked = false;
                }
                break;
            case Op::lockedSignal:
                if (listening) {
                    call(Kind::locked);
                }
                break;
            case Op::unlockedSignal:
                if (listening) {
                    call(Kind::unlocked);
                }
                break;
            case Op::wake:
                if (listening) {
                    call(Kind::wake);
                }
                break;
            case Op::screensChanged:
                if (listening) {
                    call(Kind::screens);
                }
                break;
            case Op::setAction:
                actions[step.kind] = step.action;
                break;
            case Op::stop:
            case Op::destroy:
                listening = false;
                break;
        }
    }
    return calls;
}

std::vector<std::string> sessionReal(bool systemNames, const std::vector<Step>& steps) {
    FakeSessionSignals signals;
    FakeScreenChanges screens;
    const SessionEvents::Names names =
        systemNames
            ? SessionEvents::Names::system
            : SessionEvents::Names{"org.example.Kavra.Locked", "org.example.Kavra.Unlocked"};
    std::shared_ptr<SessionEvents> events = SessionEvents::make(names, {signals, screens});
    std::vector<std::string> calls;
    const auto setAction = [&](Kind kind, ActionSpec spec) {
        if (!events) {
            return;
        }
        SessionEvents::Action action = [] {};
        if (spec.id != 0) {
            action = [&calls, &events, kind, spec] {
                calls.push_back(std::string{kindName(kind)} + ":" + std::to_string(spec.id));
                if (spec.then == Then::stop) {
                    events->stop();
                } else if (spec.then == Then::destroy) {
                    events.reset();
                }
            };
        }
        switch (kind) {
            case Kind::locked:
                events->onMacOSLocked = action;
                break;
            case Kind::unlocked:
                events->onMacOSUnlocked = action;
                break;
            case Kind::wake:
                events->onWake = action;
                break;
            case Kind::screens:
                events->onScreensChanged = action;
                break;
        }
    };
    for (const Step& step : steps) {
        switch (step.op) {
            case Op::sessionLocked:
                signals.send(SessionReport::sessionLocked);
                break;
            case Op::sessionUnlocked:
                signals.send(SessionReport::sessionUnlocked);
                break;
            case Op::screenSaverActive:
                signals.send(SessionReport::screenSaverActive);
                break;
            case Op::screenSaverInactive:
                signals.send(SessionReport::screenSaverInactive);
                break;
            case Op::lockedSignal:
                signals.send(SessionReport::lockedSignal);
                break;
            case Op::unlockedSignal:
                signals.send(SessionReport::unlockedSignal);
                break;
            case Op::wake:
                signals.send(SessionReport::wake);
                break;
            case Op::screensChanged:
                screens.change();
                break;
            case Op::setAction:
                setAction(step.kind, step.action);
                break;
            case Op::stop:
                if (events) {
                    events->stop();
                }
                break;
            case Op::destroy:
                events.reset();
                break;
        }
    }
    return calls;
}

TEST(SessionDifferentialTest, SessionEventsCallWhatThePlainRulesCall) {
    std::mt19937 random{seed};
    int nextId = 1;
    for (int n = 0; n < 4000; ++n) {
        const bool systemNames = chance(random, 0.6);
        // What the backend can report for these names: states from the system's sources, or
        // individual signals for names of one's own; wakes either way.
        const std::vector<Op> reports =
            systemNames ? std::vector<Op>{Op::sessionLocked, Op::sessionUnlocked,
                                          Op::screenSaverActive, Op::screenSaverInactive, Op::wake}
                        : std::vector<Op>{Op::lockedSignal, Op::unlockedSignal, Op::wake};
        std::vector<Step> steps;
        const std::size_t length = 1 + pick(random, 30);
        for (std::size_t i = 0; i < length; ++i) {
            const std::size_t roll = pick(random, 100);
            if (roll < 55) {
                steps.push_back({reports[pick(random, reports.size())], Kind::locked, {}});
            } else if (roll < 65) {
                steps.push_back({Op::screensChanged, Kind::locked, {}});
            } else if (roll < 93) {
                ActionSpec spec;
                spec.id = chance(random, 0.1) ? 0 : nextId++;
                const std::size_t then = pick(random, 20);
                spec.then = then == 0 ? Then::stop : then == 1 ? Then::destroy : Then::nothing;
                steps.push_back({Op::setAction, kinds[pick(random, kinds.size())], spec});
            } else if (roll < 97) {
                steps.push_back({Op::stop, Kind::locked, {}});
            } else {
                steps.push_back({Op::destroy, Kind::locked, {}});
            }
        }
        const auto expected = sessionModel(steps);
        const auto actual = sessionReal(systemNames, steps);
        if (actual != expected) {
            std::vector<std::string> described;
            for (const Step& step : steps) {
                described.push_back(describe(step));
            }
            FAIL() << "seed " << seed << ", case " << n
                   << (systemNames ? " (system names)" : " (names of one's own)")
                   << "\nsteps:    " << joined(described) << "\nexpected: " << joined(expected)
                   << "\nactual:   " << joined(actual);
        }
    }
}

// The same decision on one long walk, checked against what the lock state owes its owner rather
// than against a second copy of the state: an unlock comes only from the login manager's unlock
// of a session it said was locked since the last unlock, and then exactly once; after any lock
// report the owner has heard a lock; from the login manager's lock until its unlock nothing ends
// the lock (the screen saver's stop least of all); nothing else calls a lock action.
TEST(SessionDifferentialTest, OnlyTheLoginManagersUnlockEndsALockOnALongWalk) {
    std::mt19937 random{seed + 1};
    FakeSessionSignals signals;
    FakeScreenChanges screens;
    const auto events = SessionEvents::make(SessionEvents::Names::system, {signals, screens});
    std::vector<std::string> calls;
    events->onMacOSLocked = [&] { calls.emplace_back("locked"); };
    events->onMacOSUnlocked = [&] { calls.emplace_back("unlocked"); };
    events->onWake = [&] { calls.emplace_back("wake"); };
    constexpr std::array reports{SessionReport::sessionLocked, SessionReport::sessionUnlocked,
                                 SessionReport::screenSaverActive,
                                 SessionReport::screenSaverInactive, SessionReport::wake};
    constexpr std::array names{"sessionLocked", "sessionUnlocked", "screenSaverActive",
                               "screenSaverInactive", "wake"};
    bool ownerHeardLocked = false;        // the last lock action called was a lock
    bool loginManagerSaidLocked = false;  // a sessionLocked since the last unlock call
    bool saverLockEnded = false;          // a screen saver's stop since the last lock call
    std::vector<std::string> steps;
    for (int n = 0; n < 2000; ++n) {
        const std::size_t which = pick(random, reports.size());
        const SessionReport report = reports[which];
        steps.emplace_back(names[which]);
        const std::size_t before = calls.size();
        signals.send(report);
        const std::vector<std::string> made(calls.begin() + static_cast<std::ptrdiff_t>(before),
                                            calls.end());
        const auto where = [&] {
            const std::size_t from = steps.size() > 12 ? steps.size() - 12 : 0;
            return "seed " + std::to_string(seed + 1) + ", step " + std::to_string(n) +
                   ", last steps " +
                   joined(std::vector<std::string>(
                       steps.begin() + static_cast<std::ptrdiff_t>(from), steps.end())) +
                   ", calls " + joined(made);
        };
        ASSERT_LE(made.size(), 1U) << where();
        const std::string call = made.empty() ? "" : made.front();
        switch (report) {
            case SessionReport::sessionLocked:
                loginManagerSaidLocked = true;
                [[fallthrough]];
            case SessionReport::screenSaverActive:
                ASSERT_TRUE(call.empty() || call == "locked") << where();
                // A lock not heard is told; one heard is told again only after the screen saver's
                // stop ended a lock of the screen saver's alone (so that its next start is one).
                if (!ownerHeardLocked) {
                    ASSERT_EQ(call, "locked") << where();
                } else if (!saverLockEnded) {
                    ASSERT_EQ(call, "") << where();
                }
                ownerHeardLocked = true;
                saverLockEnded = false;
                break;
            case SessionReport::sessionUnlocked:
                ASSERT_EQ(call, loginManagerSaidLocked ? "unlocked" : "") << where();
                if (loginManagerSaidLocked) {
                    ownerHeardLocked = false;
                    loginManagerSaidLocked = false;
                }
                break;
            case SessionReport::screenSaverInactive:
                ASSERT_EQ(call, "") << where();
                saverLockEnded = saverLockEnded || (ownerHeardLocked && !loginManagerSaidLocked);
                break;
            case SessionReport::wake:
                ASSERT_EQ(call, "wake") << where();
                break;
            default:
                FAIL() << where();
        }
        // Nothing but the login manager's unlock ends a lock it told of.
        if (loginManagerSaidLocked) {
            ASSERT_TRUE(ownerHeardLocked) << where();
        }
    }
}

// --- SessionEvents over the real buses ------------------------------------------------------

// Raw reports from both real sources (the login manager's LockedHint of the watched session, the
// screen saver's ActiveChanged), sleeps and wakes, and look-alikes of each from another peer,
// broadcast and addressed to us. The plain rule: one lock state, starting unlocked, whose changes
// alone call the lock actions. Either source may lock it; only the login manager's LockedHint
// turning false after it said true unlocks it; the screen saver's ActiveChanged(false) unlocks it
// without a call when the login manager has not said locked. The end of a sleep is a wake; a
// look-alike calls nothing.
//
// The two buses are two connections, whose messages the loop may take in either order. So that
// the order of calls is fixed, every step that must call nothing is followed on its own bus by one
// that must call something: on the system bus the real wake, on the session bus a signal of a name
// of its own, heard by a second SessionEvents over the same connection ("barrier").
TEST(SessionDifferentialTest, SessionEventsOverTheRealBusesFollowThePlainRule) {
    SessionWorld peers;
    MainLoop loop;
    const auto services = makeSystemServices(loop);
    const SessionEvents::Ports ports{*services->sessionSignals, *services->screenChanges};
    const auto events = SessionEvents::make(SessionEvents::Names::system, ports);
    std::vector<std::string> calls;
    events->onMacOSLocked = [&] { calls.push_back("locked"); };
    events->onMacOSUnlocked = [&] { calls.push_back("unlocked"); };
    events->onWake = [&] { calls.push_back("wake"); };
    events->onScreensChanged = [&] { calls.push_back("screens"); };
    const auto witness = SessionEvents::make(
        {"org.example.KavraTest.Barrier", "org.example.KavraTest.Unused"}, ports);
    witness->onMacOSLocked = [&] { calls.push_back("barrier"); };

    // Everything is sent through these, so that each bus keeps the order of the steps.
    harness::BusConnection system{peers.world().systemAddress()};
    harness::BusConnection session{peers.world().sessionAddress()};
    std::vector<std::string> systemTargets{""};
    std::vector<std::string> sessionTargets{""};
    for (const auto& name : peers.connectionsOf(peers.world().systemBus(), getpid())) {
        systemTargets.push_back(name);
    }
    for (const auto& name : peers.connectionsOf(peers.world().sessionBus(), getpid())) {
        sessionTargets.push_back(name);
    }
    const std::string lockSession = SessionWorld::graphicalSession();

    std::mt19937 random{seed};
    bool locked = false;             // the model's state
    bool sessionSaysLocked = false;  // the login manager's LockedHint as last heard
    std::vector<std::string> expected;
    std::vector<std::string> steps;
    const auto lock = [&] {
        if (!locked) {
            locked = true;
            expected.emplace_back("locked");
        }
    };
    const auto fail = [&](const std::string& what) {
        return "seed " + std::to_string(seed) + ": " + what + "\nsteps:    " + joined(steps) +
               "\nexpected: " + joined(expected) + "\nactual:   " + joined(calls);
    };
    for (int n = 0; n < 160; ++n) {
        const std::size_t before = expected.size();
        const bool value = chance(random, 0.5);
        if (chance(random, 0.45)) {
            if (chance(random, 0.7)) {
                steps.push_back(std::string{"ActiveChanged "} + (value ? "true" : "false"));
                peers.activeChanged(value, session.get());
                if (value) {
                    lock();
                } else if (!sessionSaysLocked) {
                    locked = false;
                }
            } else {
                const std::string& target = sessionTargets[pick(random, sessionTargets.size())];
                steps.push_back(std::string{"look-alike ActiveChanged "} +
                                (value ? "true" : "false") + " to '" + target + "'");
                sendLookAlike(session.get(), screenSaverPath, screenSaverName, "ActiveChanged",
                              booleanArgument(value), target);
            }
            if (expected.size() == before) {
                steps.push_back("(barrier)");
                sendLookAlike(session.get(), "/", "org.example.KavraTest", "Barrier", [](auto) {});
                expected.emplace_back("barrier");
            }
        } else {
            const std::size_t kind = pick(random, 6);
            const std::string& target = systemTargets[pick(random, systemTargets.size())];
            if (kind == 0) {
                steps.push_back(std::string{"LockedHint "} + (value ? "true" : "false"));
                peers.setLockedHint(value, system.get());
                if (value) {
                    sessionSaysLocked = true;
                    lock();
                } else if (sessionSaysLocked) {
                    sessionSaysLocked = false;
                    locked = false;
                    expected.emplace_back("unlocked");
                }
            } else if (kind == 1) {
                steps.push_back(std::string{"PrepareForSleep "} + (value ? "true" : "false"));
                peers.prepareForSleep(value, system.get());
                if (!value) {
                    expected.emplace_back("wake");
                }
            } else if (kind == 2) {
                steps.push_back(std::string{"look-alike LockedHint "} + (value ? "true" : "false") +
                                " to '" + target + "'");
                sendLookAlike(system.get(), lockSession.c_str(), "org.freedesktop.DBus.Properties",
                              "PropertiesChanged", lockedHintChange(value), target);
            } else if (kind == 4) {
                // Told as changed without its value: read again; only a lock is heard so.
                steps.push_back(std::string{"LockedHint invalidated "} +
                                (value ? "true" : "false"));
                peers.invalidateLockedHint(value);
                if (value) {
                    sessionSaysLocked = true;
                    lock();
                }
            } else if (kind == 5) {
                // The user's other session is not the one watched.
                steps.push_back(std::string{"other session's LockedHint "} +
                                (value ? "true" : "false"));
                peers.setLockedHint(value, system.get(), SessionWorld::textSession());
            } else {
                steps.push_back("look-alike PrepareForSleep false to '" + target + "'");
                sendLookAlike(system.get(), login1Path, "org.freedesktop.login1.Manager",
                              "PrepareForSleep", booleanArgument(false), target);
            }
            if (expected.size() == before) {
                steps.push_back("(wake)");
                peers.prepareForSleep(false, system.get());
                expected.emplace_back("wake");
            }
        }
        if (!runUntil(loop, [&] { return calls.size() >= expected.size(); })) {
            FAIL() << fail("a call did not come");
        }
        if (calls != expected) {
            FAIL() << fail("the calls differ");
        }
    }
}

// --- SoundPlayer -----------------------------------------------------------------------------

constexpr std::array sounds{LockSound::lock, LockSound::unlock, LockSound::failure};

const char* soundName(LockSound sound) {
    return sound == LockSound::lock ? "lock" : sound == LockSound::unlock ? "unlock" : "failure";
}

struct SoundStep {
    LockSound sound;
    bool outputRefuses;  // the output cannot make an object of the bytes this time
};

struct SoundOutcome {
    std::vector<std::string> journal;  // the output's: make, refused, stop, play
    std::vector<std::string> builds;   // the sounds built, in order
    std::vector<bool> holds;           // after the last step, per sound
    bool operator==(const SoundOutcome&) const = default;
};

// The rules as written: a play takes the sound's object when there is one; otherwise it builds the
// bytes and asks the output for an object, keeping it only when one came out; then, when there is
// an object, it is stopped and played. Objects are numbered in the order they are made.
SoundOutcome soundModel(const std::vector<SoundStep>& steps) {
    SoundOutcome out;
    std::map<LockSound, int> objects;
    int made = 0;
    for (const SoundStep& step : steps) {
        if (!objects.contains(step.sound)) {
            out.builds.push_back(soundName(step.sound));
            if (step.outputRefuses) {
                out.journal.push_back("refused");
                continue;
            }
            objects[step.sound] = ++made;
            out.journal.push_back("make " + std::to_string(made));
        }
        const std::string id = std::to_string(objects[step.sound]);
        out.journal.push_back("stop " + id);
        out.journal.push_back("play " + id);
    }
    for (const LockSound sound : sounds) {
        out.holds.push_back(objects.contains(sound));
    }
    return out;
}

TEST(SessionDifferentialTest, SoundPlayerBuildsAndPlaysAsThePlainRulesSay) {
    std::mt19937 random{seed};
    std::map<LockSound, std::string> wavs;
    for (const LockSound sound : sounds) {
        wavs[sound] = SoundPlayer::synthesize(sound);
    }
    for (int n = 0; n < 4000; ++n) {
        std::vector<SoundStep> steps;
        const std::size_t length = 1 + pick(random, 25);
        for (std::size_t i = 0; i < length; ++i) {
            steps.push_back({sounds[pick(random, sounds.size())], chance(random, 0.25)});
        }
        FakeSoundOutput output;
        SoundOutcome actual;
        SoundPlayer player{output, [&](LockSound sound) {
                               actual.builds.push_back(soundName(sound));
                               return wavs.at(sound);
                           }};
        bool wrongBytes = false;
        for (const SoundStep& step : steps) {
            output.refuseNextMakes(step.outputRefuses ? 1 : 0);
            const std::size_t before = output.sounds.size();
            player.play(step.sound);
            if (output.sounds.size() > before && output.sounds.back()->wav != wavs.at(step.sound)) {
                wrongBytes = true;
            }
        }
        actual.journal = output.journal;
        for (const LockSound sound : sounds) {
            actual.holds.push_back(player.holds(sound));
        }
        const SoundOutcome expected = soundModel(steps);
        if (actual != expected || wrongBytes) {
            std::vector<std::string> described;
            for (const SoundStep& step : steps) {
                described.push_back(std::string{soundName(step.sound)} +
                                    (step.outputRefuses ? "(refused)" : ""));
            }
            FAIL() << "seed " << seed << ", case " << n
                   << "\nplays:            " << joined(described)
                   << "\nexpected journal: " << joined(expected.journal)
                   << "\nactual journal:   " << joined(actual.journal)
                   << "\nexpected builds:  " << joined(expected.builds)
                   << "\nactual builds:    " << joined(actual.builds)
                   << (wrongBytes ? "\nan object was made of another sound's bytes" : "");
        }
    }
}

// --- Haptics ---------------------------------------------------------------------------------

TEST(SessionDifferentialTest, HapticsPerformThePatternOfTheTableNow) {
    // The table: failure is the generic pattern 0, success the level-change pattern 2; both at
    // performance time 1, now.
    const std::map<Haptic, FakeHapticPerformer::Performed> table{{Haptic::failure, {0, 1}},
                                                                 {Haptic::success, {2, 1}}};
    std::mt19937 random{seed};
    FakeHapticPerformer performer;
    std::vector<FakeHapticPerformer::Performed> expected;
    for (int n = 0; n < 2000; ++n) {
        const Haptic haptic = chance(random, 0.5) ? Haptic::failure : Haptic::success;
        Haptics::perform(performer, haptic);
        expected.push_back(table.at(haptic));
    }
    ASSERT_EQ(performer.performed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(performer.performed[i], expected[i]) << "seed " << seed << ", call " << i;
    }
}

// --- InterfaceSounds -------------------------------------------------------------------------

PropertyValue randomValue(std::mt19937& random, int depth = 0) {
    switch (pick(random, depth > 1 ? 8 : 10)) {
        case 0:
            return chance(random, 0.5);
        case 1:
            return static_cast<std::int64_t>(pick(random, 3)) - 1;  // -1, 0 or 1
        case 2:
            return static_cast<std::int64_t>(std::uniform_int_distribution<std::int64_t>{}(random));
        case 3: {
            const std::array<double, 7> reals{0.0, -0.0, 1.0, 0.5, -2.0, 1e-300, 1e300};
            return reals[pick(random, reals.size())];
        }
        case 4:
            return std::uniform_real_distribution<double>{-3, 3}(random);
        case 5: {
            const std::array<const char*, 6> texts{"0", "1", "", "false", "NO", "0.0"};
            return std::string{texts[pick(random, texts.size())]};
        }
        case 6:
            return PropertyValue::Data{0};
        case 7:
            return Date{};
        case 8:
            return PropertyValue::Array{randomValue(random, depth + 1)};
        default:
            return PropertyValue::Dictionary{{"inner", randomValue(random, depth + 1)}};
    }
}

std::string describe(const PropertyValue& value) {
    std::ostringstream out;
    out << value;
    if (const auto* real = std::get_if<double>(&value.storage())) {
        out << " (real " << *real << ")";
    }
    return out.str();
}

// The rule as written: no dictionary, an empty one or one without the key is on; a value that is
// an integer, stored as a number or a Boolean, is on unless it is 0; anything else (text, a
// fractional number, data, a date, a collection) is on.
bool interfaceSoundsModel(const std::optional<PropertyValue::Dictionary>& domain) {
    if (!domain || domain->empty()) {
        return true;
    }
    const auto found = domain->find(std::string{InterfaceSounds::enabledKey});
    if (found == domain->end()) {
        return true;
    }
    const PropertyValue& value = found->second;
    if (const auto* flag = std::get_if<bool>(&value.storage())) {
        return *flag;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value.storage())) {
        return *integer != 0;
    }
    if (const auto* real = std::get_if<double>(&value.storage())) {
        // A stored number with no fractional part is an integer: only its zero is off.
        return *real != 0.0;
    }
    return true;
}

TEST(SessionDifferentialTest, InterfaceSoundsDecideAsThePlainRuleSays) {
    std::mt19937 random{seed};
    const std::array<std::string, 4> otherKeys{"AppleLocale", "com.apple.sound.beep.volume",
                                               "com.apple.sound.uiaudio", ""};
    for (int n = 0; n < 4000; ++n) {
        std::optional<PropertyValue::Dictionary> domain;
        if (!chance(random, 0.05)) {
            domain.emplace();
            const std::size_t others = pick(random, 3);
            for (std::size_t i = 0; i < others; ++i) {
                (*domain)[otherKeys[pick(random, otherKeys.size())]] = randomValue(random);
            }
            if (chance(random, 0.8)) {
                (*domain)[std::string{InterfaceSounds::enabledKey}] = randomValue(random);
            }
        }
        const bool expected = interfaceSoundsModel(domain);
        const bool actual = InterfaceSounds::enabled(domain ? &*domain : nullptr);
        if (actual != expected) {
            std::string shown = "none";
            if (domain) {
                shown.clear();
                for (const auto& [key, value] : *domain) {
                    shown += "\n  " + key + " = " + describe(value);
                }
            }
            FAIL() << "seed " << seed << ", case " << n << ": expected " << expected << ", got "
                   << actual << " for the domain " << shown;
        }
    }
}

// --- AccountIdentity: the full name ----------------------------------------------------------

std::string randomGecos(std::mt19937& random) {
    // Pieces a comment field is made of: words, blanks, commas, non-ASCII text, bytes that are
    // not UTF-8.
    const std::array<std::string, 12> pieces{"Ada", "Lovelace", " ",    "  ",   "\t",      ",",
                                             ",,",  "Zoë",      "\xff", "\xc3", "Room 12", "-"};
    std::string gecos;
    const std::size_t count = pick(random, 7);
    for (std::size_t i = 0; i < count; ++i) {
        gecos += pieces[pick(random, pieces.size())];
    }
    return gecos;
}

// The rule as written: the text of the comment field before its first comma, without the white
// space around it; the login name when that is empty or the account cannot be read; the numeric
// user id when there is no login name either.
std::string fullNameModel(const std::optional<AccountRecord>& record) {
    const std::string uid = std::to_string(::getuid());
    if (!record) {
        return uid;
    }
    std::string name;
    for (const char c : record->gecos) {
        if (c == ',') {
            break;
        }
        name += c;
    }
    const std::string blanks = " \t\n\r\v\f";
    const auto first = name.find_first_not_of(blanks);
    name = first == std::string::npos
               ? std::string{}
               : name.substr(first, name.find_last_not_of(blanks) - first + 1);
    if (!name.empty()) {
        return name;
    }
    return record->loginName.empty() ? uid : record->loginName;
}

TEST(SessionDifferentialTest, FullNameIsWhatThePlainRuleSays) {
    std::mt19937 random{seed};
    for (int n = 0; n < 4000; ++n) {
        FakeAccount account;
        if (!chance(random, 0.1)) {
            account.record =
                AccountRecord{chance(random, 0.9) ? "ada" : "", randomGecos(random), "/home/ada"};
        }
        const std::string expected = fullNameModel(account.record);
        const std::string actual = AccountIdentity::fullName(account);
        if (actual != expected) {
            FAIL() << "seed " << seed << ", case " << n << ": GECOS "
                   << ::testing::PrintToString(account.record ? account.record->gecos : "(none)")
                   << ", expected " << ::testing::PrintToString(expected) << ", got "
                   << ::testing::PrintToString(actual);
        }
    }
}

// --- AccountIdentity: the picture ------------------------------------------------------------

// What may stand where a picture is looked for.
enum class Candidate { absent, png, jpeg, text, empty, overCap, atCap, fifo, folder, linkToPng };
constexpr std::array candidates{
    Candidate::absent,  Candidate::png,   Candidate::jpeg, Candidate::text,   Candidate::empty,
    Candidate::overCap, Candidate::atCap, Candidate::fifo, Candidate::folder, Candidate::linkToPng};
const char* candidateName(Candidate candidate) {
    constexpr std::array names{"absent",  "png",   "jpeg", "text",   "empty",
                               "overCap", "atCap", "fifo", "folder", "linkToPng"};
    return names[static_cast<std::size_t>(candidate)];
}

// A picture counts when it is a regular file (a link to one counts as one), not above the size
// cap, whose first bytes are an image's.
bool counts(Candidate candidate) {
    return candidate == Candidate::png || candidate == Candidate::jpeg ||
           candidate == Candidate::atCap || candidate == Candidate::linkToPng;
}

// Places every kind of candidate once: as a file of its own (for the account service's answer),
// as "ada" in an icons folder of its own, and as ".face" in a home of its own.
class PictureWorld {
  public:
    PictureWorld() {
        for (const Candidate candidate : candidates) {
            const std::string name = candidateName(candidate);
            place(candidate, root_ / "service" / name);
            place(candidate, iconsFolder(candidate) / "ada");
            place(candidate, home(candidate) / ".face");
        }
    }

    std::filesystem::path serviceFile(Candidate c) const {
        return root_ / "service" / candidateName(c);
    }
    std::filesystem::path iconsFolder(Candidate c) const {
        return root_ / "icons" / candidateName(c);
    }
    std::filesystem::path home(Candidate c) const { return root_ / "home" / candidateName(c); }

  private:
    static void write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream{path, std::ios::binary} << bytes;
    }

    // A file of `size` bytes that starts as a PNG does; the rest is a hole.
    static void sized(const std::filesystem::path& path, std::uintmax_t size) {
        write(path, "\x89PNG\r\n\x1a\n");
        std::filesystem::resize_file(path, size);
    }

    void place(Candidate candidate, const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        switch (candidate) {
            case Candidate::absent:
                break;
            case Candidate::png:
                write(path, std::string{"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16});
                break;
            case Candidate::jpeg:
                write(path, std::string{"\xff\xd8\xff\xe0\0\x10JFIF\0", 11});
                break;
            case Candidate::text:
                write(path, "not a picture\n");
                break;
            case Candidate::empty:
                write(path, "");
                break;
            case Candidate::overCap:
                sized(path, AccountIdentity::maxPictureSize + 1);
                break;
            case Candidate::atCap:
                sized(path, AccountIdentity::maxPictureSize);
                break;
            case Candidate::fifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                break;
            case Candidate::folder:
                std::filesystem::create_directory(path);
                break;
            case Candidate::linkToPng:
                std::filesystem::create_symlink(serviceFile(Candidate::png), path);
                break;
        }
    }

    TempFolder temp_;
    std::filesystem::path root_ = temp_.path();
};

struct PictureCase {
    bool haveRecord;
    bool haveLogin;
    bool homeAbsolute;
    std::optional<Candidate> service;  // none: the service has no picture for the user
    Candidate icons;
    Candidate face;

    std::string describe() const {
        return std::string{"record "} + (haveRecord ? "yes" : "no") + ", login " +
               (haveLogin ? "ada" : "empty") + ", home " +
               (homeAbsolute ? "absolute" : "relative") + ", service " +
               (service ? candidateName(*service) : "none") + ", icons " + candidateName(icons) +
               ", .face " + candidateName(face);
    }
};

// The rule as written: the places in order (the account service's file for the login name, the
// login name's file in the icons folder, ".face" in the home folder) and the first that holds a
// picture is the one; the first two need a login name, the last a home folder.
std::optional<std::filesystem::path> pictureModel(const PictureWorld& world, const PictureCase& c) {
    std::vector<std::pair<Candidate, std::filesystem::path>> places;
    const bool login = c.haveRecord && c.haveLogin;
    if (login && c.service) {
        places.emplace_back(*c.service, world.serviceFile(*c.service));
    }
    if (login) {
        places.emplace_back(c.icons, world.iconsFolder(c.icons) / "ada");
    }
    if (c.haveRecord && c.homeAbsolute) {
        places.emplace_back(c.face, world.home(c.face) / ".face");
    }
    for (const auto& [candidate, path] : places) {
        if (counts(candidate)) {
            return path;
        }
    }
    return std::nullopt;
}

TEST(SessionDifferentialTest, PictureIsTheFirstPlaceThePlainRuleAccepts) {
    const PictureWorld world;
    std::mt19937 random{seed};
    for (int n = 0; n < 3000; ++n) {
        // The picture at the size cap is read whole: offered less often, to keep the test short.
        const auto candidate = [&] {
            Candidate c = candidates[pick(random, candidates.size())];
            return c == Candidate::atCap && !chance(random, 0.05) ? Candidate::png : c;
        };
        PictureCase c{!chance(random, 0.1), !chance(random, 0.1), !chance(random, 0.1),
                      std::nullopt,         candidate(),          candidate()};
        if (chance(random, 0.7)) {
            c.service = candidate();
        }
        FakeAccount account;
        if (c.haveRecord) {
            account.record = AccountRecord{
                c.haveLogin ? "ada" : "", "Ada",
                c.homeAbsolute ? world.home(c.face) : std::filesystem::path{"home/ada"}};
        }
        if (c.service) {
            account.serviceIcons["ada"] = world.serviceFile(*c.service);
        }
        const auto expected = pictureModel(world, c);
        const auto actual = AccountIdentity::picture(account, world.iconsFolder(c.icons));
        const std::optional<std::filesystem::path> actualSource =
            actual ? std::optional{actual->source} : std::nullopt;
        if (actualSource != expected) {
            FAIL() << "seed " << seed << ", case " << n << ": " << c.describe() << "\nexpected "
                   << (expected ? expected->string() : "none") << "\ngot      "
                   << (actualSource ? actualSource->string() : "none");
        }
        if (actual) {
            std::ifstream in{actual->source, std::ios::binary};
            std::ostringstream bytes;
            bytes << in.rdbuf();
            ASSERT_TRUE(actual->bytes == bytes.str()) << "seed " << seed << ", case " << n;
        }
    }
}

}  // namespace
}  // namespace torva::test
