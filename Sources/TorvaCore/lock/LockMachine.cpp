/*
 * Runs the whole-screen lock as a state machine: the current phase, the event and the time decide
 * the next phase and the effects handed back to the owner. Events go through ordered rules in
 * `handle`, so an earlier rule wins when several could apply. Wrong passwords go through `reject`,
 * which asks the back-off whether to pause, cool down or return to waiting; `resume` makes the
 * same choice for a count carried over from an earlier lock. `nextDeadline` mirrors the time tests
 * of `handle`, so a change to one must be made in the other.
 */
#include <TorvaCore/foundation/NumberText.hpp>
#include <TorvaCore/lock/LockMachine.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace torva {

namespace {

// Merges several lambdas into one visitor for std::visit. A lambda naming the exact type is
// preferred to a generic `const auto&` one, so special cases can sit beside a catch-all.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

/// f + 1, held at the largest count rather than overflowing.
std::int64_t oneMore(std::int64_t failures) {
    return failures == std::numeric_limits<std::int64_t>::max() ? failures : failures + 1;
}

}  // namespace

std::int64_t LockPhase::failures() const {
    // Idle has no `failures` member, so it needs its own lambda; the generic one serves the other
    // phases.
    return std::visit(Overloaded{[](const Idle&) -> std::int64_t { return 0; },
                                 [](const auto& phase) -> std::int64_t { return phase.failures; }},
                      value_);
}

std::optional<double> LockPhase::until() const {
    if (const auto* phase = std::get_if<CoolingDown>(&value_)) {
        return phase->until;
    }
    return std::nullopt;
}

std::optional<double> LockPhase::since() const {
    if (const auto* phase = std::get_if<HandedOff>(&value_)) {
        return phase->since;
    }
    return std::nullopt;
}

