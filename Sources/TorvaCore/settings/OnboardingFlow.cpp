/*
 * Moves the first-run flow between its steps, tracks a trial lock and gathers the chosen apps into
 * an outcome. The trial goes from idle to locking in startTry, then to done through lockEnded or
 * back to idle through tryDidNotStart; while it is locking, next and back do nothing. An outcome
 * exists only on the finish step.
 */
#include <TorvaCore/settings/OnboardingFlow.hpp>

#include <iomanip>

namespace torva {

// The range is checked before the cast: 0 to 3 give a step, -1 and 4 give nothing. The bound is a
// literal, so it has to grow with the enumeration.
std::optional<OnboardingStep> onboardingStep(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 3) {
        return std::nullopt;
    }
    return static_cast<OnboardingStep>(rawValue);
}

void OnboardingFlow::next() {
    if (trial_ != Trial::locking && step_ != OnboardingStep::finish) {
        // Adding 1 relies on the steps having consecutive values; the guard on finish keeps the
        // cast from running past the end.
        step_ = static_cast<OnboardingStep>(static_cast<std::int64_t>(step_) + 1);
    }
}

void OnboardingFlow::back() {
    if (trial_ != Trial::locking && step_ != OnboardingStep::welcome) {
        step_ = static_cast<OnboardingStep>(static_cast<std::int64_t>(step_) - 1);
    }
}

bool OnboardingFlow::startTry() {
    // Only an idle trial can start, so one that is done cannot be repeated.
    if (step_ != OnboardingStep::shortcuts || trial_ != Trial::idle) {
        return false;
    }
    trial_ = Trial::locking;
    return true;
}

void OnboardingFlow::tryDidNotStart() {
    if (trial_ == Trial::locking) {
        trial_ = Trial::idle;
    }
}

void OnboardingFlow::lockEnded() {
    // The end of a lock that no trial started changes nothing here.
    if (trial_ == Trial::locking) {
        trial_ = Trial::done;
    }
}

void OnboardingFlow::toggle(std::string_view bundleID) {
    const auto it = chosenApps_.find(bundleID);
    if (it != chosenApps_.end()) {
        chosenApps_.erase(it);
    } else {
        chosenApps_.emplace(bundleID);
    }
}

void OnboardingFlow::skipPrivateApps() {
    chosenApps_.clear();
    step_ = OnboardingStep::finish;
}

std::optional<OnboardingFlow::Outcome> OnboardingFlow::outcome(
    const std::vector<std::string>& order) const {
    if (step_ != OnboardingStep::finish) {
        return std::nullopt;
    }
    Outcome result{{}, launchAtLogin};
    // Walking `order` rather than the set gives the caller's order; a chosen id missing from
    // `order` is dropped.
    for (const auto& id : order) {
        if (chosenApps_.contains(id)) {
            result.privateApps.push_back(id);
        }
    }
    return result;
}

std::ostream& operator<<(std::ostream& out, const OnboardingFlow& flow) {
    out << "OnboardingFlow(step: " << flow.step() << ", trial: " << flow.trial()
        << ", chosenApps: [";
    bool first = true;
    for (const auto& id : flow.chosenApps()) {
        out << (first ? "" : ", ") << std::quoted(id);
        first = false;
    }
    return out << "], launchAtLogin: " << (flow.launchAtLogin ? "true" : "false") << ")";
}

std::ostream& operator<<(std::ostream& out, const OnboardingFlow::Outcome& outcome) {
    out << "Outcome(privateApps: [";
    for (std::size_t i = 0; i < outcome.privateApps.size(); ++i) {
        out << (i ? ", " : "") << std::quoted(outcome.privateApps[i]);
    }
    return out << "], launchAtLogin: " << (outcome.launchAtLogin ? "true" : "false") << ")";
}

}  // namespace torva
