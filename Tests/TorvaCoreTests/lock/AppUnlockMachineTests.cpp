/*
 * Drives AppUnlockMachine through scripted events and checks, after each one, the effects
 * returned, the phase and the failure count. The function run builds one machine per script and
 * feeds it the steps in order, so the expected values of a step rest on all the steps before it.
 * Time is passed in with each event, so cooldowns are tested without waiting. Effects come back as
 * a list to compare, which means no password is verified and nothing is shown here.
 */
#include <TorvaCore/lock/AppUnlockMachine.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace torva {
namespace {

using E = AppUnlockMachine::Event;
using X = AppUnlockMachine::Effect;
using P = AppUnlockMachine::Phase;
using Effects = std::vector<X>;

// Phase and failures are the values after the event. An empty effects list also claims that the
// event does not apply, and run then requires the machine to be unchanged.
struct Step {
    E event;
    double now;
    Effects effects;
    P phase;
    std::int64_t failures;
};

void run(const char* name, const Backoff& backoff, const std::vector<Step>& steps) {
    SCOPED_TRACE(name);
    AppUnlockMachine machine{backoff};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // A failed EXPECT does not stop the script, so later steps may fail only as a consequence;
        // start from the lowest step number reported.
        SCOPED_TRACE(testing::Message()
                     << "step " << i << ": " << step.event << " at " << step.now);
        // The copy lets the check below catch changes to any state that takes part in equality,
        // beyond the phase and the count.
        const AppUnlockMachine before = machine;
        EXPECT_EQ(machine.handle(step.event, step.now), step.effects);
        EXPECT_EQ(machine.phase(), step.phase);
        EXPECT_EQ(machine.failures(), step.failures);
        if (step.effects.empty()) {
            EXPECT_EQ(machine, before) << "an event that does not apply changed the machine";
        }
    }
}

