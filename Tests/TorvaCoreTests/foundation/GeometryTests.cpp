/*
 * Pins down the arithmetic of Rect and the vertical flip in Geometry with tables of inputs and
 * exact results. The rectangles are given as raw origins and sizes, some with negative extents,
 * NaN or the null rectangle, and the expected values show the operations working on the
 * standardised form while equality compares the stored numbers. Intersection and union run each
 * case in both operand orders, so a result that depends on the order fails. The last two tests
 * need the primary display's height, about which y is mirrored.
 */
#include <gtest/gtest.h>
#include <TorvaCore/foundation/Geometry.hpp>

#include <cmath>
#include <limits>

namespace torva {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

TEST(Geometry, ExtentsAreThoseOfTheStandardisedRectangle) {
    // x runs from 10 down to 10 - 5 = 5 and y from 20 down to 20 - 30 = -10, so the stored origin
    // is the maximum corner here.
    const Rect r{10, 20, -5, -30};
    EXPECT_EQ(r.minX(), 5);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.midX(), 7.5);
    EXPECT_EQ(r.minY(), -10);
    EXPECT_EQ(r.maxY(), 20);
    EXPECT_EQ(r.width(), 5);
    EXPECT_EQ(r.height(), 30);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(r.standardized(), (Rect{5, -10, 5, 30}));
}

