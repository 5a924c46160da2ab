#pragma once
// The whole-screen lock, event by event: when the lock cover goes up and comes down, when a typed
// password is verified, how wrong passwords are slowed down or stopped (Backoff), and how the lock
// cooperates with the system screen lock: a hand-off to it (on request, or once per lock after
// `handOffAfter` seconds), a 2-second fall-back to the own lock when the system does not confirm
// the hand-off, and an unlock of the system ending the lock (`unlocksWithMacOS`).
//
// A value with no timers, threads or system calls: the owner feeds one LockEvent with the current
// time per `handle` call, on one clock of its choosing, and carries out the returned LockEffects
// in order before the next event. An event that does not apply changes nothing and returns an
// empty list; nothing here fails or throws (apart from std::bad_alloc). Not synchronised: one
// thread (the owner's main thread) at a time.

#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaCore/lock/Backoff.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <variant>
#include <vector>

namespace torva {

/// Where a lock stands. `failures` is the number of passwords rejected during the current lock.
class LockPhase {
  public:
    enum class Kind { locked, verifying, coolingDown, passwordsPaused, handedOff, idle };

    /// The cover is up; waiting for a password or biometrics.
    struct Locked {
        std::int64_t failures = 0;
        bool operator==(const Locked&) const = default;
    };
    /// A submitted password is being verified by the owner.
    struct Verifying {
        std::int64_t failures = 0;
        bool operator==(const Verifying&) const = default;
    };
    /// Password entry is blocked until `until`.
    struct CoolingDown {
        std::int64_t failures = 0;
        double until = 0;
        bool operator==(const CoolingDown&) const = default;
    };
    /// Password entry is stopped for the rest of this lock.
    struct PasswordsPaused {
        std::int64_t failures = 0;
        bool operator==(const PasswordsPaused&) const = default;
    };
    /// Handed to the system screen lock at `since`; `confirmed` once the system reports it.
    struct HandedOff {
        std::int64_t failures = 0;
        double since = 0;
        bool confirmed = false;
        bool operator==(const HandedOff&) const = default;
    };
    /// No lock is in force.
    struct Idle {
        bool operator==(const Idle&) const = default;
    };

    using Value = std::variant<Locked, Verifying, CoolingDown, PasswordsPaused, HandedOff, Idle>;

    static LockPhase locked(std::int64_t failures) { return LockPhase{Locked{failures}}; }
    static LockPhase verifying(std::int64_t failures) { return LockPhase{Verifying{failures}}; }
    static LockPhase coolingDown(std::int64_t failures, double until) {
        return LockPhase{CoolingDown{failures, until}};
    }
    static LockPhase passwordsPaused(std::int64_t failures) {
        return LockPhase{PasswordsPaused{failures}};
    }
    static LockPhase handedOff(std::int64_t failures, double since, bool confirmed) {
        return LockPhase{HandedOff{failures, since, confirmed}};
    }
    static LockPhase idle() { return LockPhase{Idle{}}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }

    /// The phase's failure count; 0 in `idle`.
    std::int64_t failures() const;
    /// `until` of `coolingDown`, else nothing.
    std::optional<double> until() const;
    /// `since` of `handedOff`, else nothing.
    std::optional<double> since() const;
    /// `confirmed` of `handedOff`, else nothing.
    std::optional<bool> confirmed() const;

    bool operator==(const LockPhase&) const = default;

