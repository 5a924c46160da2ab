/*
 * Checks the trigger zone computed for each corner of a display, and which corners count as taken
 * by macOS when given a dictionary of Dock settings. Both calls depend only on their arguments, so
 * the tests pass literal input and compare the result.
 */
#include <TorvaCore/settings/HotCorner.hpp>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace torva {
namespace {

using Corner = TriggerSettings::Corner;

TEST(HotCorner, ZonesInToolkitSpace) {
    struct Case {
        Corner corner;
        Rect display;
        Rect expected;
    };
    const Rect primary{0, 0, 1440, 900};
    // A display to the left of the primary, raised by 100. With y growing upwards, its top row is
    // 100 + 1080 - 1 = 1179 and its last column is -1920 + 1920 - 1 = -1.
    const Rect side{-1920, 100, 1920, 1080};
    const std::vector<Case> cases{
        {Corner::topLeft, primary, Rect{0, 899, 1, 1}},
        {Corner::topRight, primary, Rect{1439, 899, 1, 1}},
        {Corner::bottomLeft, primary, Rect{0, 0, 1, 1}},
        {Corner::bottomRight, primary, Rect{1439, 0, 1, 1}},
        {Corner::topLeft, side, Rect{-1920, 1179, 1, 1}},
        {Corner::bottomRight, side, Rect{-1, 100, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.corner));
        EXPECT_EQ(HotCorner::rect(c.corner, c.display), c.expected);
    }
}

TEST(HotCorner, CornersTheDockUses) {
    EXPECT_TRUE(HotCorner::cornersMacOSUses({}).empty());
    // A stored 1 leaves the corner free, as 0 does below, while 13 takes it.
    EXPECT_EQ(HotCorner::cornersMacOSUses({{"wvous-tl-corner", 1}, {"wvous-br-corner", 13}}),
              std::set<Corner>{Corner::bottomRight});
    // Only numbers such as 2 and 2.5 take a corner. The string "5" and the boolean do not, and the
    // modifier key is ignored.
    EXPECT_EQ(HotCorner::cornersMacOSUses({{"wvous-tr-corner", 2},
                                           {"wvous-bl-corner", 2.5},
                                           {"wvous-tl-corner", "5"},
                                           {"wvous-br-corner", true},
                                           {"wvous-tl-modifier", 4}}),
              (std::set<Corner>{Corner::topRight, Corner::bottomLeft}));
    EXPECT_TRUE(HotCorner::cornersMacOSUses({{"wvous-tl-corner", 0}}).empty());
}

}  // namespace
}  // namespace torva