TEST(AppUnlockMachine, PasswordPaths) {
    // Two rejections stay within the 5 free attempts, so no cooldown starts. A second submission
    // while verifying is ignored, and an answer counts only while verifying: the acceptance at 8
    // comes in the ready phase and does not unlock. An unavailable check adds nothing to the
    // count.
    run("verify, reject without cooldown, unavailable, accept; the count is never reset",
        Backoff{5, {}},
        {
            {E::passwordSubmitted, 0, {X::showVerifying(), X::verifyPassword()}, P::verifying(), 0},
            {E::passwordSubmitted, 1, {}, P::verifying(), 0},
            {E::passwordRejected, 2, {X::showWrongPassword()}, P::ready(), 1},
            {E::passwordRejected, 3, {}, P::ready(), 1},
            {E::passwordSubmitted, 4, {X::showVerifying(), X::verifyPassword()}, P::verifying(), 1},
            {E::passwordUnavailable, 5, {X::showUnavailable()}, P::ready(), 1},
            {E::passwordSubmitted, 6, {X::showVerifying(), X::verifyPassword()}, P::verifying(), 1},
            {E::passwordRejected, 7, {X::showWrongPassword()}, P::ready(), 2},
            {E::passwordAccepted, 8, {}, P::ready(), 2},
            {E::passwordSubmitted, 9, {X::showVerifying(), X::verifyPassword()}, P::verifying(), 2},
            {E::passwordAccepted, 10, {X::unlock()}, P::ready(), 2},
            {E::biometricAccepted, 11, {X::unlock()}, P::ready(), 2},
        });
    // With no free attempts the rejection at 100 starts a wait until 100 + 10 = 110. The tick at
    // 109.5 does nothing and the one at 110 ends the wait, so the end time itself is no longer
    // blocked.
    run("no free attempts, 10 s: cooldown blocks entry until exactly until", Backoff{0, {10}},
        {
            {E::passwordSubmitted, 0, {X::showVerifying(), X::verifyPassword()}, P::verifying(), 0},
            {E::passwordRejected,
             100,
             {X::showWrongPassword(), X::showCooldown(110)},
             P::cooldown(110),
             1},
            {E::passwordSubmitted, 101, {}, P::cooldown(110), 1},
            {E::accountNearLimit, 102, {}, P::cooldown(110), 1},
            {E::passwordUnavailable, 103, {}, P::cooldown(110), 1},
            {E::clockTick, 109.5, {}, P::cooldown(110), 1},
            {E::clockTick, 110, {X::showReady()}, P::ready(), 1},
            {E::clockTick, 111, {}, P::ready(), 1},
        });
    // The first rejection gives the usual cooldown, 1 + 10 = 11. The second pauses passwords in
    // place of another cooldown, and as that phase carries no end time, even a tick at 1000
    // changes nothing. Unlocking by biometrics returns to ready with the count still 2.
    run("account limit 4: the second rejection pauses passwords; only biometrics leave",
        Backoff{0, {10}, 4},
        {
            {E::passwordSubmitted, 0, {X::showVerifying(), X::verifyPassword()}, P::verifying(), 0},
            {E::passwordRejected,
             1,
             {X::showWrongPassword(), X::showCooldown(11)},
             P::cooldown(11),
             1},
            {E::clockTick, 11, {X::showReady()}, P::ready(), 1},
            {E::passwordSubmitted,
             12,
             {X::showVerifying(), X::verifyPassword()},
             P::verifying(),
             1},
            {E::passwordRejected,
             13,
             {X::showWrongPassword(), X::showPasswordsPaused()},
             P::passwordsPaused(),
             2},
            {E::clockTick, 1000, {}, P::passwordsPaused(), 2},
            {E::passwordSubmitted, 1001, {}, P::passwordsPaused(), 2},
            {E::accountNearLimit, 1002, {}, P::passwordsPaused(), 2},
            {E::biometricAccepted, 1003, {X::unlock()}, P::ready(), 2},
        });
    // The acceptance at 4 answers a verification that the pause at 3 has already ended, so it must
    // not unlock.
    run("the account nearing its limit, from ready and from verifying", Backoff{},
        {
            {E::accountNearLimit, 0, {X::showPasswordsPaused()}, P::passwordsPaused(), 0},
            {E::biometricAccepted, 1, {X::unlock()}, P::ready(), 0},
            {E::passwordSubmitted, 2, {X::showVerifying(), X::verifyPassword()}, P::verifying(), 0},
            {E::accountNearLimit, 3, {X::showPasswordsPaused()}, P::passwordsPaused(), 0},
            {E::passwordAccepted, 4, {}, P::passwordsPaused(), 0},
        });
    // The first unlock abandons a running verification without counting a failure. The second
    // comes at 4, long before the cooldown would end at 3 + 60 = 63, and keeps the count of 1.
    run("biometrics end a cooldown and a verification", Backoff{0, {60}},
        {
            {E::passwordSubmitted, 0, {X::showVerifying(), X::verifyPassword()}, P::verifying(), 0},
            {E::biometricAccepted, 1, {X::unlock()}, P::ready(), 0},
            {E::passwordSubmitted, 2, {X::showVerifying(), X::verifyPassword()}, P::verifying(), 0},
            {E::passwordRejected,
             3,
             {X::showWrongPassword(), X::showCooldown(63)},
             P::cooldown(63),
             1},
            {E::biometricAccepted, 4, {X::unlock()}, P::ready(), 1},
        });
}

TEST(AppUnlockMachine, StartsReadyAndPrints) {
    const AppUnlockMachine machine{Backoff{1, {5}}};
    EXPECT_EQ(machine.phase(), P::ready());
    EXPECT_EQ(machine.failures(), 0);
    // Without the outer parentheses the macro would take the comma in the braces as the start of
    // another argument.
    EXPECT_EQ(machine.backoff(), (Backoff{1, {5}}));
    std::ostringstream out;
    out << P::cooldown(110.25) << " " << X::showCooldown(110.25) << " " << X::unlock();
    EXPECT_EQ(out.str(), "cooldown(until: 110.25) showCooldown(until: 110.25) unlock");
}

}  // namespace
}  // namespace torva