  private:
    explicit LockPhase(Value value) : value_(value) {}
    Value value_;
};

template <>
struct EnumCases<LockPhase::Kind> {
    using K = LockPhase::Kind;
    static constexpr std::array values{
        std::pair{K::locked, std::string_view{"locked"}},
        std::pair{K::verifying, std::string_view{"verifying"}},
        std::pair{K::coolingDown, std::string_view{"coolingDown"}},
        std::pair{K::passwordsPaused, std::string_view{"passwordsPaused"}},
        std::pair{K::handedOff, std::string_view{"handedOff"}},
        std::pair{K::idle, std::string_view{"idle"}},
    };
};

/// "locked(failures: 0)", "coolingDown(failures: 1, until: 130)",
/// "handedOff(failures: 0, since: 300, confirmed: false)", "idle".
std::ostream& operator<<(std::ostream& out, const LockPhase& phase);

enum class LockEvent {
    /// Start a lock.
    lockRequested,
    /// The user submitted a password.
    passwordSubmitted,
    /// The owner's verification accepted it.
    passwordAccepted,
    /// The owner's verification rejected it.
    passwordRejected,
    /// The owner was unable to verify it.
    passwordUnavailable,
    /// Biometric authentication succeeded.
    biometricAccepted,
    /// Time has passed; sent regularly by the owner while a lock is in force.
    clockTick,
    /// Hand the lock over to the system screen lock now.
    handOff,
    /// The system reports that its screen is locked.
    macOSLocked,
    /// The system reports that its screen is unlocked.
    macOSUnlocked,
    /// The system account is close to its limit of failed password attempts.
    accountNearLimit,
};

template <>
struct EnumCases<LockEvent> {
    using E = LockEvent;
    static constexpr std::array values{
        std::pair{E::lockRequested, std::string_view{"lockRequested"}},
        std::pair{E::passwordSubmitted, std::string_view{"passwordSubmitted"}},
        std::pair{E::passwordAccepted, std::string_view{"passwordAccepted"}},
        std::pair{E::passwordRejected, std::string_view{"passwordRejected"}},
        std::pair{E::passwordUnavailable, std::string_view{"passwordUnavailable"}},
        std::pair{E::biometricAccepted, std::string_view{"biometricAccepted"}},
        std::pair{E::clockTick, std::string_view{"clockTick"}},
        std::pair{E::handOff, std::string_view{"handOff"}},
        std::pair{E::macOSLocked, std::string_view{"macOSLocked"}},
        std::pair{E::macOSUnlocked, std::string_view{"macOSUnlocked"}},
        std::pair{E::accountNearLimit, std::string_view{"accountNearLimit"}},
    };
};

/// What the owner must do, in the order returned.
class LockEffect {
  public:
    enum class Kind {
        showCooldown,
        cover,
        uncover,
        verifyPassword,
        showWrongPassword,
        showPasswordsPaused,
        showReady,
        showUnavailable,
        engageMacOSLock,
    };

    /// Show that password entry is blocked until `until`.
    struct ShowCooldown {
        double until = 0;
        bool operator==(const ShowCooldown&) const = default;
    };
    /// Every other case carries no payload.
    template <Kind K>
    struct Plain {
        bool operator==(const Plain&) const = default;
    };

    using Value = std::variant<ShowCooldown, Plain<Kind::cover>, Plain<Kind::uncover>,
                               Plain<Kind::verifyPassword>, Plain<Kind::showWrongPassword>,
                               Plain<Kind::showPasswordsPaused>, Plain<Kind::showReady>,
                               Plain<Kind::showUnavailable>, Plain<Kind::engageMacOSLock>>;

    static LockEffect showCooldown(double until) { return LockEffect{ShowCooldown{until}}; }
    /// Put the lock cover up.
    static LockEffect cover() { return LockEffect{Plain<Kind::cover>{}}; }
    /// Take the lock cover down: the lock is over.
    static LockEffect uncover() { return LockEffect{Plain<Kind::uncover>{}}; }
    /// Verify the submitted password, then send passwordAccepted, passwordRejected or
    /// passwordUnavailable.
    static LockEffect verifyPassword() { return LockEffect{Plain<Kind::verifyPassword>{}}; }
    static LockEffect showWrongPassword() { return LockEffect{Plain<Kind::showWrongPassword>{}}; }
    static LockEffect showPasswordsPaused() {
        return LockEffect{Plain<Kind::showPasswordsPaused>{}};
    }
    static LockEffect showReady() { return LockEffect{Plain<Kind::showReady>{}}; }
    static LockEffect showUnavailable() { return LockEffect{Plain<Kind::showUnavailable>{}}; }
    /// Engage the system screen lock.
    static LockEffect engageMacOSLock() { return LockEffect{Plain<Kind::engageMacOSLock>{}}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    /// `until` of `showCooldown`, else nothing.
    std::optional<double> until() const;

    bool operator==(const LockEffect&) const = default;

  private:
    explicit LockEffect(Value value) : value_(value) {}
    Value value_;
};

template <>
struct EnumCases<LockEffect::Kind> {
    using K = LockEffect::Kind;
    static constexpr std::array values{
        std::pair{K::showCooldown, std::string_view{"showCooldown"}},
        std::pair{K::cover, std::string_view{"cover"}},
        std::pair{K::uncover, std::string_view{"uncover"}},
        std::pair{K::verifyPassword, std::string_view{"verifyPassword"}},
        std::pair{K::showWrongPassword, std::string_view{"showWrongPassword"}},
        std::pair{K::showPasswordsPaused, std::string_view{"showPasswordsPaused"}},
        std::pair{K::showReady, std::string_view{"showReady"}},
        std::pair{K::showUnavailable, std::string_view{"showUnavailable"}},
        std::pair{K::engageMacOSLock, std::string_view{"engageMacOSLock"}},
    };
};

/// "showCooldown(until: 130)", "cover".
std::ostream& operator<<(std::ostream& out, const LockEffect& effect);

class LockMachine {
  public:
    /// Seconds an unconfirmed hand-off waits for the system's report before the own lock
    /// returns.
    static constexpr double confirmWithin = 2.0;

