#pragma once
// One unlock attempt on a locked app: password entry with cooldowns and a pause (the same
// Backoff rules as the whole-screen lock), or biometrics. Unlike LockMachine it announces
// `showVerifying` before `verifyPassword`, returns to `ready` after a wrong or unverifiable
// password, ends with `unlock`, keeps its failure count outside the phase (never reset: a fresh
// machine starts at 0), and knows no system lock events and no hand-off. Covering the app's
// windows is not its business.
//
// A value: the owner feeds one Event with the current time per `handle` call and carries out the
// returned Effects in order. An event that does not apply changes nothing and returns an empty
// list; nothing fails. Not synchronised: one thread (the owner's main thread) at a time.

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

class AppUnlockMachine {
  public:
    class Phase {
      public:
        enum class Kind { cooldown, ready, verifying, passwordsPaused };

        /// Password entry blocked until `until`.
        struct Cooldown {
            double until = 0;
            bool operator==(const Cooldown&) const = default;
        };
        template <Kind K>
        struct Plain {
            bool operator==(const Plain&) const = default;
        };

        using Value = std::variant<Cooldown, Plain<Kind::ready>, Plain<Kind::verifying>,
                                   Plain<Kind::passwordsPaused>>;

        static Phase cooldown(double until) { return Phase{Cooldown{until}}; }
        /// Waiting for a password or biometrics.
        static Phase ready() { return Phase{Plain<Kind::ready>{}}; }
        /// A submitted password is being verified by the owner.
        static Phase verifying() { return Phase{Plain<Kind::verifying>{}}; }
        /// Password entry stopped; only biometrics end it.
        static Phase passwordsPaused() { return Phase{Plain<Kind::passwordsPaused>{}}; }

        Kind kind() const { return static_cast<Kind>(value_.index()); }
        const Value& value() const { return value_; }
        /// `until` of `cooldown`, else nothing.
        std::optional<double> until() const;

        bool operator==(const Phase&) const = default;

      private:
        explicit Phase(Value value) : value_(value) {}
        Value value_;
    };

    enum class Event {
        passwordSubmitted,
        passwordAccepted,
        passwordRejected,
        passwordUnavailable,
        biometricAccepted,
        clockTick,
        accountNearLimit,
    };

    class Effect {
      public:
        enum class Kind {
            showCooldown,
            verifyPassword,
            unlock,
            showVerifying,
            showWrongPassword,
            showPasswordsPaused,
            showReady,
            showUnavailable,
        };

        /// Show that password entry is blocked until `until`.
        struct ShowCooldown {
            double until = 0;
            bool operator==(const ShowCooldown&) const = default;
        };
        template <Kind K>
        struct Plain {
            bool operator==(const Plain&) const = default;
        };

        using Value = std::variant<ShowCooldown, Plain<Kind::verifyPassword>, Plain<Kind::unlock>,
                                   Plain<Kind::showVerifying>, Plain<Kind::showWrongPassword>,
                                   Plain<Kind::showPasswordsPaused>, Plain<Kind::showReady>,
                                   Plain<Kind::showUnavailable>>;

        static Effect showCooldown(double until) { return Effect{ShowCooldown{until}}; }
        /// Verify the submitted password, then send passwordAccepted, passwordRejected or
        /// passwordUnavailable.
        static Effect verifyPassword() { return Effect{Plain<Kind::verifyPassword>{}}; }
        /// The app is unlocked.
        static Effect unlock() { return Effect{Plain<Kind::unlock>{}}; }
        static Effect showVerifying() { return Effect{Plain<Kind::showVerifying>{}}; }
        static Effect showWrongPassword() { return Effect{Plain<Kind::showWrongPassword>{}}; }
        static Effect showPasswordsPaused() { return Effect{Plain<Kind::showPasswordsPaused>{}}; }
        static Effect showReady() { return Effect{Plain<Kind::showReady>{}}; }
        static Effect showUnavailable() { return Effect{Plain<Kind::showUnavailable>{}}; }

        Kind kind() const { return static_cast<Kind>(value_.index()); }
        const Value& value() const { return value_; }
        /// `until` of `showCooldown`, else nothing.
        std::optional<double> until() const;

        bool operator==(const Effect&) const = default;

      private:
        explicit Effect(Value value) : value_(value) {}
        Value value_;
    };

    /// `ready`, 0 failures.
    explicit AppUnlockMachine(Backoff backoff) : backoff_(std::move(backoff)) {}

    /// Applies one event at time `now`; the effects to carry out, in order (empty when the event
    /// does not apply, in which case nothing changed).
    std::vector<Effect> handle(Event event, double now);

    const Backoff& backoff() const { return backoff_; }
    const Phase& phase() const { return phase_; }
    /// Passwords rejected since the machine was made.
    std::int64_t failures() const { return failures_; }

    bool operator==(const AppUnlockMachine&) const = default;

  private:
    Backoff backoff_;
    Phase phase_ = Phase::ready();
    std::int64_t failures_ = 0;
};

template <>
struct EnumCases<AppUnlockMachine::Phase::Kind> {
    using K = AppUnlockMachine::Phase::Kind;
    static constexpr std::array values{
        std::pair{K::cooldown, std::string_view{"cooldown"}},
        std::pair{K::ready, std::string_view{"ready"}},
        std::pair{K::verifying, std::string_view{"verifying"}},
        std::pair{K::passwordsPaused, std::string_view{"passwordsPaused"}},
    };
};

template <>
struct EnumCases<AppUnlockMachine::Event> {
    using E = AppUnlockMachine::Event;
    static constexpr std::array values{
        std::pair{E::passwordSubmitted, std::string_view{"passwordSubmitted"}},
        std::pair{E::passwordAccepted, std::string_view{"passwordAccepted"}},
        std::pair{E::passwordRejected, std::string_view{"passwordRejected"}},
        std::pair{E::passwordUnavailable, std::string_view{"passwordUnavailable"}},
        std::pair{E::biometricAccepted, std::string_view{"biometricAccepted"}},
        std::pair{E::clockTick, std::string_view{"clockTick"}},
        std::pair{E::accountNearLimit, std::string_view{"accountNearLimit"}},
    };
};

template <>
struct EnumCases<AppUnlockMachine::Effect::Kind> {
    using K = AppUnlockMachine::Effect::Kind;
    static constexpr std::array values{
        std::pair{K::showCooldown, std::string_view{"showCooldown"}},
        std::pair{K::verifyPassword, std::string_view{"verifyPassword"}},
        std::pair{K::unlock, std::string_view{"unlock"}},
        std::pair{K::showVerifying, std::string_view{"showVerifying"}},
        std::pair{K::showWrongPassword, std::string_view{"showWrongPassword"}},
        std::pair{K::showPasswordsPaused, std::string_view{"showPasswordsPaused"}},
        std::pair{K::showReady, std::string_view{"showReady"}},
        std::pair{K::showUnavailable, std::string_view{"showUnavailable"}},
    };
};

/// "cooldown(until: 110)", "ready".
std::ostream& operator<<(std::ostream& out, const AppUnlockMachine::Phase& phase);
/// "showCooldown(until: 110)", "unlock".
std::ostream& operator<<(std::ostream& out, const AppUnlockMachine::Effect& effect);
/// "AppUnlockMachine(phase: ready, failures: 0, backoff: ...)".
std::ostream& operator<<(std::ostream& out, const AppUnlockMachine& machine);

}  // namespace torva
