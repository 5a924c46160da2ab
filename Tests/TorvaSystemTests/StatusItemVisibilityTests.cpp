// StatusItemVisibility over the fake window list: what is asked, and what is made of the answers.

#include <TorvaSystem/StatusItemVisibility.hpp>

#include <gtest/gtest.h>

#include "FakeDesktop.hpp"

namespace torva::test {
namespace {

TEST(StatusItemVisibilityTest, ByNumber) {
    FakeWindowList windows;
    windows.byNumber = {{5, windowEntry(5, 1, 25, {0, 0, 20, 20}, true)},
                        {6, windowEntry(6, 1, 25, {0, 0, 20, 20}, false)},
                        {7, windowEntry(7, 1, 25, {0, 0, 20, 20}, std::nullopt)}};
    // The last value is 2^32, one past the largest unsigned 32-bit number. All three must be
    // rejected before the list is consulted, which the empty record of questions confirms.
    for (const std::int64_t outside :
         {std::int64_t{0}, std::int64_t{-5}, std::int64_t{4294967296}}) {
        EXPECT_EQ(StatusItemVisibility::isShown(windows, outside), std::nullopt) << outside;
    }
    EXPECT_TRUE(windows.asked.empty());
    EXPECT_EQ(StatusItemVisibility::isShown(windows, 5), true);
    EXPECT_EQ(StatusItemVisibility::isShown(windows, 6), false);
    // Window 7 exists but carries no on-screen flag, which counts as not shown; window 8 has no
    // entry at all, so its answer is unknown.
    EXPECT_EQ(StatusItemVisibility::isShown(windows, 7), false);
    EXPECT_EQ(StatusItemVisibility::isShown(windows, 8), std::nullopt);
    EXPECT_EQ(StatusItemVisibility::isShown(windows, 4294967295), std::nullopt);
    windows.failDescriptions = true;
    // The same window was shown a moment ago; a failed lookup gives unknown, not false.
    EXPECT_EQ(StatusItemVisibility::isShown(windows, 5), std::nullopt);
}

// No description means unknown. Once there is one, only a boolean true counts as shown: a missing
// key or the string "yes" gives false.
TEST(StatusItemVisibilityTest, ByDescription) {
    EXPECT_EQ(StatusItemVisibility::isShown(std::nullopt), std::nullopt);
    EXPECT_EQ(StatusItemVisibility::isShown(PropertyValue::Dictionary{}), false);
    EXPECT_EQ(
        StatusItemVisibility::isShown(PropertyValue::Dictionary{{"kCGWindowIsOnscreen", "yes"}}),
        false);
    EXPECT_EQ(
        StatusItemVisibility::isShown(PropertyValue::Dictionary{{"kCGWindowIsOnscreen", true}}),
        true);
}

}  // namespace
}  // namespace torva::test
