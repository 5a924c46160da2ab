/*
 * Drives LockMachine with events at made-up times in seconds and checks the effects it returns and
 * the phase it ends in. The machine gets the time as an argument of each call, so no test waits or
 * needs a clock. Scripted scenarios share one runner that feeds a single machine step by step, a
 * table tries each event in each phase, and random walks hold nextDeadline against what a tick
 * really does. Whole machines are copied and compared, which also catches a change that the phase
 * does not show, such as the record of a system lock.
 */
#include <TorvaCore/lock/LockMachine.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

namespace torva {
namespace {

using E = LockEvent;
using X = LockEffect;
using P = LockPhase;
using Effects = std::vector<LockEffect>;

// `effects` and `phase` are what is expected after the event. The next step starts from the state
// this one leaves, so inserting or removing a step can change what the later ones should expect.
struct Step {
    LockEvent event;
    double now;
    Effects effects;
    LockPhase phase;
};

// `handOffAfter` counts seconds from the start of the lock, and nullopt means no timed hand-off.
// The steps start from an idle machine, so a scenario opens its lock itself.
struct Scenario {
    std::string name;
    Backoff backoff;
    std::optional<double> handOffAfter;
    bool unlocksWithMacOS = true;
    std::vector<Step> steps;
};

// Runs the steps in order; an event that returns nothing must also leave the machine exactly as
// it was (except `macOSLocked`, which only records the system's lock).
void run(const Scenario& scenario) {
    SCOPED_TRACE(scenario.name);
    LockMachine machine{scenario.backoff};
    machine.setHandOffAfter(scenario.handOffAfter);
    machine.setUnlocksWithMacOS(scenario.unlocksWithMacOS);
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        SCOPED_TRACE(testing::Message()
                     << "step " << i << ": " << step.event << " at " << step.now);
        // The copy must be taken before `handle`, as it is the only evidence of what the event
        // changed.
        const LockMachine before = machine;
        EXPECT_EQ(machine.handle(step.event, step.now), step.effects);
        EXPECT_EQ(machine.phase(), step.phase);
        // macOSLocked returns no effects even when it sets the record of the system's lock, so
        // comparing the machines would fail for it.
        if (step.effects.empty() && step.event != E::macOSLocked) {
            EXPECT_EQ(machine, before) << "an event that does not apply changed the machine";
        }
    }
}

// --- Every cell of the transition table ---------------------------------------------------------

enum Column { idle, locked, verifying, coolingDown, passwordsPaused, handedOff, columns };

// A machine in the phase of `column`, with a back-off of 30 s after every failure, built by
// events at times 0 to 2; the events under test come at time 10.
LockMachine machineIn(Column column) {
    // The free count is 0 and there is one delay, so the first rejection already starts a cooldown
    // of 30 s.
    LockMachine machine{Backoff{0, {30}}};
    // The first event comes at 0 and each later one a second after it. A rejection as third event
    // therefore comes at 2, and its cooldown ends at 2 + 30 = 32.
    const auto send = [&](std::initializer_list<E> events) {
        double now = 0;
        for (const E event : events) {
            machine.handle(event, now++);
        }
    };
    switch (column) {
        case idle:
            break;
        case locked:
            send({E::lockRequested});
            break;
        case verifying:
            send({E::lockRequested, E::passwordSubmitted});
            break;
        case coolingDown:  // coolingDown(failures: 1, until: 32)
            send({E::lockRequested, E::passwordSubmitted, E::passwordRejected});
            break;
        case passwordsPaused:
            send({E::lockRequested, E::accountNearLimit});
            break;
        case handedOff:  // handedOff(failures: 0, since: 1, confirmed: false)
            send({E::lockRequested, E::handOff});
            break;
        // The count of the columns, not a phase. The case is here so that the switch names each
        // enumerator.
        case columns:
            break;
    }
    return machine;
}

// An Outcome with empty effects is not the same as `none`: it expects no effects and this phase
// but lets the rest of the machine change, which the macOSLocked row needs.
struct Outcome {
    Effects effects;
    LockPhase phase;
};
const std::optional<Outcome> none;  // "—": nothing, no change

TEST(LockMachine, EveryEventInEveryPhaseFollowsTheTable) {
    const auto paused0 = Outcome{{X::showPasswordsPaused()}, P::passwordsPaused(0)};
    const auto uncover = Outcome{{X::uncover()}, P::idle()};
    // `f` is the failure count the phase brings along, which a hand-off keeps: 1 from coolingDown,
    // 0 from the other phases. The 10 is the time of the event under test, and `false` says that
    // the system has not confirmed its lock yet.
    const auto handOffNow = [](std::int64_t f) {
        return Outcome{{X::engageMacOSLock()}, P::handedOff(f, 10, false)};
    };
    // The cells stand in the order of Column, and the enumerator is the index, so a new phase
    // needs its place in both.
    struct Row {
        LockEvent event;
        std::array<std::optional<Outcome>, columns> cells;
    };
    // The numbers follow from machineIn and the event time of 10. A rejection in verifying cools
    // down until 10 + 30 = 40. The cooldown already running ends at 32, so a tick at 10 does
    // nothing there, while the hand-off since 1 has waited 9 s, past its limit of 2 s, and falls
    // back.
    const std::vector<Row> table{
        {E::lockRequested, {Outcome{{X::cover()}, P::locked(0)}, none, none, none, none, none}},
        {E::passwordSubmitted,
         {none, Outcome{{X::verifyPassword()}, P::verifying(0)}, none, none, none, none}},
        {E::passwordAccepted, {none, none, uncover, none, none, none}},
        {E::passwordRejected,
         {none, none, Outcome{{X::showWrongPassword(), X::showCooldown(40)}, P::coolingDown(1, 40)},
          none, none, none}},
        {E::passwordUnavailable,
         {none, none, Outcome{{X::showUnavailable()}, P::locked(0)}, none, none, none}},
        {E::biometricAccepted, {none, uncover, uncover, uncover, uncover, uncover}},
        {E::clockTick,
         {none, none, none, none /* until 32 is still ahead */, none,
          Outcome{{X::showReady()}, P::locked(0)} /* unconfirmed for 9 s */}},
        {E::handOff, {none, handOffNow(0), handOffNow(0), handOffNow(1), handOffNow(0), none}},
        {E::macOSLocked,
         {none, Outcome{{}, P::locked(0)}, Outcome{{}, P::verifying(0)},
          Outcome{{}, P::coolingDown(1, 32)}, Outcome{{}, P::passwordsPaused(0)},
          Outcome{{}, P::handedOff(0, 1, true)}}},
        // Without an earlier macOSLocked in this lock an unlock of the system means nothing.
        {E::macOSUnlocked, {none, none, none, none, none, none}},
        {E::accountNearLimit, {none, paused0, paused0, none, none, none}},
    };
    for (const Row& row : table) {
        for (int column = 0; column < columns; ++column) {
            // Each cell gets a fresh machine, so an event never sees what an earlier row did to
            // the phase.
            LockMachine machine = machineIn(static_cast<Column>(column));
            const LockMachine before = machine;
            SCOPED_TRACE(testing::Message() << row.event << " in " << before.phase());
            const Effects effects = machine.handle(row.event, 10);
            if (const auto& expected = row.cells[static_cast<std::size_t>(column)]) {
                EXPECT_EQ(effects, expected->effects);
                EXPECT_EQ(machine.phase(), expected->phase);
            } else {
                // `none` asks for both: no effects and a machine equal in all that == compares,
                // not just in its phase.
                EXPECT_TRUE(effects.empty());
                EXPECT_EQ(machine, before);
            }
        }
    }
}

// --- Password back-off --------------------------------------------------------------------------

TEST(LockMachine, RejectionsFollowTheBackoff) {
    // The rejection at 7 sets the end to 7 + 30 = 37. Until then a further submission or a stray
    // rejection is ignored and the count stays 1. The end itself counts as over: 36.999 still
    // blocks, 37 is ready. Going back to locked keeps the failure, and the accepted password at 40
    // ends the lock.
    run({"one free attempt, then 30 s: cooldown, blocked entry, ready exactly at until",
         Backoff{1, {30}},
         std::nullopt,
         true,
         {
             {E::lockRequested, 0, {X::cover()}, P::locked(0)},
             {E::passwordSubmitted, 5, {X::verifyPassword()}, P::verifying(0)},
             {E::passwordSubmitted, 6, {}, P::verifying(0)},
             {E::passwordRejected,
              7,
              {X::showWrongPassword(), X::showCooldown(37)},
              P::coolingDown(1, 37)},
             {E::passwordSubmitted, 8, {}, P::coolingDown(1, 37)},
             {E::passwordRejected, 9, {}, P::coolingDown(1, 37)},
             {E::accountNearLimit, 10, {}, P::coolingDown(1, 37)},
             {E::clockTick, 36.999, {}, P::coolingDown(1, 37)},
             {E::clockTick, 37, {X::showReady()}, P::locked(1)},
             {E::clockTick, 38, {}, P::locked(1)},
             {E::passwordSubmitted, 39, {X::verifyPassword()}, P::verifying(1)},
             {E::passwordAccepted, 40, {X::uncover()}, P::idle()},
             {E::passwordAccepted, 41, {}, P::idle()},
         }});
    // With a free count of 3 the first two rejections only count, and the third starts the delay:
    // 8 + 60 = 68. A check that could not be made is not a failure, so passwordUnavailable at 4
    // leaves the count at 1.
    run({"free attempts without cooldown return to locked and count",
         Backoff{3, {60}},
         std::nullopt,
         true,
         {
             {E::lockRequested, 0, {X::cover()}, P::locked(0)},
             {E::passwordSubmitted, 1, {X::verifyPassword()}, P::verifying(0)},
             {E::passwordRejected, 2, {X::showWrongPassword()}, P::locked(1)},
             {E::passwordSubmitted, 3, {X::verifyPassword()}, P::verifying(1)},
             {E::passwordUnavailable, 4, {X::showUnavailable()}, P::locked(1)},
             {E::passwordSubmitted, 5, {X::verifyPassword()}, P::verifying(1)},
             {E::passwordRejected, 6, {X::showWrongPassword()}, P::locked(2)},
             {E::passwordSubmitted, 7, {X::verifyPassword()}, P::verifying(2)},
             {E::passwordRejected,
              8,
              {X::showWrongPassword(), X::showCooldown(68)},
              P::coolingDown(3, 68)},
         }});
    // Passwords stop two failures before the account limit, here at 5 - 2 = 3. The first two
    // rejections cool down to 2 + 30 = 32 and 34 + 30 = 64, the single delay serving for both. The
    // third, at 66, pauses instead of cooling down to 96, so no tick brings passwords back; in
    // this run the lock ends by biometricAccepted.
    run({"account limit 5: the third rejection pauses passwords and computes no cooldown",
         Backoff{0, {30}, 5},
         std::nullopt,
         true,
         {
             {E::lockRequested, 0, {X::cover()}, P::locked(0)},
             {E::passwordSubmitted, 1, {X::verifyPassword()}, P::verifying(0)},
             {E::passwordRejected,
              2,
              {X::showWrongPassword(), X::showCooldown(32)},
              P::coolingDown(1, 32)},
             {E::clockTick, 32, {X::showReady()}, P::locked(1)},
             {E::passwordSubmitted, 33, {X::verifyPassword()}, P::verifying(1)},
             {E::passwordRejected,
              34,
              {X::showWrongPassword(), X::showCooldown(64)},
              P::coolingDown(2, 64)},
             {E::clockTick, 64, {X::showReady()}, P::locked(2)},
             {E::passwordSubmitted, 65, {X::verifyPassword()}, P::verifying(2)},
             {E::passwordRejected,
              66,
              {X::showWrongPassword(), X::showPasswordsPaused()},
              P::passwordsPaused(3)},
             {E::clockTick, 1000, {}, P::passwordsPaused(3)},
             {E::passwordSubmitted, 1001, {}, P::passwordsPaused(3)},
             {E::accountNearLimit, 1002, {}, P::passwordsPaused(3)},
             {E::biometricAccepted, 1003, {X::uncover()}, P::idle()},
         }});
    // Here the pause comes from the accountNearLimit event, as the back-off has no account limit.
    // The check still under way reports too late: the rejection at 5 does not raise the count to
    // 2, and the acceptance at 6 does not uncover. With no limit to consult, the fall-back at 9
    // goes to locked(1) rather than to the pause.
    run({"the account nearing its limit pauses passwords while verifying, keeping the count",
         Backoff{5, {}},
         std::nullopt,
         true,
         {
             {E::lockRequested, 0, {X::cover()}, P::locked(0)},
             {E::passwordSubmitted, 1, {X::verifyPassword()}, P::verifying(0)},
             {E::passwordRejected, 2, {X::showWrongPassword()}, P::locked(1)},
             {E::passwordSubmitted, 3, {X::verifyPassword()}, P::verifying(1)},
             {E::accountNearLimit, 4, {X::showPasswordsPaused()}, P::passwordsPaused(1)},
             {E::passwordRejected, 5, {}, P::passwordsPaused(1)},
             {E::passwordAccepted, 6, {}, P::passwordsPaused(1)},
             {E::handOff, 7, {X::engageMacOSLock()}, P::handedOff(1, 7, false)},
             {E::clockTick, 9, {X::showReady()}, P::locked(1)},
         }});
}

// --- Hand-off to the system lock ----------------------------------------------------------------

TEST(LockMachine, TimedHandOffHappensOncePerLockAndFallsBackAfterTwoSeconds) {
    // The lock starts at 0, so the tick at 300 hands off, and without a confirmation the tick at
    // 300 + 2 = 302 falls back. The ticks at 600 and 5000 are past the 300 s as well and must do
    // nothing, or the machine would swing between the two locks for ever.
    run({"hand-off after 300 s, unconfirmed",
         Backoff{0, {}},
         300,
         true,
         {
             {E::lockRequested, 0, {X::cover()}, P::locked(0)},
             {E::clockTick, 299, {}, P::locked(0)},
             {E::clockTick, 300, {X::engageMacOSLock()}, P::handedOff(0, 300, false)},
             {E::clockTick, 301, {}, P::handedOff(0, 300, false)},
             {E::clockTick, 301.999, {}, P::handedOff(0, 300, false)},
             {E::clockTick, 302, {X::showReady()}, P::locked(0)},
             {E::clockTick, 600, {}, P::locked(0)},
             {E::clockTick, 5000, {}, P::locked(0)},
             // A manual hand-off is still possible, and so is the fall-back after it.
             {E::handOff, 5001, {X::engageMacOSLock()}, P::handedOff(0, 5001, false)},
             {E::clockTick, 5003, {X::showReady()}, P::locked(0)},
             {E::biometricAccepted, 5004, {X::uncover()}, P::idle()},
             // The next lock gets its own timed hand-off.
             {E::lockRequested, 6000, {X::cover()}, P::locked(0)},
             {E::clockTick, 6299, {}, P::locked(0)},
             {E::clockTick, 6300, {X::engageMacOSLock()}, P::handedOff(0, 6300, false)},
         }});
    // The hand-off is due at 60 but the tick comes at 61. The phase records the time of the tick,
    // so the two seconds run from 61 to 63. The cooldown until 1011 is gone after the fall-back,
    // yet its failure still counts.
    run({"the timed hand-off drops a pending cooldown and keeps the count",
         Backoff{0, {1000}},
         60,
         true,
         {
             {E::lockRequested, 0, {X::cover()}, P::locked(0)},
             {E::passwordSubmitted, 10, {X::verifyPassword()}, P::verifying(0)},
             {E::passwordRejected,
              11,
              {X::showWrongPassword(), X::showCooldown(1011)},
              P::coolingDown(1, 1011)},
             {E::clockTick, 61, {X::engageMacOSLock()}, P::handedOff(1, 61, false)},
             {E::clockTick, 63, {X::showReady()}, P::locked(1)},
         }});
    // The password check was started at 299 and cannot be called back, so its result may arrive
    // after the phase has moved on. Were the acceptance at 300.5 obeyed, the cover would go away
    // while the system is being locked.
    run({"a verification that ends after the timed hand-off is ignored",
         Backoff{0, {}},
         300,
         true,
         {
             {E::lockRequested, 0, {X::cover()}, P::locked(0)},
             {E::passwordSubmitted, 299, {X::verifyPassword()}, P::verifying(0)},
             {E::clockTick, 300, {X::engageMacOSLock()}, P::handedOff(0, 300, false)},
             {E::passwordAccepted, 300.5, {}, P::handedOff(0, 300, false)},
             {E::passwordRejected, 300.6, {}, P::handedOff(0, 300, false)},
             {E::passwordSubmitted, 300.7, {}, P::handedOff(0, 300, false)},
             {E::accountNearLimit, 300.8, {}, P::handedOff(0, 300, false)},
         }});
    // A limit of 2 puts the stop at 2 - 2 = 0 failures, so the first rejection pauses at once. The
    // timed hand-off at 30 is used up afterwards, but a manual one at 40 still works.
    run({"a timed hand-off from paused passwords",
         Backoff{0, {}, 2},
         30,
         true,
         {
             {E::lockRequested, 0, {X::cover()}, P::locked(0)},
             {E::passwordSubmitted, 1, {X::verifyPassword()}, P::verifying(0)},
             {E::passwordRejected,
              2,
              {X::showWrongPassword(), X::showPasswordsPaused()},
              P::passwordsPaused(1)},
             {E::clockTick, 30, {X::engageMacOSLock()}, P::handedOff(1, 30, false)},
             // Unconfirmed, the own lock comes back with passwords still stopped: a hand-off is
             // no way around the account's limit.
             {E::clockTick, 32, {X::showPasswordsPaused()}, P::passwordsPaused(1)},
             {E::passwordSubmitted, 33, {}, P::passwordsPaused(1)},
             {E::handOff, 40, {X::engageMacOSLock()}, P::handedOff(1, 40, false)},
         }});
}

// This ties nextDeadline to `handle`. A deadline that is too late would leave a due change
// waiting, and one that is too early would wake the caller for nothing.
TEST(LockMachine, TheNextDeadlineIsTheFirstTickThatChangesSomething) {
    // Random walks: after each event, a tick just before the deadline changes nothing and a tick
    // at it changes something; without a deadline, no tick ever does.
    std::mt19937 random{20270104};
    // biometricAccepted is left out, so a walk becomes idle only through an accepted password or
    // an unlock of the system. lockRequested can then start a new lock in the same walk.
    const std::vector<E> events{E::lockRequested,    E::passwordSubmitted,   E::passwordAccepted,
                                E::passwordRejected, E::passwordUnavailable, E::clockTick,
                                E::handOff,          E::macOSLocked,         E::macOSUnlocked,
                                E::accountNearLimit};
    // The remainders by 3, 4 and 5 mix the settings. Walk 12 has an account limit of 6 and no
    // timed hand-off; walk 7 has no limit and hands off after 10 * (2 + 1) = 30 s.
    for (int walk = 0; walk < 200; ++walk) {
        LockMachine machine{
            Backoff{1, {5, 20}, walk % 3 == 0 ? std::optional<std::int64_t>{6} : std::nullopt}};
        machine.setHandOffAfter(walk % 4 == 0 ? std::nullopt
                                              : std::optional<double>{10.0 * (walk % 5 + 1)});
        double now = 0;
        for (int step = 0; step < 40; ++step) {
            now += std::uniform_real_distribution<double>{0, 8}(random);
            machine.handle(events[random() % events.size()], now);
            const auto due = machine.nextDeadline();
            SCOPED_TRACE(::testing::Message() << machine);
            // Without a deadline even a tick 1e9 s later must return no effects. It goes to a
            // copy, as do the ticks below, so that the probes do not steer the walk.
            if (!due) {
                auto later = machine;
                EXPECT_TRUE(later.handle(E::clockTick, now + 1e9).empty());
                continue;
            }
            // The deadline can already lie behind `now`: a cooldown may end at 20 while the next
            // event, not a tick, comes at 23. No moment before the deadline is left to try then.
            if (*due > now) {
                auto before = machine;
                EXPECT_TRUE(before.handle(E::clockTick, *due - 1e-6).empty());
                EXPECT_EQ(before, machine);
            }
            auto at = machine;
            // max keeps an overdue deadline from sending the clock back. With a deadline of 20 and
            // `now` at 23 the tick comes at 23 and must still have an effect.
            EXPECT_FALSE(at.handle(E::clockTick, std::max(now, *due)).empty());
        }
    }
    // An idle machine has nothing to wait for.
    EXPECT_EQ(LockMachine{Backoff{}}.nextDeadline(), std::nullopt);
}

// `resume` starts a lock with failures from before and must land in the phase they call for, so
// that starting anew does not wipe out a cooldown or a pause.
TEST(LockMachine, AResumedLockStartsWhereTheBackOffLeftItsFailures) {
    struct Case {
        std::int64_t failures;
        Effects effects;
        LockPhase phase;
    };
    // Two free attempts, then 30 s and 60 s; passwords stop two before an account limit of 8.
    const Backoff backoff{2, {30, 60}, 8};
    // All resume at 100. A negative count is taken as 0, and one failure is still below the free
    // count of 2. The second brings the first delay, 100 + 30 = 130; the fourth is past the end of
    // the list and gets the last delay, 100 + 60 = 160. Six reaches 8 - 2, so passwords pause.
    const std::vector<Case> cases{
        {-3, {X::cover()}, P::locked(0)},
        {0, {X::cover()}, P::locked(0)},
        {1, {X::cover()}, P::locked(1)},
        {2, {X::cover(), X::showCooldown(130)}, P::coolingDown(2, 130)},
        {4, {X::cover(), X::showCooldown(160)}, P::coolingDown(4, 160)},
        {6, {X::cover(), X::showPasswordsPaused()}, P::passwordsPaused(6)},
    };
    for (const auto& c : cases) {
        LockMachine machine{backoff};
        EXPECT_EQ(machine.resume(c.failures, 100), c.effects) << c.failures;
        EXPECT_EQ(machine.phase(), c.phase) << c.failures;
        // The next rejection counts on from the earlier failures.
        if (c.phase.kind() == P::Kind::locked) {
            // Only locked accepts a password, so the other phases skip this. Resuming with -3
            // gives 1 after the rejection, not -2, and resuming with 1 gives 2.
            machine.handle(E::passwordSubmitted, 101);
            machine.handle(E::passwordRejected, 101);
            EXPECT_EQ(machine.failures(), std::max<std::int64_t>(c.failures, 0) + 1);
        }
    }
    // A lock in force is not restarted, and keeps its failures.
    LockMachine machine{backoff};
    machine.handle(E::lockRequested, 0);
    const LockMachine before = machine;
    // Five failures would mean a cooldown on a fresh start, but the running lock stays as it is.
    EXPECT_EQ(machine.resume(5, 10), Effects{});
    EXPECT_EQ(machine, before);
}

// Were the second request to move the start to 150, the hand-off would come at 250. It comes at
// 100 + 100 = 200, so asking again cannot put it off.
TEST(LockMachine, SecondLockRequestKeepsTheStartOfTheLock) {
    run({"lockedAt stays at the first request",
         Backoff{0, {}},
         100,
         true,
         {
             {E::lockRequested, 100, {X::cover()}, P::locked(0)},
             {E::lockRequested, 150, {}, P::locked(0)},
             {E::clockTick, 199, {}, P::locked(0)},
             {E::clockTick, 200, {X::engageMacOSLock()}, P::handedOff(0, 200, false)},
         }});
}

// Two facts decide what an unlock of the system does: whether macOSLocked came during this lock,
// and whether unlocksWithMacOS is set.
TEST(LockMachine, SystemLockAndUnlockDuringALock) {
    // The confirmation at 10.5 comes before the fall-back due at 10 + 2 = 12, so that tick and the
    // later ones do nothing. It changes only the flag; `since` stays 10. A second hand-off request
    // is ignored too.
    run({"a confirmed hand-off does not fall back; an unlock of the system ends the lock",
         Backoff{5, {}},
         std::nullopt,
         true,
         {
             {E::lockRequested, 0, {X::cover()}, P::locked(0)},
             {E::handOff, 10, {X::engageMacOSLock()}, P::handedOff(0, 10, false)},
             {E::macOSLocked, 10.5, {}, P::handedOff(0, 10, true)},
             {E::clockTick, 12, {}, P::handedOff(0, 10, true)},
             {E::clockTick, 5000, {}, P::handedOff(0, 10, true)},
             {E::handOff, 5001, {}, P::handedOff(0, 10, true)},
             {E::macOSUnlocked, 5002, {X::uncover()}, P::idle()},
         }});
    // The system's unlock ends the hand-off but not the lock: the cover stays and the failure from
    // before the hand-off is still counted.
    run({"without unlocksWithMacOS an unlock of the system returns to the own lock",
         Backoff{5, {}},
         std::nullopt,
         false,
         {
             {E::lockRequested, 0, {X::cover()}, P::locked(0)},
             {E::passwordSubmitted, 1, {X::verifyPassword()}, P::verifying(0)},
             {E::passwordRejected, 2, {X::showWrongPassword()}, P::locked(1)},
             {E::handOff, 10, {X::engageMacOSLock()}, P::handedOff(1, 10, false)},
             {E::macOSLocked, 11, {}, P::handedOff(1, 10, true)},
             {E::macOSUnlocked, 20, {X::showReady()}, P::locked(1)},
             // Outside a hand-off it changes nothing.
             {E::macOSUnlocked, 21, {}, P::locked(1)},
         }});
    // The record of the system's lock is enough; the machine need not be in handedOff for the
    // unlock to uncover.
    run({"the system locked without a hand-off, then unlocked",
         Backoff{5, {}},
         std::nullopt,
         true,
         {
             {E::lockRequested, 0, {X::cover()}, P::locked(0)},
             {E::macOSLocked, 1, {}, P::locked(0)},
             {E::macOSUnlocked, 2, {X::uncover()}, P::idle()},
         }});
    // A system lock from before this lock, or from the lock before it, must not let a later unlock
    // open this one. That is why the record is not made while idle and is cleared when a lock
    // starts.
    run({"an unlock of the system without a lock of it during this lock means nothing",
         Backoff{5, {}},
         std::nullopt,
         true,
         {
             {E::macOSLocked, 0, {}, P::idle()},  // while idle: not recorded
             {E::lockRequested, 1, {X::cover()}, P::locked(0)},
             {E::macOSUnlocked, 2, {}, P::locked(0)},
             {E::macOSLocked, 3, {}, P::locked(0)},
             {E::biometricAccepted, 4, {X::uncover()}, P::idle()},
             {E::lockRequested, 5, {X::cover()}, P::locked(0)},  // a new lock forgets it
             {E::macOSUnlocked, 6, {}, P::locked(0)},
         }});
}

// The comparison with a new machine shows that macOSLocked leaves no trace while idle. The record
// outlives the lock it belongs to and is cleared by the next lockRequested, not by the unlock.
TEST(LockMachine, MacOSLockedRecordsOnlyDuringALock) {
    LockMachine machine{Backoff{}};
    EXPECT_TRUE(machine.handle(E::macOSLocked, 0).empty());
    EXPECT_FALSE(machine.macOSLockedDuringLock());
    EXPECT_EQ(machine, LockMachine{Backoff{}});

    machine.handle(E::lockRequested, 1);
    machine.handle(E::macOSLocked, 2);
    EXPECT_TRUE(machine.macOSLockedDuringLock());
    machine.handle(E::biometricAccepted, 3);
    EXPECT_TRUE(machine.macOSLockedDuringLock()) << "kept when the lock ends";
    machine.handle(E::lockRequested, 4);
    EXPECT_FALSE(machine.macOSLockedDuringLock()) << "reset when a lock starts";
}

// Deadlines are worked out from the current settings and the start of the lock, not fixed when the
// lock begins. A new time of 50 is already over at 101, so the very next tick hands off.
TEST(LockMachine, SettingsChangedDuringALockApplyToTheNextEvent) {
    LockMachine machine{Backoff{0, {}}};
    machine.handle(E::lockRequested, 0);
    machine.handle(E::clockTick, 100);
    EXPECT_EQ(machine.phase(), P::locked(0));
    machine.setHandOffAfter(50);
    EXPECT_EQ(machine.handle(E::clockTick, 101), Effects{X::engageMacOSLock()});

    // An account limit of 3 stops passwords at 3 - 2 = 1 failure. The tick at 103 must come first,
    // 2 s after the hand-off at 101, as a password submitted in handedOff would be ignored.
    machine.setBackoff(Backoff{0, {}, 3});
    machine.handle(E::clockTick, 103);  // falls back to the own lock
    machine.handle(E::passwordSubmitted, 104);
    EXPECT_EQ(machine.handle(E::passwordRejected, 105),
              (Effects{X::showWrongPassword(), X::showPasswordsPaused()}));
}

// isLocked holds through a cooldown and a hand-off alike, so a caller that needs to tell them
// apart must ask isHandedOff or the phase.
TEST(LockMachine, AccessorsReadThePhase) {
    LockMachine machine{Backoff{0, {30}}};
    EXPECT_FALSE(machine.isLocked());
    EXPECT_FALSE(machine.isHandedOff());
    EXPECT_EQ(machine.failures(), 0);
    EXPECT_TRUE(machine.unlocksWithMacOS());
    EXPECT_EQ(machine.handOffAfter(), std::nullopt);

    machine.handle(E::lockRequested, 0);
    machine.handle(E::passwordSubmitted, 1);
    machine.handle(E::passwordRejected, 2);
    EXPECT_TRUE(machine.isLocked());
    EXPECT_EQ(machine.failures(), 1);
    machine.handle(E::handOff, 3);
    EXPECT_TRUE(machine.isLocked());
    EXPECT_TRUE(machine.isHandedOff());
    EXPECT_EQ(machine.failures(), 1);
    machine.handle(E::biometricAccepted, 4);
    EXPECT_FALSE(machine.isLocked());
    EXPECT_EQ(machine.failures(), 0) << "the count belongs to the lock";
}

// A case without values prints its bare name, without parentheses. By default a stream shortens a
// double like 1740000000 to 1.74e+09, so the expected text also asks for the full digits.
TEST(LockMachine, CasesPrintWithTheirPayloads) {
    const auto text = [](const auto& value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    EXPECT_EQ(text(P::locked(2)), "locked(failures: 2)");
    EXPECT_EQ(text(P::coolingDown(1, 130.5)), "coolingDown(failures: 1, until: 130.5)");
    EXPECT_EQ(text(P::handedOff(0, 300, true)),
              "handedOff(failures: 0, since: 300, confirmed: true)");
    EXPECT_EQ(text(P::idle()), "idle");
    EXPECT_EQ(text(X::showCooldown(1740000000)), "showCooldown(until: 1740000000)");
    EXPECT_EQ(text(X::engageMacOSLock()), "engageMacOSLock");
    EXPECT_EQ(fromRawValue<LockEvent>("macOSUnlocked"), E::macOSUnlocked);
    // The transition table has one row for each of these 11 events. Nothing there notices a
    // missing row, so a new event fails here first and needs its row added by hand.
    EXPECT_EQ(allCases<LockEvent>.size(), 11u);
}

}  // namespace
}  // namespace torva
