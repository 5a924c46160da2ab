#pragma once
// The blur of a screen snapshot under the lock cover and the blur overlays: a strong, smooth blur
// that looks like a Gaussian of standard deviation `sigma(radius)` = radius / 2, made fast enough
// to run on a full monitor while the cover goes up.
//
// How: the image is reduced by a power of two (1, 2, 4 or 8, the largest that leaves at least
// 2.5 pixels of standard deviation to blur at the small size) by averaging blocks, blurred there
// by three box passes each way (running sums, edges clamped), whose widths give the variance left
// once the reduction and the enlargement are counted, and enlarged again with bilinear
// interpolation. Each channel is blurred alike, so premultiplied pixels stay premultiplied and a
// uniform image stays exactly as it was.
//
// Pure: no state, no platform calls; any thread; working memory per call, or kept by the caller
// (`Scratch`). Never fails: an image with no pixels, a radius of zero or less, or a stride shorter
// than a row leaves the pixels unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torva::SnapshotBlur {

/// Standard deviation per unit of radius.
inline constexpr double sigmaPerRadius = 0.5;
/// Radii beyond this blur as this one: the image is a flat wash long before.
inline constexpr std::int64_t largestRadius = 1024;

/// The standard deviation, in pixels, of the Gaussian that a blur of `radius` looks like; 0 for a
/// radius of zero or less.
double sigma(std::int64_t radius);

/// How a blur is made: the reduction (1, 2, 4 or 8) and the radii of the three box passes at the
/// reduced size (a radius of 0 is no pass).
struct Plan {
    int factor = 1;
    std::array<int, 3> boxes{};
};

/// The plan of a blur of `radius` (at least 1) over `width` × `height` pixels (at least 1 each).
Plan plan(std::int64_t radius, int width, int height);

/// Blurs `width` × `height` pixels of 32 bits each (cairo's ARGB32 or RGB24 layout, host byte
/// order), rows `stride` bytes apart, in place with `radius`. Pixels beyond the edges count as
/// copies of the nearest edge pixel.
void blur(unsigned char* pixels, int width, int height, std::ptrdiff_t stride, std::int64_t radius);

/// The working memory of a blur, kept by a caller that blurs often (one per thread), so that
/// repeated blurs of one size allocate and fault in no memory. Its contents mean nothing.
struct Scratch {
    std::vector<std::uint64_t> image;
    std::vector<std::uint64_t> spare;
    std::vector<std::uint64_t> sums;
    std::vector<std::uint32_t> columns;
    std::vector<std::uint16_t> weights;
    std::vector<std::uint16_t> across;
};

/// `blur` with the caller's working memory.
void blur(unsigned char* pixels, int width, int height, std::ptrdiff_t stride, std::int64_t radius,
          Scratch& scratch);

}  // namespace torva::SnapshotBlur
