#include <TorvaCore/foundation/PortableMath.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

namespace torva {
namespace {

std::int64_t ulpDistance(double a, double b) {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    if (x < 0) {
        x = std::numeric_limits<std::int64_t>::min() - x;
    }
    if (y < 0) {
        y = std::numeric_limits<std::int64_t>::min() - y;
    }
    return x > y ? x - y : y - x;
}

// Within one unit in the last place of the C library's (nearly correctly rounded) results over
// the ranges the sounds use and beyond.
TEST(PortableMathTest, AgreesWithTheCLibrary) {
    struct Case {
        const char* name;
        double (*ours)(double);
        double (*reference)(double);
        double low;
        double high;
    };
    const Case cases[] = {
        {"sin near zero", PortableMath::sin, [](double x) { return std::sin(x); }, -1, 1},
        {"sin of the voices", PortableMath::sin, [](double x) { return std::sin(x); }, -5000, 5000},
        {"sin far", PortableMath::sin, [](double x) { return std::sin(x); }, -1e5, 1e5},
        {"exp of the envelopes", PortableMath::exp, [](double x) { return std::exp(x); }, -10, 0},
        {"exp wide", PortableMath::exp, [](double x) { return std::exp(x); }, -740, 709},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t state = 12345;
        std::int64_t worst = 0;
        for (int i = 0; i < 200000; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double u = static_cast<double>(state >> 11) * 0x1p-53;
            const double x = c.low + u * (c.high - c.low);
            worst = std::max(worst, ulpDistance(c.ours(x), c.reference(x)));
        }
        EXPECT_LE(worst, 1);
    }
}

// Near a multiple of π/2 the sine is tiny, and only an argument reduction carried to well
// over 100 bits of π/2 keeps it within an ulp: the doubles nearest to k·π/2 (and their
// neighbours) over the whole range the reduction is used for, including the clicks' arguments.
TEST(PortableMathTest, SineNearMultiplesOfHalfPi) {
    std::int64_t worst = 0;
    double worstAt = 0;
    for (long k = 1; static_cast<double>(k) * (std::numbers::pi / 2) <= 1e5; ++k) {
        const double nearest = static_cast<double>(k) * (std::numbers::pi / 2);
        for (const double x :
             {std::nextafter(nearest, 0.0), nearest, std::nextafter(nearest, 2e5), -nearest}) {
            const std::int64_t distance = ulpDistance(PortableMath::sin(x), std::sin(x));
            if (distance > worst) {
                worst = distance;
                worstAt = x;
            }
        }
    }
    EXPECT_LE(worst, 1) << "at " << std::hexfloat << worstAt;
}

TEST(PortableMathTest, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(PortableMath::sin(0.0), 0.0);
    EXPECT_TRUE(std::isnan(PortableMath::sin(nan)));
    EXPECT_TRUE(std::isnan(PortableMath::sin(inf)));
    EXPECT_EQ(PortableMath::sin(1e300), std::sin(1e300));
    EXPECT_EQ(PortableMath::exp(0.0), 1.0);
    EXPECT_LE(ulpDistance(PortableMath::exp(1.0), std::numbers::e), 1);
    EXPECT_EQ(PortableMath::exp(710.0), inf);
    EXPECT_EQ(PortableMath::exp(inf), inf);
    EXPECT_EQ(PortableMath::exp(-746.0), 0.0);
    EXPECT_EQ(PortableMath::exp(-inf), 0.0);
    EXPECT_TRUE(std::isnan(PortableMath::exp(nan)));
    EXPECT_GT(PortableMath::exp(-745.0), 0.0);  // the smallest subnormal range still counts
}

}  // namespace
}  // namespace torva
