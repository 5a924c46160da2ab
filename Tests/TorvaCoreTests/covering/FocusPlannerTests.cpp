/*
 * Checks how FocusPlanner finds the front window and orders one surface per display around it.
 * frontWindow takes the first suitable entry of a front-to-back list; plan then puts the surface
 * below that window on the display it overlaps most and in front on the others. isOvertaken reads
 * the same kind of list later to tell whether a surface has lost its place. Own windows are
 * ignored in both searches.
 */
#include <TorvaCore/covering/FocusPlanner.hpp>

#include <gtest/gtest.h>

namespace torva {
namespace {

constexpr std::int64_t own = 1;
constexpr std::int64_t mail = 20;
constexpr std::int64_t safari = 30;
constexpr std::int64_t tiny = 40;

const Rect left{0, 0, 1440, 900};
const Rect right{1440, 0, 1920, 1080};

using Order = FocusPlacement::Order;

TEST(FocusPlannerTests, FrontWindowFollowsTheFrontApplication) {
    // List order matters, since the first match wins. Window 2 fails on its layer, 3 is only 20
    // wide and 6 is only 23.9 high, so 4 and 5 are the only candidates that do not belong to own.
    const std::vector<WindowInfo> windows{
        {1, own, 0, {100, 100, 600, 400}},  // Kavra's settings
        {2, safari, 3, {0, 0, 300, 300}},   // Safari's floating panel
        {3, tiny, 0, {0, 0, 20, 600}},      // too narrow
        {4, mail, 0, {200, 200, 800, 600}}, {5, safari, 0, {300, 300, 900, 700}},
        {6, tiny, 0, {0, 0, 600, 23.9}},  // too low
    };
    struct Case {
        const char* name;
        std::optional<std::int64_t> frontPID;
        std::optional<std::int64_t> expected;
    };
    // Only an unknown front process or own itself opens the search to other apps. A known process
    // with no suitable window yields nothing; the search does not fall back to window 4.
    const Case cases[] = {
        {"Kavra in front: any other app", own, 4},
        {"front app unknown: any other app", std::nullopt, 4},
        {"Safari in front: its panel is passed over", safari, 5},
        {"Mail in front", mail, 4},
        {"an app without a large enough window", tiny, std::nullopt},
        {"an app without windows", 99, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto front = FocusPlanner::frontWindow(windows, own, c.frontPID);
        EXPECT_EQ(front ? std::optional{front->number} : std::nullopt, c.expected);
    }
    EXPECT_EQ(FocusPlanner::frontWindow({}, own, std::nullopt), std::nullopt);
}

TEST(FocusPlannerTests, PlacesTheSurfaceBelowTheFrontWindowOnItsHomeDisplay) {
    struct Case {
        const char* name;
        Rect frontFrame;
        std::vector<Rect> displays;
        std::vector<FocusPlacement> expected;
    };
    // The frame from x = 1300 to 1700 has 140 points on the left display and 260 on the right, so
    // the right one is its home. From 1340 to 1540 it has 100 on each, and the earlier display
    // wins. The home is matched by its rectangle, so an identical display later in the list also
    // gets below. Zero overlap gives no home at all.
    const Case cases[] = {
        {"mostly on the right",
         {1300, 100, 400, 300},
         {left, right},
         {{left, Order::front()}, {right, Order::below(7)}}},
        {"equal overlap: the earlier display",
         {1340, 100, 200, 300},
         {left, right},
         {{left, Order::below(7)}, {right, Order::front()}}},
        {"on no display",
         {5000, 5000, 400, 300},
         {left, right},
         {{left, Order::front()}, {right, Order::front()}}},
        {"touching a display only", {1440, 900, 400, 300}, {left}, {{left, Order::front()}}},
        {"two identical displays both get below",
         {100, 100, 400, 300},
         {left, right, left},
         {{left, Order::below(7)}, {right, Order::front()}, {left, Order::below(7)}}},
        {"no displays", {100, 100, 400, 300}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window belongs to mail, which is also passed as the front process, so it is found in
        // every row and only its frame decides the result.
        const std::vector<WindowInfo> windows{{7, mail, 0, c.frontFrame}};
        EXPECT_EQ(FocusPlanner::plan(windows, c.displays, own, mail), c.expected);
    }
    // Without a front window every placement is front.
    EXPECT_EQ(FocusPlanner::plan({{7, own, 0, {0, 0, 500, 500}}}, {left, right}, own, std::nullopt),
              (std::vector<FocusPlacement>{{left, Order::front()}, {right, Order::front()}}));
}

TEST(FocusPlannerTests, OrdersCompareByCaseAndWindow) {
    EXPECT_EQ(Order::front(), Order::front());
    EXPECT_EQ(Order::below(3), Order::below(3));
    EXPECT_NE(Order::below(3), Order::below(4));
    EXPECT_NE(Order::below(3), Order::front());
    EXPECT_EQ(Order::below(3).belowWindow(), 3);
    EXPECT_EQ(Order::front().belowWindow(), std::nullopt);
}

TEST(FocusPlannerTests, SurfaceIsOvertakenByAnotherAppsWindowOnItsDisplay) {
    const std::int64_t surface = 50;
    const WindowInfo ownWindow{2, own, 0, {0, 0, 500, 500}};
    const WindowInfo surfaceWindow{surface, own, 0, left};
    struct Case {
        const char* name;
        std::vector<WindowInfo> windows;
        bool expected;
    };
    // Only entries listed before the surface count, and they must be on layer 0, belong to another
    // process and overlap the display. A window starting at x = 1400 reaches 40 points into it;
    // one starting at 1440 only touches. A surface absent from the list counts as overtaken, even
    // when the list is empty.
    const Case cases[] = {
        {"front-most", {surfaceWindow, {3, mail, 0, {0, 0, 500, 500}}}, false},
        {"missing", {ownWindow, {3, mail, 0, {0, 0, 500, 500}}}, true},
        {"empty list", {}, true},
        {"behind own and another display's window",
         {ownWindow, {3, mail, 0, {1500, 0, 500, 500}}, surfaceWindow},
         false},
        {"behind a window reaching into its display",
         {ownWindow, {3, mail, 0, {1400, 0, 500, 500}}, surfaceWindow},
         true},
        {"behind a window touching its display's edge",
         {{3, mail, 0, {1440, 0, 500, 500}}, surfaceWindow},
         false},
        {"behind a floating panel", {{3, mail, 3, {0, 0, 500, 500}}, surfaceWindow}, false},
        {"a window behind it does not count",
         {surfaceWindow, ownWindow, {3, mail, 0, {0, 0, 500, 500}}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FocusPlanner::isOvertaken(surface, left, c.windows, own), c.expected);
    }
}

}  // namespace
}  // namespace torva
