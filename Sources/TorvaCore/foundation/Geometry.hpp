#pragma once
// Points, sizes and rectangles in points (doubles), with the rectangle rules every planner relies
// on:
// - minX/maxX/midX/width (and the y ones) are those of the standardised rectangle: a negative
//   width or height describes the same area with the origin moved, never a negative extent;
// - the intersection of rectangles that do not meet is the null rectangle (origin at +infinity,
//   zero size); rectangles that only touch meet in a rectangle of zero width or height;
// - a union ignores only the null rectangle: a rectangle of zero size still counts with its origin;
// - insetting by -1 grows a rectangle by one point on each side; an inset that leaves a negative
//   extent gives the null rectangle;
// - a rectangle contains a point on its minimum-x or minimum-y edge, not one on its maximum edges;
// - equality compares origin and size as stored.
// NaN and infinite coordinates never crash: they flow through the arithmetic, and comparisons
// with NaN are false (a rectangle with a NaN coordinate contains no point).
// Pure values; any thread.

#include <ostream>

namespace torva {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}
    constexpr Rect(double x, double y, double width, double height)
        : origin{x, y}, size{width, height} {}

    static Rect null();
    static constexpr Rect zero() { return Rect{}; }

    /// The same area with non-negative width and height. The null rectangle stays null.
    Rect standardized() const;

    double minX() const;
    double maxX() const;
    double midX() const;
    double minY() const;
    double maxY() const;
    double midY() const;
    double width() const;
    double height() const;

    /// True for the null rectangle (an origin coordinate at +infinity).
    bool isNull() const;
    /// True for the null rectangle and for a rectangle of zero width or height.
    bool isEmpty() const;

    bool contains(Point p) const;
    /// True when `other` lies wholly inside (edges may coincide). A null `other` is not contained.
    bool contains(const Rect& other) const;
    /// True when the intersection has a positive area.
    bool intersects(const Rect& other) const;

    Rect intersection(const Rect& other) const;
    Rect unionWith(const Rect& other) const;
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;

    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, Point p);
std::ostream& operator<<(std::ostream& out, Size s);
std::ostream& operator<<(std::ostream& out, const Rect& r);

/// Conversions between window-server space (origin at the top-left corner of the primary display,
/// y growing downward: window frames, display bounds, pointer locations) and toolkit screen space
/// (origin at the bottom-left corner of the primary display, y growing upward: where windows are
/// placed). The primary display's height is all either needs.
namespace Geometry {

/// The window-server rectangle `cg` in toolkit screen space. The result is standardised: its
/// width and height are never negative.
Rect cocoaRect(const Rect& cg, double primaryHeight);

/// The toolkit screen point `cocoa` in window-server space: (x, primaryHeight - y). The same
/// formula converts the other way.
Point cgPoint(Point cocoa, double primaryHeight);

}  // namespace Geometry

}  // namespace torva
