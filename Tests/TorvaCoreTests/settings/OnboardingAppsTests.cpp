/*
 * Checks that the suggested private apps are filtered by a caller-supplied test for whether an app
 * is installed.
 */
#include <TorvaCore/settings/OnboardingApps.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>

#include <gtest/gtest.h>

namespace torva {
namespace {

using IDs = std::vector<std::string>;

TEST(OnboardingApps, Detected) {
    const auto all = OnboardingApps::detected([](std::string_view) { return true; });
    EXPECT_EQ(all, IDs(PrivateAppList::suggestions.begin(), PrivateAppList::suggestions.end()));
    EXPECT_TRUE(OnboardingApps::detected([](std::string_view) { return false; }).empty());
    // The result keeps the order of the suggestions, so mail comes before Notes although the
    // predicate names them the other way round.
    EXPECT_EQ(OnboardingApps::detected([](std::string_view id) {
                  return id == "com.apple.Notes" || id == "com.apple.mail";
              }),
              (IDs{"com.apple.mail", "com.apple.Notes"}));
}

}  // namespace
}  // namespace torva