    /// `idle`, with the given back-off and every other field at its initial value.
    explicit LockMachine(Backoff backoff) : backoff_(std::move(backoff)) {}

    /// Applies one event at time `now`; the effects to carry out, in order (empty when the
    /// event does not apply, in which case nothing changed).
    std::vector<LockEffect> handle(LockEvent event, double now);
    /// Starts a lock at `now` that goes on from an earlier one with `failures` rejected passwords
    /// (negative counts as 0): `cover`, then, as the back-off has it for that count,
    /// `showPasswordsPaused`, or `showCooldown` with the whole wait from `now` on. Empty, and
    /// nothing changed, while a lock is in force.
    std::vector<LockEffect> resume(std::int64_t failures, double now);

    const LockPhase& phase() const { return phase_; }
    bool isLocked() const { return phase_.kind() != LockPhase::Kind::idle; }
    bool isHandedOff() const { return phase_.kind() == LockPhase::Kind::handedOff; }
    /// The current phase's failure count; 0 in `idle`.
    std::int64_t failures() const { return phase_.failures(); }
    /// Whether the system reported its screen locked during the current (or last) lock.
    bool macOSLockedDuringLock() const { return macOSLockedDuringLock_; }
    /// The earliest time at which a `clockTick` changes something: the end of a cooldown, the
    /// end of an unconfirmed hand-off's wait, the timed hand-off (while it is still to come).
    /// Nothing in `idle` or when nothing is due. May be far off (a hand-off after 1e99 s).
    std::optional<double> nextDeadline() const;

    /// Settings that outlive locks; a change applies from the next event on.
    const Backoff& backoff() const { return backoff_; }
    void setBackoff(Backoff backoff) { backoff_ = std::move(backoff); }
    /// Seconds after the start of a lock at which it hands off to the system lock, once per lock;
    /// absent: never.
    std::optional<double> handOffAfter() const { return handOffAfter_; }
    void setHandOffAfter(std::optional<double> seconds) { handOffAfter_ = seconds; }
    /// Whether an unlock of the system (after it was locked during this lock) ends the lock.
    bool unlocksWithMacOS() const { return unlocksWithMacOS_; }
    void setUnlocksWithMacOS(bool value) { unlocksWithMacOS_ = value; }

    bool operator==(const LockMachine&) const = default;
    /// "LockMachine(phase: locked(failures: 0), ...)" with every field, the private ones too.
    friend std::ostream& operator<<(std::ostream& out, const LockMachine& machine);

  private:
    std::vector<LockEffect> reject(std::int64_t failures, double now);
    /// The own lock back after a hand-off: ready, or passwords still stopped.
    std::vector<LockEffect> backFromHandOff(std::int64_t failures);

    LockPhase phase_ = LockPhase::idle();
    Backoff backoff_;
    bool macOSLockedDuringLock_ = false;
    std::optional<double> handOffAfter_;
    bool unlocksWithMacOS_ = true;
    /// The time of the `lockRequested` that started the current (or last) lock.
    double lockedAt_ = 0;
    /// Whether the timed hand-off already happened in the current lock.
    bool timedHandOffDone_ = false;
};

}  // namespace torva
