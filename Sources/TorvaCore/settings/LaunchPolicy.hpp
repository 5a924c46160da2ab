#pragma once
// Which window the main app opens: at launch (nothing when the launch resumes a lock, else
// onboarding until it is done, then settings only when neither the menu-bar icon nor a login
// item accounts for the launch), when the user opens the running app again, and when the system
// hides its menu-bar icon. The main app passes in what it knows (icon visibility, how it was
// launched, the onboarding record, its environment) and opens the window named; it draws the
// windows itself.
//
// Setting TORVA_NO_ONBOARDING in the environment, to any value, skips onboarding as if it were
// done. An icon whose visibility is not yet known never opens settings on eviction.
// Pure functions; any thread; nothing fails.

#include <TorvaCore/foundation/RawValue.hpp>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace torva {

/// What to open.
enum class LaunchScreen { nothing, settings, onboarding };

template <>
struct EnumCases<LaunchScreen> {
    static constexpr std::array values{
        std::pair{LaunchScreen::nothing, std::string_view{"nothing"}},
        std::pair{LaunchScreen::settings, std::string_view{"settings"}},
        std::pair{LaunchScreen::onboarding, std::string_view{"onboarding"}},
    };
};

namespace LaunchPolicy {

/// The environment variable that skips onboarding (any value, the empty one included).
inline constexpr std::string_view noOnboardingVariable = "TORVA_NO_ONBOARDING";

using Environment = std::map<std::string, std::string, std::less<>>;

/// The window to open at launch. `iconShown`: the menu-bar icon is visible; `asLoginItem`: the
/// login-item mechanism made this launch; `resumingLock`: this launch resumes a lock in force
/// when the app last stopped; `onboardingDone`: OnboardingRecord::isDone.
LaunchScreen screen(bool iconShown, bool asLoginItem, bool resumingLock, bool onboardingDone,
                    const Environment& environment);

/// True exactly when all three are false.
bool showsSettings(bool iconShown, bool asLoginItem, bool resumingLock);

/// The window to open when the user opens the running app again: onboarding when its window is
/// open, else settings.
LaunchScreen reopenScreen(bool onboardingOpen);

/// Whether to show settings when the system hides the menu-bar icon: only when `iconShown` is
/// known to be false and neither `asLoginItem` nor `locked` is true.
bool showsSettingsWhenEvicted(std::optional<bool> iconShown, bool asLoginItem, bool locked);

}  // namespace LaunchPolicy

}  // namespace torva
