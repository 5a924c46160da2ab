#include <TorvaCore/settings/OnboardingFlow.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>

#include <iomanip>

namespace torva {

std::optional<OnboardingStep> onboardingStep(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 3) {
        return std::nullopt;
    }
    return static_cast<OnboardingStep>(rawValue);
}

void OnboardingFlow::next() {
    if (trial_ != Trial::locking && step_ != OnboardingStep::finish) {
        step_ = static_cast<OnboardingStep>(static_cast<std::int64_t>(step_) + 1);
    }
}

void OnboardingFlow::back() {
    if (trial_ != Trial::locking && step_ != OnboardingStep::welcome) {
        step_ = static_cast<OnboardingStep>(static_cast<std::int64_t>(step_) - 1);
    }
}

bool OnboardingFlow::startTry() {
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

namespace OnboardingApps {

std::vector<std::string> detected(const std::function<bool(std::string_view)>& installed) {
    std::vector<std::string> found;
    for (const auto id : PrivateAppList::suggestions) {
        if (installed(id)) {
            found.emplace_back(id);
        }
    }
    return found;
}

}  // namespace OnboardingApps

namespace OnboardingText {

std::optional<std::string_view> browserNote(const std::optional<Shortcut>& lockMac) {
    if (lockMac && *lockMac == Shortcut::lockMac) {
        return browserNoteText;
    }
    return std::nullopt;
}

}  // namespace OnboardingText

namespace OnboardingRecord {

bool isDone(const UserDefaults& defaults) {
    return defaults.boolForKey(key);
}

void markDone(UserDefaults& defaults) {
    defaults.setBool(key, true);
}

}  // namespace OnboardingRecord

namespace LaunchPolicy {

LaunchScreen screen(bool iconShown, bool asLoginItem, bool resumingLock, bool onboardingDone,
                    const Environment& environment) {
    if (resumingLock) {
        return LaunchScreen::nothing;
    }
    if (onboardingDone || environment.contains(noOnboardingVariable)) {
        return (iconShown || asLoginItem) ? LaunchScreen::nothing : LaunchScreen::settings;
    }
    return LaunchScreen::onboarding;
}

bool showsSettings(bool iconShown, bool asLoginItem, bool resumingLock) {
    return !iconShown && !asLoginItem && !resumingLock;
}

LaunchScreen reopenScreen(bool onboardingOpen) {
    return onboardingOpen ? LaunchScreen::onboarding : LaunchScreen::settings;
}

bool showsSettingsWhenEvicted(std::optional<bool> iconShown, bool asLoginItem, bool locked) {
    if (!iconShown.has_value() || *iconShown) {
        return false;
    }
    return !asLoginItem && !locked;
}

}  // namespace LaunchPolicy

namespace QuitPolicy {

namespace {
constexpr std::uint32_t code(const char (&text)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}
}  // namespace

Reason reason(std::optional<std::uint32_t> quitCode) {
    if (!quitCode) {
        return Reason::user;
    }
    switch (*quitCode) {
        case code("logo"):
        case code("rlgo"):
            return Reason::logOut;
        case code("rest"):
        case code("rrst"):
            return Reason::restart;
        case code("shut"):
        case code("rsdn"):
            return Reason::shutDown;
        default:
            return Reason::user;
    }
}

bool mayQuit(std::int64_t appLocks, bool macLocked, Reason reason) {
    if (reason != Reason::user) {
        return true;
    }
    return appLocks == 0 && !macLocked;
}

}  // namespace QuitPolicy

}  // namespace torva
