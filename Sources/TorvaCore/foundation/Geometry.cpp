/*
 * Does rectangle arithmetic on standardised copies, so that the origin can be taken as the lower
 * corner and origin plus size as the upper one. The null rectangle is mostly handled before any
 * arithmetic, because its infinite origin would spread into the results. Operations return new
 * values and leave their operands as they were.
 */
#include <TorvaCore/foundation/Geometry.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace torva {

namespace {
constexpr double infinity = std::numeric_limits<double>::infinity();

bool hasNaN(const Rect& r) {
    return std::isnan(r.origin.x) || std::isnan(r.origin.y) || std::isnan(r.size.width) ||
           std::isnan(r.size.height);
}
}  // namespace

Rect Rect::null() {
    return Rect{infinity, infinity, 0, 0};
}

// One origin coordinate at +infinity is enough, whatever the size; -infinity does not count.
bool Rect::isNull() const {
    return origin.x == infinity || origin.y == infinity;
}

Rect Rect::standardized() const {
    if (isNull()) {
        return null();
    }
    Rect r = *this;
    // A negative extent moves the origin to the other edge: x 10 with width -4 becomes x 6 with
    // width 4.
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

double Rect::minX() const {
    return standardized().origin.x;
}
double Rect::minY() const {
    return standardized().origin.y;
}
double Rect::width() const {
    return std::fabs(size.width);
}
double Rect::height() const {
    return std::fabs(size.height);
}
double Rect::maxX() const {
    return minX() + width();
}
double Rect::maxY() const {
    return minY() + height();
}
double Rect::midX() const {
    return minX() + width() / 2;
}
double Rect::midY() const {
    return minY() + height() / 2;
}

bool Rect::isEmpty() const {
    return isNull() || size.width == 0 || size.height == 0;
}

bool Rect::contains(Point p) const {
    if (isNull()) {
        return false;
    }
    // With the maximum edges left out, neighbours never both claim a point: x = 10 belongs to the
    // span 10 to 20, not to 0 to 10.
    const Rect r = standardized();
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

bool Rect::contains(const Rect& other) const {
    if (isNull() || other.isNull()) {
        return false;
    }
    return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() &&
           other.maxY() <= maxY();
}

// Touching rectangles meet in one of zero width or height rather than in null; isEmpty covers both
// cases.
bool Rect::intersects(const Rect& other) const {
    return !intersection(other).isEmpty();
}

Rect Rect::intersection(const Rect& other) const {
    // NaN is turned away here because std::max and std::min may drop it, depending on argument
    // order: std::max(3.0, NaN) is 3.
    if (isNull() || other.isNull() || hasNaN(*this) || hasNaN(other)) {
        return null();
    }
    const Rect a = standardized();
    const Rect b = other.standardized();
    const double x1 = std::max(a.origin.x, b.origin.x);
    const double y1 = std::max(a.origin.y, b.origin.y);
    const double x2 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y2 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // Equal bounds pass, which keeps the zero-extent result of touching edges. The negated form
    // also sends a NaN bound, such as -infinity plus an infinite width, to null.
    if (!(x2 >= x1) || !(y2 >= y1)) {
        return null();
    }
    return Rect{x1, y1, x2 - x1, y2 - y1};
}

Rect Rect::unionWith(const Rect& other) const {
    // Beside a null operand the other comes back exactly as stored, negative extents included;
    // otherwise the result is standardised.
    if (isNull()) {
        return other;
    }
    if (other.isNull()) {
        return *this;
    }
    const Rect a = standardized();
    const Rect b = other.standardized();
    const double x1 = std::min(a.origin.x, b.origin.x);
    const double y1 = std::min(a.origin.y, b.origin.y);
    const double x2 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y2 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return Rect{x1, y1, x2 - x1, y2 - y1};
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull()) {
        return null();
    }
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    // Each side gives up dx, hence twice: width 10 with dx 3 leaves 4, dx 5 leaves a valid zero
    // width, and dx 6 leaves -2, which becomes null.
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    if (!(r.size.width >= 0) || !(r.size.height >= 0)) {
        return null();
    }
    return r;
}

Rect Rect::offsetBy(double dx, double dy) const {
    if (isNull()) {
        return null();
    }
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

namespace Geometry {

// Flipping y turns the maximum-y edge into the new origin: with primaryHeight 900, a rectangle at
// y 100 of height 200 lands at 900 - 300 = 600.
Rect cocoaRect(const Rect& cg, double primaryHeight) {
    return Rect{cg.minX(), primaryHeight - cg.maxY(), cg.width(), cg.height()};
}

Point cgPoint(Point cocoa, double primaryHeight) {
    return Point{cocoa.x, primaryHeight - cocoa.y};
}

}  // namespace Geometry

std::ostream& operator<<(std::ostream& out, Point p) {
    return out << "(" << p.x << ", " << p.y << ")";
}
std::ostream& operator<<(std::ostream& out, Size s) {
    return out << "(" << s.width << " x " << s.height << ")";
}
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    if (r.isNull()) {
        return out << "null";
    }
    return out << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", "
               << r.size.height << ")";
}

}  // namespace torva