TEST(Geometry, Intersection) {
    struct Case {
        const char* name;
        Rect a, b, expected;
    };
    const Case cases[] = {
        {"overlapping", {0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {"apart gives null", {0, 0, 10, 10}, {20, 0, 5, 5}, Rect::null()},
        {"touching edges meet in a zero-width rectangle",
         {0, 0, 10, 10},
         {10, 0, 5, 5},
         {10, 0, 0, 5}},
        {"negative extents are standardised", {10, 10, -10, -10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {"contained", {0, 0, 100, 100}, {10, 10, 5, 5}, {10, 10, 5, 5}},
        {"with null", {0, 0, 10, 10}, Rect::null(), Rect::null()},
        {"NaN gives null", {nan, 0, 10, 10}, {0, 0, 10, 10}, Rect::null()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.intersection(c.b), c.expected);
        EXPECT_EQ(c.b.intersection(c.a), c.expected);
    }
    // The two share only the line x = 10. For this same pair intersection gives a zero-width
    // rectangle and not null, so a null check on it cannot stand in for intersects.
    EXPECT_FALSE(Rect(0, 0, 10, 10).intersects(Rect(10, 0, 5, 5)));
    EXPECT_TRUE(Rect(0, 0, 10, 10).intersects(Rect(9, 9, 5, 5)));
}

TEST(Geometry, UnionIgnoresOnlyTheNullRectangle) {
    struct Case {
        const char* name;
        Rect a, b, expected;
    };
    // Empty is not null: the zero-size rectangle at (0, 0) still pulls the union's origin to 0,
    // which gives 15 by 15, while null leaves the other operand as it was.
    const Case cases[] = {
        {"two rectangles", {0, 0, 10, 10}, {20, 20, 5, 5}, {0, 0, 25, 25}},
        {"null is ignored", Rect::null(), {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"zero size counts with its origin", {0, 0, 0, 0}, {10, 10, 5, 5}, {0, 0, 15, 15}},
        {"negative extents", {10, 10, -10, -10}, {20, 20, 0, 0}, {0, 0, 20, 20}},
        {"null with null", Rect::null(), Rect::null(), Rect::null()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.unionWith(c.b), c.expected);
        EXPECT_EQ(c.b.unionWith(c.a), c.expected);
    }
}

TEST(Geometry, ContainsTheMinimumEdgesButNotTheMaximumOnes) {
    const Rect r{0, 0, 10, 10};
    struct Case {
        Point p;
        bool inside;
    };
    // Each axis is a half-open range: 0 and 9.999 are inside, 10 is not. NaN fails every ordered
    // comparison, so it must come out as outside.
    const Case cases[] = {{{0, 0}, true},     {{5, 0}, true},    {{0, 9.999}, true},
                          {{10, 5}, false},   {{5, 10}, false},  {{10, 10}, false},
                          {{-0.1, 5}, false}, {{nan, 5}, false}, {{inf, 5}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.p);
        EXPECT_EQ(r.contains(c.p), c.inside);
    }
    EXPECT_TRUE(Rect(10, 10, -10, -10).contains(Point{0, 0}));
    EXPECT_FALSE(Rect::null().contains(Point{inf, inf}));
    // With no width the range 0 <= x < 0 holds no point, not even the origin.
    EXPECT_FALSE(Rect(0, 0, 0, 0).contains(Point{0, 0}));
    // For rectangles the maximum edges may coincide, unlike for points. The next one fails because
    // it reaches x = 1 + 10 = 11.
    EXPECT_TRUE(r.contains(Rect{0, 0, 10, 10}));
    EXPECT_FALSE(r.contains(Rect{1, 1, 10, 1}));
}

TEST(Geometry, InsetGrowsOrShrinksOnEachSide) {
    EXPECT_EQ(Rect(10, 10, 20, 20).insetBy(-1, -1), (Rect{9, 9, 22, 22}));
    // The inset is taken from both sides, so the width loses 2 * 5 and the height 2 * 2.
    EXPECT_EQ(Rect(10, 10, 20, 20).insetBy(5, 2), (Rect{15, 12, 10, 16}));
    EXPECT_EQ(Rect(30, 30, -20, -20).insetBy(1, 1), (Rect{11, 11, 18, 18}));
    // 4 - 2 * 3 = -2: an inset that uses up the width gives null, not a rectangle with a negative
    // extent.
    EXPECT_TRUE(Rect(0, 0, 4, 4).insetBy(3, 0).isNull());
    EXPECT_TRUE(Rect::null().insetBy(-10, -10).isNull());
    EXPECT_TRUE(Rect(0, 0, nan, 4).insetBy(1, 1).isNull());
}

TEST(Geometry, EqualityComparesOriginAndSizeAsStored) {
    EXPECT_EQ(Rect(1, 2, 3, 4), Rect(Point{1, 2}, Size{3, 4}));
    // Both cover the same area but are stored differently, so callers that mean the area must
    // standardise first.
    EXPECT_NE(Rect(0, 0, 10, 10), Rect(10, 10, -10, -10));
    EXPECT_EQ(Rect::null(), Rect::null());
    EXPECT_TRUE(Rect::null().isEmpty());
    EXPECT_TRUE(Rect(5, 5, 0, 3).isEmpty());
}

TEST(Geometry, ConvertsWindowServerRectanglesToToolkitSpace) {
    struct Case {
        const char* name;
        Rect cg;
        double primaryHeight;
        Rect expected;
    };
    // The new y is primaryHeight - (y + height) on the standardised rectangle. The top strip gives
    // 900 - (0 + 50) = 850; the height of -30 from y 50 becomes y 20, height 30, and so 100 - 50 =
    // 50.
    const Case cases[] = {
        {"top strip", {100, 0, 200, 50}, 900, {100, 850, 200, 50}},
        {"negative width is standardised", {10, 20, -5, 30}, 100, {5, 50, 5, 30}},
        {"negative height is standardised", {0, 50, 10, -30}, 100, {0, 50, 10, 30}},
        {"display above the primary", {0, -1080, 1920, 1080}, 900, {0, 900, 1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Geometry::cocoaRect(c.cg, c.primaryHeight), c.expected);
    }
}

TEST(Geometry, ConvertsToolkitPointsToWindowServerSpace) {
    EXPECT_EQ(Geometry::cgPoint(Point{30, 900}, 900), (Point{30, 0}));
    EXPECT_EQ(Geometry::cgPoint(Point{30, 100}, 900), (Point{30, 800}));
    EXPECT_EQ(Geometry::cgPoint(Point{7, 5}, 0), (Point{7, -5}));
    // The same formula converts back.
    const Point p{12.5, 333};
    EXPECT_EQ(Geometry::cgPoint(Geometry::cgPoint(p, 1050), 1050), p);
}

}  // namespace
}  // namespace torva
