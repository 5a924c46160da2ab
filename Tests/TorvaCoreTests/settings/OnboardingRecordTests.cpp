/*
 * Checks that finished onboarding is stored as a boolean true under a fixed key, and that an empty
 * store reads as not done.
 */
#include <TorvaCore/settings/OnboardingRecord.hpp>

#include <gtest/gtest.h>

namespace torva {
namespace {

TEST(OnboardingRecord, MarkAndRead) {
    InMemoryUserDefaults defaults;
    EXPECT_FALSE(OnboardingRecord::isDone(defaults));
    OnboardingRecord::markDone(defaults);
    EXPECT_TRUE(OnboardingRecord::isDone(defaults));
    EXPECT_EQ(defaults.objectForKey("onboardingCompleted"), PropertyValue{true});
}

}  // namespace
}  // namespace torva
