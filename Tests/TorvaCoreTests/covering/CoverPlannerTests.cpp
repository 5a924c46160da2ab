/*
 * Checks how CoverPlanner picks the windows to hide and the rectangles that hide them. plan
 * filters the window list by layer, size and owner; the active process or a peek point can then
 * reveal private windows, while locked ones stay covered. A moving window gets the union of the
 * displays it meets, any other its own frame grown by a point. The list runs front to back, and
 * that order decides both the order of the requests and which window a peek hits. pieces,
 * shieldRect and isHeadingHome are tested separately, on plain rectangles.
 */
#include <TorvaCore/covering/CoverPlanner.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace torva {
namespace {

constexpr std::int64_t own = 1;
constexpr std::int64_t locked = 100;
constexpr std::int64_t privateA = 200;
constexpr std::int64_t privateB = 201;
constexpr std::int64_t other = 300;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The displays meet at x = 1440 and differ in height, so a union of both is 3360 by 1080.
const std::vector<Rect> twoDisplays{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};

// activePID, peek and moving keep their defaults, so a test that depends on one must set it on the
// returned value.
CoverInputs inputs(std::vector<WindowInfo> windows) {
    CoverInputs in;
    in.windows = std::move(windows);
    in.lockedPIDs = {locked};
    in.privatePIDs = {privateA, privateB};
    in.displays = twoDisplays;
    in.ownPID = own;
    return in;
}

std::vector<std::int64_t> coveredWindows(const std::vector<CoverRequest>& requests) {
    std::vector<std::int64_t> numbers;
    for (const CoverRequest& r : requests) {
        numbers.push_back(r.window);
    }
    return numbers;
}

TEST(CoverPlannerTests, CoversLockedAndPrivateWindowsInStackingOrder) {
    const CoverInputs in = inputs({
        {10, privateA, 0, {100, 100, 400, 300}},
        {11, other, 0, {0, 0, 800, 600}},
        {12, locked, 3, {50, 60, 200, 100}},
        {13, locked, 0, {10, 10, 300, 200}},
    });
    // Requests keep the input order and are not grouped by kind; window 11 drops out because its
    // process is in neither set. Each edge moves out by one point, so {100, 100, 400, 300} becomes
    // {99, 99, 402, 302}. The last field is the window's layer, 3 for window 12.
    const std::vector<CoverRequest> expected{
        {10, privateA, CoverKind::privateApp, {99, 99, 402, 302}, false, 0},
        {12, locked, CoverKind::appLock, {49, 59, 202, 102}, false, 3},
        {13, locked, CoverKind::appLock, {9, 9, 302, 202}, false, 0},
    };
    EXPECT_EQ(CoverPlanner::plan(in), expected);
}

TEST(CoverPlannerTests, DropsWindowsByLayerOwnerAndSize) {
    struct Case {
        const char* name;
        WindowInfo window;
        bool covered;
    };
    // Layers 0 and 19 pass, -1 and 20 do not, and both sides must measure at least 24. Size is
    // judged by magnitude, so -30 by -30 passes as 30 by 30, while NaN on either side fails.
    const Case cases[] = {
        {"layer 19", {1, locked, 19, {0, 0, 100, 100}}, true},
        {"layer 20", {1, locked, 20, {0, 0, 100, 100}}, false},
        {"layer 25", {1, locked, 25, {0, 0, 100, 100}}, false},
        {"negative layer", {1, locked, -1, {0, 0, 100, 100}}, false},
        {"own window though own is locked", {1, own, 0, {0, 0, 100, 100}}, false},
        {"23.5 wide", {1, locked, 0, {0, 0, 23.5, 400}}, false},
        {"23.5 high", {1, privateA, 0, {0, 0, 400, 23.5}}, false},
        {"exactly 24 by 24", {1, locked, 0, {0, 0, 24, 24}}, true},
        {"negative extents count by size", {1, locked, 0, {100, 100, -30, -30}}, true},
        {"NaN width", {1, locked, 0, {0, 0, nan, 100}}, false},
        {"NaN height", {1, privateA, 0, {0, 0, 100, nan}}, false},
        {"neither locked nor private", {1, other, 0, {0, 0, 100, 100}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoverInputs in = inputs({c.window});
        // Without this the row for the own process would pass merely because that process is in
        // neither set. Now only the ownPID rule can drop it.
        in.lockedPIDs.insert(own);
        EXPECT_EQ(CoverPlanner::plan(in).size(), c.covered ? 1U : 0U);
    }
    // The grown frame of a window with negative extents is standardised.
    EXPECT_EQ(CoverPlanner::plan(inputs({{1, locked, 0, {100, 100, -30, -30}}}))[0].rect,
              (Rect{69, 69, 32, 32}));
}

TEST(CoverPlannerTests, ActiveAppAndPeekRevealOnlyPrivateWindows) {
    const std::vector<WindowInfo> windows{
        {1, locked, 0, {0, 0, 200, 200}},
        {2, privateA, 0, {300, 0, 200, 200}},
        {3, privateB, 0, {600, 0, 200, 200}},
    };
    struct Case {
        const char* name;
        std::optional<std::int64_t> activePID;
        std::optional<Point> peek;
        std::vector<std::int64_t> covered;
    };
    // Private A spans x 300 to 500 and y 0 to 200 with the far edges excluded, so peeks at x = 300
    // or y = 0 reveal it and peeks at x = 500 or y = 200 do not. Window 1 is locked and appears in
    // every row.
    const Case cases[] = {
        {"nothing active", std::nullopt, std::nullopt, {1, 2, 3}},
        {"private A active", privateA, std::nullopt, {1, 3}},
        {"locked app active and peeked at", locked, Point{100, 100}, {1, 2, 3}},
        {"peek into private B", std::nullopt, Point{700, 100}, {1, 2}},
        {"peek on the left edge of A", std::nullopt, Point{300, 100}, {1, 3}},
        {"peek on the right edge of A", std::nullopt, Point{500, 100}, {1, 2, 3}},
        {"peek on the bottom edge of A", std::nullopt, Point{400, 200}, {1, 2, 3}},
        {"peek on the top edge of A", std::nullopt, Point{400, 0}, {1, 3}},
        {"peek on no window", std::nullopt, Point{5000, 5000}, {1, 2, 3}},
        {"other app active", other, std::nullopt, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoverInputs in = inputs(windows);
        in.activePID = c.activePID;
        in.peek = c.peek;
        const auto result = CoverPlanner::plan(in);
        EXPECT_EQ(coveredWindows(result), c.covered);
        // front() needs a non-empty result, which holds because locked window 1 is covered in
        // every case and comes first.
        EXPECT_EQ(result.front().kind, CoverKind::appLock);
    }
}

TEST(CoverPlannerTests, PeekRevealsOnlyTheFrontMostWindowUnderThePoint) {
    const Point point{150, 150};
    struct Case {
        const char* name;
        std::vector<WindowInfo> windows;
        std::vector<std::int64_t> covered;
    };
    // The first eligible window under the point takes the peek, even if it belongs to an ordinary
    // app and nothing gets revealed. Own windows and layer 20 are skipped, but the size and
    // negative layer limits for covers do not apply here: the 20 by 20 window on layer -5 contains
    // (150, 150) and so keeps A covered.
    const Case cases[] = {
        {"private B behind private A stays covered",
         {{1, privateA, 0, {100, 100, 200, 200}}, {2, privateB, 0, {0, 0, 400, 400}}},
         {2}},
        {"another app's window in front shields A from the peek",
         {{1, other, 0, {0, 0, 400, 400}}, {2, privateA, 0, {100, 100, 200, 200}}},
         {2}},
        {"Kavra's own window in front is passed over",
         {{1, own, 0, {0, 0, 400, 400}}, {2, privateA, 0, {100, 100, 200, 200}}},
         {}},
        {"a window on layer 20 in front is passed over",
         {{1, other, 20, {0, 0, 400, 400}}, {2, privateA, 0, {100, 100, 200, 200}}},
         {}},
        {"a tiny window on a negative layer is a peek target",
         {{1, other, -5, {140, 140, 20, 20}}, {2, privateA, 0, {100, 100, 200, 200}}},
         {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoverInputs in = inputs(c.windows);
        in.peek = point;
        EXPECT_EQ(coveredWindows(CoverPlanner::plan(in)), c.covered);
    }
}

TEST(CoverPlannerTests, FindsEveryWindowOfManyLockedAndPrivateProcesses) {
    // Enough process ids, negative and very large ones among them, to fill any summary of them.
    CoverInputs in = inputs({});
    in.lockedPIDs.clear();
    in.privatePIDs.clear();
    std::vector<std::int64_t> expected;
    for (std::int64_t i = -300; i < 700; ++i) {
        // Multiples of 3 give ids from -2375700 to 5535381, the rest lie around 2^40, so the ids
        // are distinct. None equals own, which would drop its window. The set is chosen by parity,
        // so both sets receive both sorts of id.
        const std::int64_t pid = i % 3 == 0 ? i * 7919 : i + (std::int64_t{1} << 40);
        in.windows.push_back({i, pid, 0, {0, 0, 100, 100}});
        // And a window of a process in neither set.
        in.windows.push_back({100000 + i, (std::int64_t{1} << 50) + i, 0, {0, 0, 100, 100}});
        (i % 2 == 0 ? in.lockedPIDs : in.privatePIDs).insert(pid);
        expected.push_back(i);
    }
    EXPECT_EQ(coveredWindows(CoverPlanner::plan(in)), expected);
}

TEST(CoverPlannerTests, AProcessInBothSetsCountsAsLocked) {
    CoverInputs in = inputs({{1, privateA, 0, {0, 0, 100, 100}}});
    in.lockedPIDs.insert(privateA);
    // Being active or being peeked at would each reveal a window that is only private. With both
    // in force, the remaining cover shows that the locked set takes precedence.
    in.activePID = privateA;
    in.peek = Point{50, 50};
    const auto result = CoverPlanner::plan(in);
    ASSERT_EQ(result.size(), 1U);
    EXPECT_EQ(result[0].kind, CoverKind::appLock);
}

TEST(CoverPlannerTests, MovingWindowsGetWholeDisplays) {
    struct Case {
        const char* name;
        Rect frame;
        std::vector<Rect> displays;
        Rect expected;
    };
    // A frame from x = 1300 to 1700 crosses the seam at 1440, so both displays are joined. Sharing
    // an edge is not enough: the last frame starts at y = 900, where the first display ends, and
    // falls back to the frame grown by a point.
    const Case cases[] = {
        {"spans both displays", {1300, 100, 400, 300}, twoDisplays, {0, 0, 3360, 1080}},
        {"on the second display", {1500, 100, 400, 300}, twoDisplays, {1440, 0, 1920, 1080}},
        {"on no display", {5000, 5000, 100, 100}, twoDisplays, {4999, 4999, 102, 102}},
        {"no displays", {10, 10, 100, 100}, {}, {9, 9, 102, 102}},
        {"touching a display's edge only",
         {1340, 900, 100, 100},
         twoDisplays,
         {1339, 899, 102, 102}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoverInputs in = inputs({{7, locked, 0, c.frame}});
        in.displays = c.displays;
        in.moving = {7};
        const auto result = CoverPlanner::plan(in);
        ASSERT_EQ(result.size(), 1U);
        EXPECT_EQ(result[0].rect, c.expected);
        // widened follows from the window being in moving, not from the size of the result: it is
        // also true where no display is met and the rectangle grows by only a point.
        EXPECT_TRUE(result[0].widened);
        EXPECT_EQ(CoverPlanner::displayCover(c.frame, c.displays), c.expected);
    }
    // Not moving: the frame grown by a point. `moving` holds window numbers, not process ids.
    CoverInputs still = inputs({{7, locked, 0, {1300, 100, 400, 300}}});
    still.moving = {locked};
    const auto result = CoverPlanner::plan(still);
    ASSERT_EQ(result.size(), 1U);
    EXPECT_EQ(result[0].rect, (Rect{1299, 99, 402, 302}));
    EXPECT_FALSE(result[0].widened);
}

TEST(CoverPlannerTests, PiecesSplitARectangleByDisplay) {
    struct Case {
        const char* name;
        Rect rect;
        std::vector<Rect> displays;
        std::vector<Rect> expected;
    };
    // The rectangle is cut by each display in list order and empty parts are dropped: x 1400 to
    // 1500 splits at 1440 into widths 40 and 60. If nothing is left, the input comes back as it
    // was, even with a width of -5 or 0, so the result is never empty in these cases.
    const Case cases[] = {
        {"across the seam",
         {1400, 100, 100, 100},
         twoDisplays,
         {{1400, 100, 40, 100}, {1440, 100, 60, 100}}},
        {"on one display", {10, 10, 100, 100}, twoDisplays, {{10, 10, 100, 100}}},
        {"on no display", {5000, 0, 10, 10}, twoDisplays, {{5000, 0, 10, 10}}},
        {"no displays", {10, 10, -5, 100}, {}, {{10, 10, -5, 100}}},
        {"touching only: the empty part is dropped",
         {1440, 900, 100, 100},
         twoDisplays,
         {{1440, 900, 100, 100}}},
        {"zero width on no display", {5000, 0, 0, 10}, twoDisplays, {{5000, 0, 0, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CoverPlanner::pieces(c.rect, c.displays), c.expected);
    }
}

TEST(CoverPlannerTests, ShieldReachesOneStepAhead) {
    struct Case {
        const char* name;
        Rect previous;
        Rect current;
        Rect expected;
    };
    // The change from previous to current is applied once more, and the union of all three frames
    // grows by a point. Moving right, x runs 0 to 100, 10 to 110, then a predicted 20 to 120; the
    // union 0 to 120 becomes -1 to 121, which is 122 wide.
    const Case cases[] = {
        {"moving right", {0, 0, 100, 100}, {10, 0, 100, 100}, {-1, -1, 122, 102}},
        {"still", {5, 5, 10, 10}, {5, 5, 10, 10}, {4, 4, 12, 12}},
        // The predicted frame is (40, 40, 0, 0): no size, yet it pulls the union out to its origin.
        {"shrinking past nothing", {0, 0, 30, 30}, {20, 20, 10, 10}, {-1, -1, 42, 42}},
        {"growing", {0, 0, 10, 10}, {0, 0, 20, 10}, {-1, -1, 32, 12}},
        {"negative extents", {100, 100, -100, -100}, {110, 100, -100, -100}, {-1, -1, 122, 102}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CoverPlanner::shieldRect(c.previous, c.current), c.expected);
    }
}

// Going from x = 50 to 48.5 gains 1.5 points and counts; going to 49 gains exactly 1 and does not.
// In the final check the centre gains only 1, from 2 to 1, but the width difference also falls
// from 4 to 2, which takes the progress past the limit.
TEST(CoverPlannerTests, HeadingHomeNeedsMoreThanOnePointOfProgress) {
    const Rect home{0, 0, 100, 100};
    const Rect previous{50, 0, 100, 100};
    struct Case {
        const char* name;
        Rect current;
        bool expected;
    };
    const Case cases[] = {
        {"1.5 points closer", {48.5, 0, 100, 100}, true},
        {"exactly 1 point closer", {49, 0, 100, 100}, false},
        {"no change", previous, false},
        {"further away", {60, 0, 100, 100}, false},
        {"arrived", home, true},
        {"2 points taller", {50, 0, 100, 102}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CoverPlanner::isHeadingHome(previous, c.current, home), c.expected);
    }
    // Both the centre distance and the size differences count.
    EXPECT_TRUE(CoverPlanner::isHeadingHome({0, 0, 104, 100}, {0, 0, 102, 100}, home));
}

}  // namespace
}  // namespace torva
