#include <TorvaCore/foundation/PortableMath.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace torva::PortableMath {
namespace {

// π/2 in 33-bit parts, so that k × part is exact for |k| < 2^20, each with the rest of π/2
// after it (partNt = π/2 − part1 − … − partN, rounded).
constexpr double invPio2 = 6.36619772367581382433e-01;
constexpr double pio2Part1 = 1.57079632673412561417e+00;   // first 33 bits of π/2
constexpr double pio2Part1t = 6.07710050650619224932e-11;  // π/2 − part1
constexpr double pio2Part2 = 6.07710050630396597660e-11;   // next 33 bits
constexpr double pio2Part2t = 2.02226624879595063154e-21;  // π/2 − part1 − part2
constexpr double pio2Part3 = 2.02226624871116645580e-21;   // next 33 bits
constexpr double pio2Part3t = 8.47842766036889956997e-32;  // π/2 − part1 − part2 − part3

// Minimax polynomials for sin and cos on [−π/4, π/4].
constexpr double s1 = -1.66666666666666324348e-01;
constexpr double s2 = 8.33333333332248946124e-03;
constexpr double s3 = -1.98412698298579493134e-04;
constexpr double s4 = 2.75573137070700676789e-06;
constexpr double s5 = -2.50507602534068634195e-08;
constexpr double s6 = 1.58969099521155010221e-10;

constexpr double c1 = 4.16666666666666019037e-02;
constexpr double c2 = -1.38888888888741095749e-03;
constexpr double c3 = 2.48015872894767294178e-05;
constexpr double c4 = -2.75573143513906633035e-07;
constexpr double c5 = 2.08757232129817482790e-09;
constexpr double c6 = -1.13596475577881948265e-11;

// ln 2 split so that k × ln2Hi is exact; a rational approximation of exp on [−ln2/2, ln2/2].
constexpr double invLn2 = 1.44269504088896338700e+00;
constexpr double ln2Hi = 6.93147180369123816490e-01;
constexpr double ln2Lo = 1.90821492927058770002e-10;
constexpr double p1 = 1.66666666666666019037e-01;
constexpr double p2 = -2.77777777770155933842e-03;
constexpr double p3 = 6.61375632143793436117e-05;
constexpr double p4 = -1.65339022054652515390e-06;
constexpr double p5 = 4.13813679705723846039e-08;

double sinKernel(double x, double tail) {
    const double z = x * x;
    const double v = z * x;
    const double r = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
    return x - ((z * (0.5 * tail - v * r) - tail) - v * s1);
}

double cosKernel(double x, double tail) {
    const double z = x * x;
    const double r = z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6)))));
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * r - x * tail));
}

/// The biased exponent field of x: the binary exponent of a normal number plus 1023, and 0 for
/// zero and subnormals (which only ever count as more bits cancelled).
int binaryExponent(double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<int>((bits >> 52) & 0x7FF);
}

/// x rounded to the nearest integer (halves to even), for |x| < 2^51: adding and removing
/// 1.5 × 2^52 leaves no fraction bits, so the addition itself rounds.
double roundToInteger(double x) {
    constexpr double shifter = 0x1.8p52;
    return (x + shifter) - shifter;
}

/// y × 2^k; exact for the results exp produces above the subnormal range.
double scaleByPowerOfTwo(double y, int k) {
    if (k < -1021 || k > 1023) {
        return std::ldexp(y, k);
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(k + 1023) << 52;
    double factor = 0;
    std::memcpy(&factor, &bits, sizeof factor);
    return y * factor;
}

}  // namespace

double sin(double x) {
    if (!(std::fabs(x) <= 1e5)) {
        return std::sin(x);
    }
    // x = k·π/2 + (head + tail), |head + tail| ≤ about π/4. Where x lies close to k·π/2 the
    // first subtractions cancel most bits, and the next 33 bits of π/2 are taken in (each
    // subtraction then exact), so the result keeps its accuracy however small it is.
    const double k = roundToInteger(x * invPio2);
    if (k == 0) {
        return sinKernel(x, 0.0);
    }
    const int exponent = binaryExponent(x);
    double r = x - k * pio2Part1;  // exact
    double w = k * pio2Part1t;
    double head = r - w;
    if (exponent - binaryExponent(head) > 16) {
        double t = r;
        w = k * pio2Part2;
        r = t - w;
        w = k * pio2Part2t - ((t - r) - w);
        head = r - w;
        if (exponent - binaryExponent(head) > 49) {
            t = r;
            w = k * pio2Part3;
            r = t - w;
            w = k * pio2Part3t - ((t - r) - w);
            head = r - w;
        }
    }
    const double tail = (r - head) - w;
    switch (static_cast<long>(k) & 3) {
        case 0:
            return sinKernel(head, tail);
        case 1:
            return cosKernel(head, tail);
        case 2:
            return -sinKernel(head, tail);
        default:
            return -cosKernel(head, tail);
    }
}

double exp(double x) {
    if (std::isnan(x)) {
        return x;
    }
    if (x > 709.782712893383973096) {
        return HUGE_VAL;
    }
    if (x < -745.13321910194110842) {
        return 0.0;
    }
    // x = k·ln2 + r, |r| ≤ about ln2/2; exp(x) = 2^k · exp(r).
    const double k = roundToInteger(x * invLn2);
    const double hi = x - k * ln2Hi;  // exact
    const double lo = k * ln2Lo;
    const double r = hi - lo;
    const double t = r * r;
    const double c = r - t * (p1 + t * (p2 + t * (p3 + t * (p4 + t * p5))));
    const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    return scaleByPowerOfTwo(y, static_cast<int>(k));
}

}  // namespace torva::PortableMath
