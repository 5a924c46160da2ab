/*
 * Checks which screen, if any, appears when the app launches, is reopened or is evicted. At
 * launch, resuming a lock comes first and shows nothing. Next comes onboarding, unless it is done
 * or skipped through the environment. Settings come last, and only when the icon is hidden and the
 * launch is not as a login item.
 */
#include <TorvaCore/settings/LaunchPolicy.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace torva {
namespace {

TEST(LaunchPolicy, Screen) {
    struct Case {
        const char* name;
        bool iconShown;
        bool asLoginItem;
        bool resumingLock;
        bool onboardingDone;
        LaunchPolicy::Environment environment;
        LaunchScreen expected;
    };
    // The presence of the key is what counts, so an empty value is enough to skip onboarding. The
    // name must match in full: the row with a trailing S still gets onboarding.
    const LaunchPolicy::Environment skip{{"TORVA_NO_ONBOARDING", ""}};
    const std::vector<Case> cases{
        {"resuming a lock on first launch", false, false, true, false, {}, LaunchScreen::nothing},
        {"resuming a lock", false, false, true, true, {}, LaunchScreen::nothing},
        {"done, icon shown", true, false, false, true, {}, LaunchScreen::nothing},
        {"done, login item", false, true, false, true, {}, LaunchScreen::nothing},
        {"done, icon hidden", false, false, false, true, {}, LaunchScreen::settings},
        {"first launch", false, false, false, false, {}, LaunchScreen::onboarding},
        {"first launch, icon shown", true, true, false, false, {}, LaunchScreen::onboarding},
        {"skipped with an empty value", false, false, false, false, skip, LaunchScreen::settings},
        {"skipped, icon shown", true, false, false, false, skip, LaunchScreen::nothing},
        {"other variables",
         false,
         false,
         false,
         false,
         {{"TORVA_NO_ONBOARDINGS", "1"}},
         LaunchScreen::onboarding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaunchPolicy::screen(c.iconShown, c.asLoginItem, c.resumingLock, c.onboardingDone,
                                       c.environment),
                  c.expected);
    }
}

TEST(LaunchPolicy, SettingsReopenAndEviction) {
    // Settings show only when all three flags are false. Each line below turns on a single flag to
    // prove that it is enough to suppress them.
    EXPECT_TRUE(LaunchPolicy::showsSettings(false, false, false));
    EXPECT_FALSE(LaunchPolicy::showsSettings(true, false, false));
    EXPECT_FALSE(LaunchPolicy::showsSettings(false, true, false));
    EXPECT_FALSE(LaunchPolicy::showsSettings(false, false, true));

    EXPECT_EQ(LaunchPolicy::reopenScreen(true), LaunchScreen::onboarding);
    EXPECT_EQ(LaunchPolicy::reopenScreen(false), LaunchScreen::settings);

    // The first argument has three states. Only a known false lets settings show; no value behaves
    // like true. Either of the other two flags still suppresses them.
    EXPECT_FALSE(LaunchPolicy::showsSettingsWhenEvicted(std::nullopt, false, false));
    EXPECT_FALSE(LaunchPolicy::showsSettingsWhenEvicted(true, false, false));
    EXPECT_TRUE(LaunchPolicy::showsSettingsWhenEvicted(false, false, false));
    EXPECT_FALSE(LaunchPolicy::showsSettingsWhenEvicted(false, true, false));
    EXPECT_FALSE(LaunchPolicy::showsSettingsWhenEvicted(false, false, true));
}

}  // namespace
}  // namespace torva
