/*
 * Runs the unlock attempt for one locked app as a state machine. A submitted password moves it
 * from ready to verifying, and the owner's verdict leads to an unlock, a retry, a cooldown or a
 * pause, as the backoff rules say for the failure count. Events that do not fit the current phase
 * return no effects, so the owner may send late verdicts or needless ticks. The machine reads no
 * clock: deadlines and now must share one time scale.
 */
#include <TorvaCore/foundation/NumberText.hpp>
#include <TorvaCore/lock/AppUnlockMachine.hpp>

#include <limits>

namespace torva {

using Phase = AppUnlockMachine::Phase;
using Effect = AppUnlockMachine::Effect;
using Event = AppUnlockMachine::Event;

std::optional<double> Phase::until() const {
    if (const auto* phase = std::get_if<Cooldown>(&value_)) {
        return phase->until;
    }
    return std::nullopt;
}

std::optional<double> Effect::until() const {
    if (const auto* effect = std::get_if<ShowCooldown>(&value_)) {
        return effect->until;
    }
    return std::nullopt;
}

std::vector<Effect> AppUnlockMachine::handle(Event event, double now) {
    using Kind = Phase::Kind;
    // kind() casts the variant's index, so the alternatives of Value must stay in the same order
    // as the enumerators.
    const Kind kind = phase_.kind();
    switch (event) {
        case Event::passwordSubmitted:
            if (kind != Kind::ready) {
                return {};
            }
            phase_ = Phase::verifying();
            return {Effect::showVerifying(), Effect::verifyPassword()};
        case Event::passwordAccepted:
            if (kind != Kind::verifying) {
                return {};
            }
            phase_ = Phase::ready();
            return {Effect::unlock()};
        case Event::passwordRejected: {
            if (kind != Kind::verifying) {
                return {};
            }
            // The count stops at the maximum, since going past it would be signed overflow, which
            // is undefined.
            if (failures_ < std::numeric_limits<std::int64_t>::max()) {
                ++failures_;
            }
            const std::int64_t n = failures_;
            // The pause is tested before the cooldown, so once passwords are no longer allowed no
            // cooldown is started, whatever its length.
            if (!backoff_.passwordsAllowed(n)) {
                phase_ = Phase::passwordsPaused();
                return {Effect::showWrongPassword(), Effect::showPasswordsPaused()};
            }
            const double cooldown = backoff_.cooldown(n);
            if (cooldown > 0) {
                // The deadline is absolute: a rejection at 100 with a cooldown of 10 blocks entry
                // until 110, and the phase and the effect carry the same value.
                phase_ = Phase::cooldown(now + cooldown);
                return {Effect::showWrongPassword(), Effect::showCooldown(now + cooldown)};
            }
            phase_ = Phase::ready();
            return {Effect::showWrongPassword()};
        }
        case Event::passwordUnavailable:
            if (kind != Kind::verifying) {
                return {};
            }
            phase_ = Phase::ready();
            return {Effect::showUnavailable()};
        // Has no phase check, because this is the one way out of passwordsPaused. It also ends a
        // cooldown or a verification; the failure count stays.
        case Event::biometricAccepted:
            phase_ = Phase::ready();
            return {Effect::unlock()};
        case Event::clockTick:
            // The kind is tested first because until() is empty in other phases. With a deadline
            // of 110, a tick at 109 does nothing and one at 110 gives ready; a NaN time keeps the
            // cooldown.
            if (kind != Kind::cooldown || !(*phase_.until() <= now)) {
                return {};
            }
            phase_ = Phase::ready();
            return {Effect::showReady()};
        case Event::accountNearLimit:
            // A cooldown ignores this event. If a password is being verified, its verdict will
            // find the paused phase and be dropped.
            if (kind != Kind::ready && kind != Kind::verifying) {
                return {};
            }
            phase_ = Phase::passwordsPaused();
            return {Effect::showPasswordsPaused()};
    }
    return {};
}

std::ostream& operator<<(std::ostream& out, const Phase& phase) {
    out << phase.kind();
    if (const auto until = phase.until()) {
        out << "(until: " << shortestText(*until) << ")";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Effect& effect) {
    out << effect.kind();
    if (const auto until = effect.until()) {
        out << "(until: " << shortestText(*until) << ")";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const AppUnlockMachine& machine) {
    return out << "AppUnlockMachine(phase: " << machine.phase()
               << ", failures: " << machine.failures() << ", backoff: " << machine.backoff() << ")";
}

}  // namespace torva
