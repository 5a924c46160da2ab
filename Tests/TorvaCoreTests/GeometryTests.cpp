#include <TorvaCore/Geometry.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace torva {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(GeometryTests, RectangleRulesThePlannersRelyOn) {
    const Rect r{10, 20, 100, 50};
    // Minimum edges inside, maximum edges outside.
    EXPECT_TRUE(r.contains(Point{10, 20}));
    EXPECT_TRUE(r.contains(Point{109.999, 69.999}));
    EXPECT_FALSE(r.contains(Point{110, 30}));
    EXPECT_FALSE(r.contains(Point{50, 70}));
    EXPECT_FALSE(r.contains(Point{nan, 30}));
    // Negative extents describe the same area.
    const Rect flipped{110, 70, -100, -50};
    EXPECT_EQ(flipped.standardized(), r);
    EXPECT_EQ(flipped.minX(), 10);
    EXPECT_EQ(flipped.maxY(), 70);
    EXPECT_EQ(flipped.width(), 100);
    EXPECT_TRUE(flipped.contains(Point{10, 20}));
    EXPECT_FALSE(flipped.contains(Point{110, 70}));
    // Equality compares the stored origin and size.
    EXPECT_NE(flipped, r);
    // Rectangles that do not meet intersect in the null rectangle; touching ones in an empty one.
    EXPECT_TRUE(r.intersection(Rect{500, 500, 10, 10}).isNull());
    const Rect touching = r.intersection(Rect{110, 20, 10, 10});
    EXPECT_FALSE(touching.isNull());
    EXPECT_TRUE(touching.isEmpty());
    EXPECT_FALSE(r.intersects(Rect{110, 20, 10, 10}));
    EXPECT_TRUE(r.intersects(Rect{109, 20, 10, 10}));
    // A union ignores only the null rectangle; a zero-size rectangle counts with its origin.
    EXPECT_EQ(r.unionWith(Rect::null()), r);
    EXPECT_EQ(Rect::null().unionWith(r), r);
    EXPECT_EQ(r.unionWith(Rect{0, 0, 0, 0}), (Rect{0, 0, 110, 70}));
    // An inset of -1 grows by a point on each side.
    EXPECT_EQ(r.insetBy(-1, -1), (Rect{9, 19, 102, 52}));
    EXPECT_EQ(flipped.insetBy(-1, -1), (Rect{9, 19, 102, 52}));
    // NaN never yields a rectangle that meets anything.
    EXPECT_TRUE(r.intersection(Rect{nan, 0, 10, 10}).isNull());
}

TEST(GeometryTests, ConvertsWindowServerRectanglesToToolkitSpace) {
    struct Case {
        const char* name;
        Rect cg;
        double primaryHeight;
        Rect expected;
    };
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

TEST(GeometryTests, ConvertsToolkitPointsToWindowServerSpace) {
    EXPECT_EQ(Geometry::cgPoint(Point{30, 900}, 900), (Point{30, 0}));
    EXPECT_EQ(Geometry::cgPoint(Point{30, 100}, 900), (Point{30, 800}));
    EXPECT_EQ(Geometry::cgPoint(Point{7, 5}, 0), (Point{7, -5}));
    // The same formula converts back.
    const Point p{12.5, 333};
    EXPECT_EQ(Geometry::cgPoint(Geometry::cgPoint(p, 1050), 1050), p);
}

}  // namespace
}  // namespace torva
