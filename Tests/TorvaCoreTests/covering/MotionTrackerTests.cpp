/*
 * Checks how MotionTracker reports moving windows by comparing each update with the one before. It
 * keeps a frame and the time of the last change per window number, and a window counts as moving
 * while less than rest has passed since then. Updates therefore depend on each other and must run
 * in time order.
 */
#include <TorvaCore/covering/MotionTracker.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace torva {
namespace {

WindowInfo window(std::int64_t number, Rect bounds) {
    return WindowInfo{number, 10, 0, bounds};
}

const Rect home{0, 0, 100, 100};
const Rect moved{5, 0, 100, 100};

TEST(MotionTrackerTests, AWindowMovesUntilRestAfterItsLastChange) {
    MotionTracker tracker{0.5};
    struct Step {
        double now;
        Rect frame;
        bool moving;
    };
    const Step steps[] = {
        {10, home, false},                          // first seen: never moving
        {11, moved, true},                          // changed
        {11.4, moved, true}, {11.5, moved, false},  // exactly rest later: no longer
        {20, moved, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now);
        EXPECT_EQ(tracker.update({window(1, s.frame)}, s.now).contains(1), s.moving);
    }
    // The entry still holds the change at 11: a longer rest makes the window moving again.
    tracker.rest = 10;
    // The age is 20 - 11 = 9, below the new rest of 10; at 21 it is exactly 10 and the motion
    // ends.
    EXPECT_TRUE(tracker.update({window(1, moved)}, 20).contains(1));
    EXPECT_FALSE(tracker.update({window(1, moved)}, 21).contains(1));
}

TEST(MotionTrackerTests, ReportsOnlyTheWindowsThatMove) {
    MotionTracker tracker{1};
    tracker.update({window(1, home), window(2, home), window(3, home)}, 0);
    // Window 3 keeps its origin and only loses 10 points of height, so a change of size counts as
    // motion too.
    const IDSet moving =
        tracker.update({window(1, moved), window(2, home), window(3, {0, 0, 100, 90})}, 0.1);
    EXPECT_EQ(moving, (IDSet{1, 3}));
}

TEST(MotionTrackerTests, ZeroOrNegativeRestNeverReportsMotion) {
    for (const double rest : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(rest);
        MotionTracker tracker{rest};
        tracker.update({window(1, home)}, 0);
        // The change has an age of 0 here, and 0 is not less than a rest of 0, of -1 or of NaN.
        EXPECT_TRUE(tracker.update({window(1, moved)}, 1).empty());
        EXPECT_TRUE(tracker.update({window(1, moved)}, 1).empty());
    }
}

TEST(MotionTrackerTests, AWindowThatVanishesStartsAfresh) {
    MotionTracker tracker{5};
    tracker.update({window(1, home), window(2, home)}, 0);
    EXPECT_TRUE(tracker.update({window(2, home)}, 1).empty());
    // Window 1 was missing from the update at 1, so its entry is gone and the different frame
    // counts as a first sighting. The next update reports it because that sighting was stored.
    EXPECT_TRUE(tracker.update({window(1, moved), window(2, home)}, 2).empty());
    EXPECT_EQ(tracker.update({window(1, home), window(2, home)}, 3), (IDSet{1}));
}

TEST(MotionTrackerTests, ANaNTimeCountsAsNotMoving) {
    MotionTracker tracker{1};
    tracker.update({window(1, home)}, 0);
    EXPECT_EQ(tracker.update({window(1, moved)}, 1), (IDSet{1}));
    // The age becomes NaN, and no comparison with rest holds for it.
    EXPECT_TRUE(
        tracker.update({window(1, moved)}, std::numeric_limits<double>::quiet_NaN()).empty());
}

TEST(MotionTrackerTests, AWindowListedTwiceIsRememberedByItsLaterEntry) {
    MotionTracker tracker{1};
    tracker.update({window(1, home)}, 0);
    // Both entries are judged against what the last update saw; the later one is remembered.
    EXPECT_EQ(tracker.update({window(1, home), window(1, moved)}, 1), (IDSet{1}));
    // Back to `home` is a change only if `moved` was remembered.
    EXPECT_EQ(tracker.update({window(1, home)}, 5), (IDSet{1}));
}

}  // namespace
}  // namespace torva
