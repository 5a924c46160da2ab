#pragma once
// The first-run flow: four steps (welcome, shortcuts, private apps, finish), one try of the lock
// at the shortcuts step, and a choice of private apps; at the end, what to apply. The main app's
// onboarding window owns the flow, draws each step, performs the try-out lock and applies the
// outcome (its texts are in OnboardingText.hpp, the apps it offers come from OnboardingApps.hpp,
// and it marks the flow completed with OnboardingRecord.hpp).
//
// `OnboardingFlow` is a value advanced by one call per user action; an operation that does not
// apply in the current state does nothing (`startTry` says so by returning false). While the
// try-out lock runs the user cannot leave the step, and the lock can be tried once per flow.
// Pure values and functions; any thread; nothing fails.

#include <TorvaCore/foundation/RawValue.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

enum class OnboardingStep : std::int64_t {
    welcome = 0,
    shortcuts = 1,
    privateApps = 2,
    finish = 3
};

/// The step with that integer raw value (0 to 3); none for any other.
std::optional<OnboardingStep> onboardingStep(std::int64_t rawValue);

template <>
struct EnumCases<OnboardingStep> {
    static constexpr std::array values{
        std::pair{OnboardingStep::welcome, std::string_view{"welcome"}},
        std::pair{OnboardingStep::shortcuts, std::string_view{"shortcuts"}},
        std::pair{OnboardingStep::privateApps, std::string_view{"privateApps"}},
        std::pair{OnboardingStep::finish, std::string_view{"finish"}},
    };
};

class OnboardingFlow {
  public:
    enum class Trial { idle, locking, done };

    /// What to apply when the flow is finished.
    struct Outcome {
        std::vector<std::string> privateApps;
        bool launchAtLogin = true;
        bool operator==(const Outcome&) const = default;
    };

    OnboardingFlow() = default;

    OnboardingStep step() const { return step_; }
    Trial trial() const { return trial_; }
    const std::set<std::string, std::less<>>& chosenApps() const { return chosenApps_; }
    /// Whether the app is to open at login; the caller writes it directly.
    bool launchAtLogin = true;

    /// One step forward, unless the try-out lock runs or the step is `finish`.
    void next();
    /// One step back, unless the try-out lock runs or the step is `welcome`.
    void back();
    /// Begins the try-out lock at `shortcuts` when it has not been tried: true, and the caller
    /// then starts the lock. Otherwise false and nothing changes.
    bool startTry();
    /// The caller could not start the try-out lock: back to `idle`.
    void tryDidNotStart();
    /// The try-out lock was unlocked: `done`, for the rest of this flow.
    void lockEnded();
    /// Ticks `bundleID` when it is not ticked, else unticks it.
    void toggle(std::string_view bundleID);
    /// Leaves the private-apps step without any: unticks all and goes to `finish`.
    void skipPrivateApps();
    /// At `finish`: the elements of `order` that are ticked, in the order of `order` (ticked apps
    /// missing from `order` are dropped), and `launchAtLogin`. Before `finish`: none.
    std::optional<Outcome> outcome(const std::vector<std::string>& order) const;

    bool operator==(const OnboardingFlow&) const = default;

  private:
    OnboardingStep step_ = OnboardingStep::welcome;
    Trial trial_ = Trial::idle;
    std::set<std::string, std::less<>> chosenApps_;
};

template <>
struct EnumCases<OnboardingFlow::Trial> {
    static constexpr std::array values{
        std::pair{OnboardingFlow::Trial::idle, std::string_view{"idle"}},
        std::pair{OnboardingFlow::Trial::locking, std::string_view{"locking"}},
        std::pair{OnboardingFlow::Trial::done, std::string_view{"done"}},
    };
};

std::ostream& operator<<(std::ostream& out, const OnboardingFlow& flow);
std::ostream& operator<<(std::ostream& out, const OnboardingFlow::Outcome& outcome);

}  // namespace torva