std::optional<bool> LockPhase::confirmed() const {
    if (const auto* phase = std::get_if<HandedOff>(&value_)) {
        return phase->confirmed;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const LockPhase& phase) {
    out << phase.kind();
    std::visit(Overloaded{
                   [&](const LockPhase::Idle&) {},
                   [&](const LockPhase::CoolingDown& p) {
                       out << "(failures: " << p.failures << ", until: " << shortestText(p.until)
                           << ")";
                   },
                   [&](const LockPhase::HandedOff& p) {
                       out << "(failures: " << p.failures << ", since: " << shortestText(p.since)
                           << ", confirmed: " << (p.confirmed ? "true" : "false") << ")";
                   },
                   [&](const auto& p) { out << "(failures: " << p.failures << ")"; },
               },
               phase.value());
    return out;
}

std::optional<double> LockEffect::until() const {
    if (const auto* effect = std::get_if<ShowCooldown>(&value_)) {
        return effect->until;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const LockEffect& effect) {
    out << effect.kind();
    if (const auto until = effect.until()) {
        out << "(until: " << shortestText(*until) << ")";
    }
    return out;
}

namespace {

/// The first time `now` at which the ticks' own test, `now - since >= offset`, passes: the sum
/// may round below it.
double firstAtLeast(double since, double offset) {
    // Example: since = 2^53 and offset = 1. The sum rounds back to 2^53, where the difference is
    // 0; one step up gives 2^53 + 2, whose difference of 2 passes. Without this, a tick sent
    // exactly at the deadline would change nothing and the same deadline would be reported again.
    // An infinite or NaN sum is returned as it is.
    double at = since + offset;
    for (int step = 0; step < 4 && std::isfinite(at) && at - since < offset; ++step) {
        at = std::nextafter(at, std::numeric_limits<double>::infinity());
    }
    return at;
}

}  // namespace

std::vector<LockEffect> LockMachine::backFromHandOff(std::int64_t failures) {
    // Passwords stopped for this lock stay stopped: a hand-off that comes back is no way around
    // the account's limit.
    if (!backoff_.passwordsAllowed(failures)) {
        phase_ = LockPhase::passwordsPaused(failures);
        return {LockEffect::showPasswordsPaused()};
    }
    // The count is carried over, so the next rejection goes on along the schedule instead of
    // starting afresh.
    phase_ = LockPhase::locked(failures);
    return {LockEffect::showReady()};
}

std::optional<double> LockMachine::nextDeadline() const {
    using Kind = LockPhase::Kind;
    const Kind kind = phase_.kind();
    std::optional<double> due;
    const auto consider = [&due](double at) {
        // A NaN taken as the first candidate would stay, because every comparison with it is
        // false.
        if (!std::isnan(at)) {
            due = due ? std::min(*due, at) : at;
        }
    };
    if (kind == Kind::coolingDown) {
        // No rounding step is needed here: the tick compares `until` itself with `now`, not a
        // difference.
        consider(*phase_.until());
    }
    // A confirmed hand-off has no deadline, since ticks leave it alone.
    if (kind == Kind::handedOff && !*phase_.confirmed()) {
        consider(firstAtLeast(*phase_.since(), confirmWithin));
    }
    const bool passwordPhase = kind == Kind::locked || kind == Kind::verifying ||
                               kind == Kind::coolingDown || kind == Kind::passwordsPaused;
    if (passwordPhase && !timedHandOffDone_ && handOffAfter_) {
        consider(firstAtLeast(lockedAt_, *handOffAfter_));
    }
    return due;
}

std::vector<LockEffect> LockMachine::handle(LockEvent event, double now) {
    using Kind = LockPhase::Kind;
    const Kind kind = phase_.kind();
    // Kind and count are copied before any rule assigns `phase_`, so they still describe the phase
    // the event found.
    const std::int64_t f = phase_.failures();
    const bool passwordPhase = kind == Kind::locked || kind == Kind::verifying ||
                               kind == Kind::coolingDown || kind == Kind::passwordsPaused;

    // 1. The timed hand-off, once per lock, whatever the password state.
    if (event == LockEvent::clockTick && passwordPhase && !timedHandOffDone_ && handOffAfter_ &&
        *handOffAfter_ <= now - lockedAt_) {
        // Coming before the cooldown rule, this wins when both fall due on one tick. The flag
        // stops a repeat: with a lock at 0 and a hand-off after 300, an unconfirmed hand-off
        // returns at 302, and the tick at 303 must not hand off again.
        timedHandOffDone_ = true;
        phase_ = LockPhase::handedOff(f, now, false);
        return {LockEffect::engageMacOSLock()};
    }

    // 2. No lock in force: only a lock request applies.
    if (kind == Kind::idle) {
        if (event != LockEvent::lockRequested) {
            return {};
        }
        // Cleared at the start of a lock, so that a system lock reported during an earlier one
        // cannot let an unlock end this one.
        macOSLockedDuringLock_ = false;
        phase_ = LockPhase::locked(0);
        lockedAt_ = now;
        timedHandOffDone_ = false;
        return {LockEffect::cover()};
    }

    switch (event) {
        // 3. A lock is already in force.
        case LockEvent::lockRequested:
            // The start time and the count stay as they are, so repeated requests neither postpone
            // the timed hand-off nor forgive failures.
            return {};

        // 4. Biometrics end the lock from every phase.
        case LockEvent::biometricAccepted:
            // If a password was being verified, its result will find the machine idle and be
            // ignored.
            phase_ = LockPhase::idle();
            return {LockEffect::uncover()};

        // 5. Time passing ends an unconfirmed hand-off or a cooldown.
        case LockEvent::clockTick:
            if (const auto* handedOff = std::get_if<LockPhase::HandedOff>(&phase_.value())) {
                // With a hand-off at 300, a tick at 301.9 leaves it waiting and one at 302 brings
                // the own lock back.
                if (!handedOff->confirmed && now - handedOff->since >= confirmWithin) {
                    return backFromHandOff(f);
                }
                return {};
            }
            if (const auto* cooling = std::get_if<LockPhase::CoolingDown>(&phase_.value())) {
                if (cooling->until <= now) {
                    phase_ = LockPhase::locked(f);
                    return {LockEffect::showReady()};
                }
            }
            return {};

        // 6. An unlock of the system counts only after it was locked during this lock.
        case LockEvent::macOSUnlocked:
            if (!macOSLockedDuringLock_) {
                return {};
            }
            if (unlocksWithMacOS_) {
                phase_ = LockPhase::idle();
                return {LockEffect::uncover()};
            }
            if (kind == Kind::handedOff) {
                return backFromHandOff(f);
            }
            return {};

        // 7. The system's lock report confirms a hand-off.
        case LockEvent::macOSLocked:
            // Noted in every phase of a lock, not just after a hand-off, because the system can
            // also be locked independently.
            macOSLockedDuringLock_ = true;
            if (auto* handedOff = std::get_if<LockPhase::HandedOff>(&phase_.value())) {
                // `since` is kept; only the confirmation changes, which ends the fall-back wait.
                phase_ = LockPhase::handedOff(handedOff->failures, handedOff->since, true);
            }
            return {};

        default:
            break;
    }

    // 8. Password events and requests are ignored while handed off.
    if (kind == Kind::handedOff) {
        // This also keeps a second `handOff` from restarting the confirmation wait.
        return {};
    }

    // 9. The password phases.
    switch (event) {
        case LockEvent::passwordSubmitted:
            // Only `locked` accepts a password, so no second verification starts while one is
            // running, and none during a cooldown or pause.
            if (kind != Kind::locked) {
                return {};
            }
            phase_ = LockPhase::verifying(f);
            return {LockEffect::verifyPassword()};
        case LockEvent::passwordAccepted:
            if (kind != Kind::verifying) {
                return {};
            }
            phase_ = LockPhase::idle();
            return {LockEffect::uncover()};
        case LockEvent::passwordRejected:
            if (kind != Kind::verifying) {
                return {};
            }
            return reject(f, now);
        case LockEvent::passwordUnavailable:
            if (kind != Kind::verifying) {
                return {};
            }
            // An attempt that could not be verified is not counted as a failure.
            phase_ = LockPhase::locked(f);
            return {LockEffect::showUnavailable()};
        case LockEvent::handOff:
            // The timed hand-off is not marked as done here, so it can still follow once the own
            // lock is back.
            phase_ = LockPhase::handedOff(f, now, false);
            return {LockEffect::engageMacOSLock()};
        case LockEvent::accountNearLimit:
            if (kind != Kind::locked && kind != Kind::verifying) {
                return {};
            }
            phase_ = LockPhase::passwordsPaused(f);
            return {LockEffect::showPasswordsPaused()};
        default:
            return {};
    }
}

std::vector<LockEffect> LockMachine::resume(std::int64_t failures, double now) {
    if (isLocked()) {
        return {};
    }
    const std::int64_t f = failures > 0 ? failures : 0;
    // The ordinary start resets the per-lock fields and yields `cover`; the phase it sets, with
    // count 0, is replaced below.
    auto effects = handle(LockEvent::lockRequested, now);
    if (f == 0) {
        return effects;
    }
    // Asked before the cooldown, because the schedule's last entry repeats and would give a wait
    // even for a count at which passwords must stop.
    if (!backoff_.passwordsAllowed(f)) {
        phase_ = LockPhase::passwordsPaused(f);
        effects.push_back(LockEffect::showPasswordsPaused());
        return effects;
    }
    const double cooldown = backoff_.cooldown(f);
    // Zero, negative and NaN entries all fail this test and mean no wait. With 3 free attempts and
    // schedule [30, 60], resuming 4 failures at 100 takes the entry 60 and cools down until 160.
    if (cooldown > 0) {
        phase_ = LockPhase::coolingDown(f, now + cooldown);
        effects.push_back(LockEffect::showCooldown(now + cooldown));
        return effects;
    }
    phase_ = LockPhase::locked(f);
    return effects;
}

std::vector<LockEffect> LockMachine::reject(std::int64_t failures, double now) {
    // The back-off is asked about the count including this rejection. With 3 free attempts,
    // schedule [30, 60] and account limit 10, the third rejection at time 100 cools down until
    // 130, and the eighth pauses passwords because 8 is not below 10 − 2.
    const std::int64_t n = oneMore(failures);
    if (!backoff_.passwordsAllowed(n)) {
        phase_ = LockPhase::passwordsPaused(n);
        return {LockEffect::showWrongPassword(), LockEffect::showPasswordsPaused()};
    }
    const double cooldown = backoff_.cooldown(n);
    if (cooldown > 0) {
        phase_ = LockPhase::coolingDown(n, now + cooldown);
        return {LockEffect::showWrongPassword(), LockEffect::showCooldown(now + cooldown)};
    }
    phase_ = LockPhase::locked(n);
    return {LockEffect::showWrongPassword()};
}

std::ostream& operator<<(std::ostream& out, const LockMachine& machine) {
    out << "LockMachine(phase: " << machine.phase_ << ", backoff: " << machine.backoff_
        << ", macOSLockedDuringLock: " << (machine.macOSLockedDuringLock_ ? "true" : "false")
        << ", handOffAfter: "
        << (machine.handOffAfter_ ? shortestText(*machine.handOffAfter_) : std::string{"none"})
        << ", unlocksWithMacOS: " << (machine.unlocksWithMacOS_ ? "true" : "false")
        << ", lockedAt: " << shortestText(machine.lockedAt_)
        << ", timedHandOffDone: " << (machine.timedHandOffDone_ ? "true" : "false") << ")";
    return out;
}

}  // namespace torva
