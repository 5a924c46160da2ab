/*
 * Picks the window to open from a few flags, keeping no state between calls.
 */
#include <TorvaCore/settings/LaunchPolicy.hpp>

namespace torva::LaunchPolicy {

LaunchScreen screen(bool iconShown, bool asLoginItem, bool resumingLock, bool onboardingDone,
                    const Environment& environment) {
    // Tested first, so a resumed lock opens no window even when onboarding is not done.
    if (resumingLock) {
        return LaunchScreen::nothing;
    }
    // The map's std::less<> lets the string_view key be looked up without building a std::string.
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
    // An unknown visibility is treated like a visible icon; has_value must come first because it
    // guards the dereference.
    if (!iconShown.has_value() || *iconShown) {
        return false;
    }
    return !asLoginItem && !locked;
}

}  // namespace torva::LaunchPolicy
