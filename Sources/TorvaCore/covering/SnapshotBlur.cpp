#include <TorvaCore/covering/SnapshotBlur.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace torva::SnapshotBlur {

namespace {

/// Below this standard deviation at the reduced size, three boxes no longer pass for a Gaussian.
constexpr double smallestReducedSigma = 2.5;
constexpr int largestFactor = 8;
/// Neither side of an image is reduced to fewer pixels than this.
constexpr int smallestReducedSize = 8;

struct Plan {
    /// The reduction: 1, 2, 4 or 8.
    int factor = 1;
    /// The radii of the three box passes at the reduced size.
    std::array<int, 3> boxes{};
};

/// The three box widths whose sum of variances comes closest to `variance`: m passes of the odd
/// width `low`, the rest of `low` + 2.
std::array<int, 3> boxRadii(double variance) {
    constexpr int passes = 3;
    const double ideal = std::sqrt(12.0 * variance / passes + 1.0);
    auto low = static_cast<int>(std::floor(ideal));
    if (low % 2 == 0) {
        --low;
    }
    low = std::max(low, 1);
    const double m = (12.0 * variance - passes * low * low - 4.0 * passes * low - 3.0 * passes) /
                     (-4.0 * low - 4.0);
    const int lowPasses = std::clamp(static_cast<int>(std::lround(m)), 0, passes);
    std::array<int, 3> radii{};
    if (low == 1 && lowPasses == passes) {
        // Too little to blur for three boxes: one of width 3 still blurs.
        return {1, 0, 0};
    }
    for (int pass = 0; pass < passes; ++pass) {
        const int width = pass < lowPasses ? low : low + 2;
        radii[static_cast<std::size_t>(pass)] = (width - 1) / 2;
    }
    return radii;
}

Plan planFor(double sigma, int width, int height) {
    const double variance = sigma * sigma;
    for (int factor = largestFactor; factor > 1; factor /= 2) {
        if (std::min(width, height) < smallestReducedSize * factor) {
            // Blocks as large as the image would move its edges: tiny images blur as they are.
            continue;
        }
        const double f2 = static_cast<double>(factor) * factor;
        // Averaging blocks of f × f adds (f² − 1) / 12 of variance; bilinear enlargement by f
        // adds about f² / 6.
        const double reduced = (variance - (f2 - 1.0) / 12.0 - f2 / 6.0) / f2;
        if (reduced >= smallestReducedSigma * smallestReducedSigma) {
            return Plan{factor, boxRadii(reduced)};
        }
    }
    return Plan{1, boxRadii(variance)};
}

std::uint32_t load(const unsigned char* at) {
    std::uint32_t pixel;
    std::memcpy(&pixel, at, sizeof pixel);
    return pixel;
}

void store(unsigned char* at, std::uint32_t pixel) {
    std::memcpy(at, &pixel, sizeof pixel);
}

/// The four 8-bit channels of a pixel spread into the four 16-bit lanes of a 64-bit word.
std::uint64_t spread(std::uint32_t pixel) {
    std::uint64_t p = pixel;
    p = (p | (p << 16)) & 0x0000'FFFF'0000'FFFFULL;
    return (p | (p << 8)) & 0x00FF'00FF'00FF'00FFULL;
}

/// The inverse of `spread`, for lanes that hold at most 255.
std::uint32_t gather(std::uint64_t lanes) {
    lanes = (lanes | (lanes >> 8)) & 0x0000'FFFF'0000'FFFFULL;
    return static_cast<std::uint32_t>(lanes | (lanes >> 16));
}

/// Averages blocks of `factor` × `factor` pixels (fewer at the right and bottom edges) into `out`,
/// `outWidth` × `outHeight` packed pixels.
void reduce(const unsigned char* pixels, int width, int height, std::ptrdiff_t stride, int factor,
            std::uint32_t* out, int outWidth, int outHeight, std::vector<std::uint32_t>& sums) {
    const int shift = factor == 8 ? 3 : factor == 4 ? 2 : factor == 2 ? 1 : 0;
    sums.assign(static_cast<std::size_t>(outWidth) * 2, 0);
    for (int by = 0; by < outHeight; ++by) {
        std::fill(sums.begin(), sums.end(), 0);
        const int top = by * factor;
        const int rows = std::min(factor, height - top);
        for (int y = top; y < top + rows; ++y) {
            const unsigned char* row = pixels + y * stride;
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = load(row + 4 * static_cast<std::ptrdiff_t>(x));
                std::uint32_t* sum = &sums[static_cast<std::size_t>(x >> shift) * 2];
                // Two channels per word, 16 bits each: at most 64 × 255 per lane.
                sum[0] += p & 0x00FF'00FFU;
                sum[1] += (p >> 8) & 0x00FF'00FFU;
            }
        }
        std::uint32_t* outRow = out + static_cast<std::ptrdiff_t>(by) * outWidth;
        for (int bx = 0; bx < outWidth; ++bx) {
            const std::uint32_t even = sums[static_cast<std::size_t>(bx) * 2];
            const std::uint32_t odd = sums[static_cast<std::size_t>(bx) * 2 + 1];
            const int columns = std::min(factor, width - bx * factor);
            const auto count = static_cast<std::uint32_t>(columns * rows);
            std::array<std::uint32_t, 4> channel{even & 0xFFFFU, odd & 0xFFFFU, even >> 16,
                                                 odd >> 16};
            if (columns == factor && rows == factor) {
                for (auto& c : channel) {
                    c = (c + (count >> 1)) >> (2 * shift);
                }
            } else {
                for (auto& c : channel) {
                    c = (c + count / 2) / count;
                }
            }
            outRow[bx] = channel[0] | (channel[1] << 8) | (channel[2] << 16) | (channel[3] << 24);
        }
    }
}

/// Rounds a box sum of four channels, each over `2r + 1` pixels, to the packed mean.
struct BoxMean {
    explicit BoxMean(int radius)
        : scale((std::uint64_t{1} << 24) / static_cast<std::uint64_t>(2 * radius + 1) + 1) {}
    std::uint64_t scale;
    std::uint32_t operator()(const std::uint32_t* sum) const {
        std::uint32_t pixel = 0;
        for (int c = 0; c < 4; ++c) {
            const std::uint64_t mean = (sum[c] * scale + (std::uint64_t{1} << 23)) >> 24;
            pixel |= static_cast<std::uint32_t>(std::min<std::uint64_t>(mean, 255)) << (8 * c);
        }
        return pixel;
    }
};

void addPixel(std::uint32_t* sum, std::uint32_t pixel) {
    for (int c = 0; c < 4; ++c) {
        sum[c] += (pixel >> (8 * c)) & 0xFFU;
    }
}

void subtractPixel(std::uint32_t* sum, std::uint32_t pixel) {
    for (int c = 0; c < 4; ++c) {
        sum[c] -= (pixel >> (8 * c)) & 0xFFU;
    }
}

/// One box pass of radius `r` along each row of `from` into `to`, edges clamped.
void boxRows(const std::uint32_t* from, std::uint32_t* to, int width, int height, int r) {
    const BoxMean mean{r};
    const int last = width - 1;
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* in = from + static_cast<std::ptrdiff_t>(y) * width;
        std::uint32_t* out = to + static_cast<std::ptrdiff_t>(y) * width;
        std::uint32_t sum[4] = {};
        for (int i = -r; i <= r; ++i) {
            addPixel(sum, in[std::clamp(i, 0, last)]);
        }
        for (int x = 0; x < width; ++x) {
            out[x] = mean(sum);
            addPixel(sum, in[std::min(x + r + 1, last)]);
            subtractPixel(sum, in[std::max(x - r, 0)]);
        }
    }
}

/// One box pass of radius `r` down each column of `from` into `to`, a whole row of sums at a time.
void boxColumns(const std::uint32_t* from, std::uint32_t* to, int width, int height, int r,
                std::vector<std::uint32_t>& sums) {
    const BoxMean mean{r};
    const int last = height - 1;
    const auto row = [&](int y) { return from + static_cast<std::ptrdiff_t>(y) * width; };
    sums.assign(static_cast<std::size_t>(width) * 4, 0);
    for (int i = -r; i <= r; ++i) {
        const std::uint32_t* in = row(std::clamp(i, 0, last));
        for (int x = 0; x < width; ++x) {
            addPixel(&sums[static_cast<std::size_t>(x) * 4], in[x]);
        }
    }
    for (int y = 0; y < height; ++y) {
        std::uint32_t* out = to + static_cast<std::ptrdiff_t>(y) * width;
        const std::uint32_t* entering = row(std::min(y + r + 1, last));
        const std::uint32_t* leaving = row(std::max(y - r, 0));
        for (int x = 0; x < width; ++x) {
            std::uint32_t* sum = &sums[static_cast<std::size_t>(x) * 4];
            out[x] = mean(sum);
            addPixel(sum, entering[x]);
            subtractPixel(sum, leaving[x]);
        }
    }
}

/// Where output position `i` falls between two reduced positions: the first of them (clamped to
/// the image) and the weight of the second in sixteenths. Exact for factors up to 8.
std::pair<int, std::uint32_t> between(int i, int factor, int reducedSize) {
    // Output pixel centre (i + ½) / f − ½ in reduced pixels, counted in halves of an output pixel.
    const int halves = 2 * i + 1 - factor;
    if (halves <= 0) {
        return {0, 0};
    }
    const int first = halves / (2 * factor);
    if (first >= reducedSize - 1) {
        return {reducedSize - 1, 0};
    }
    const int remainder = halves - first * 2 * factor;
    return {first, static_cast<std::uint32_t>(remainder * 8 / factor)};
}

/// Bilinear enlargement of `reduced` (rows `reducedStride` pixels apart) back over the image.
void enlarge(const std::uint32_t* reduced, int reducedStride, int reducedWidth, int reducedHeight,
             int factor, unsigned char* pixels, int width, int height, std::ptrdiff_t stride,
             std::vector<std::uint64_t>& wide, std::vector<std::uint32_t>& columns) {
    const auto rw = static_cast<std::size_t>(reducedWidth);
    // The reduced image in spread form, then one interpolated row (with a copy of its last pixel
    // past the end, so that the right neighbour always exists).
    wide.resize(rw * static_cast<std::size_t>(reducedHeight) + rw + 1);
    for (int y = 0; y < reducedHeight; ++y) {
        for (std::size_t x = 0; x < rw; ++x) {
            wide[static_cast<std::size_t>(y) * rw + x] =
                spread(reduced[static_cast<std::ptrdiff_t>(y) * reducedStride +
                               static_cast<std::ptrdiff_t>(x)]);
        }
    }
    std::uint64_t* row = wide.data() + rw * static_cast<std::size_t>(reducedHeight);
    columns.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const auto [first, weight] = between(x, factor, reducedWidth);
        columns[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(first) << 5 | weight;
    }
    for (int y = 0; y < height; ++y) {
        const auto [first, weight] = between(y, factor, reducedHeight);
        const std::uint64_t* above = wide.data() + static_cast<std::size_t>(first) * rw;
        const std::uint64_t* below = first + 1 < reducedHeight ? above + rw : above;
        for (std::size_t x = 0; x < rw; ++x) {
            // At most 16 × 255 per lane.
            row[x] = above[x] * (16 - weight) + below[x] * weight;
        }
        row[rw] = row[rw - 1];
        unsigned char* out = pixels + y * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t column = columns[static_cast<std::size_t>(x)];
            const std::uint32_t w = column & 31U;
            const std::uint64_t* left = row + (column >> 5);
            // At most 256 × 255 + 128 per lane.
            const std::uint64_t lanes = left[0] * (16 - w) + left[1] * w + 0x0080'0080'0080'0080ULL;
            store(out + 4 * static_cast<std::ptrdiff_t>(x),
                  gather((lanes >> 8) & 0x00FF'00FF'00FF'00FFULL));
        }
    }
}

}  // namespace

double sigma(std::int64_t radius) {
    return radius <= 0 ? 0.0
                       : sigmaPerRadius * static_cast<double>(std::min(radius, largestRadius));
}

void blur(unsigned char* pixels, int width, int height, std::ptrdiff_t stride,
          std::int64_t radius) {
    if (pixels == nullptr || width <= 0 || height <= 0 || radius <= 0 ||
        stride < 4 * static_cast<std::ptrdiff_t>(width)) {
        return;
    }
    const Plan plan = planFor(sigma(radius), width, height);
    const int f = plan.factor;
    const int rw = (width + f - 1) / f;
    const int rh = (height + f - 1) / f;
    // A margin of copied edge pixels as wide as the three boxes reach together, so that each pass
    // sees the image extended once by its edges rather than by the previous pass's edges.
    const int margin = plan.boxes[0] + plan.boxes[1] + plan.boxes[2];
    const int pw = rw + 2 * margin;
    const int ph = rh + 2 * margin;
    const auto area = static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph);
    std::vector<std::uint32_t> image(area);
    std::vector<std::uint32_t> spare(area);
    std::vector<std::uint32_t> sums;
    reduce(pixels, width, height, stride, f, spare.data(), rw, rh, sums);
    const auto padded = [&](int x, int y) -> std::uint32_t& {
        return image[static_cast<std::size_t>(y) * static_cast<std::size_t>(pw) +
                     static_cast<std::size_t>(x)];
    };
    for (int y = 0; y < ph; ++y) {
        const std::uint32_t* from =
            spare.data() + static_cast<std::ptrdiff_t>(std::clamp(y - margin, 0, rh - 1)) * rw;
        for (int x = 0; x < pw; ++x) {
            padded(x, y) = from[std::clamp(x - margin, 0, rw - 1)];
        }
    }
    for (const int r : plan.boxes) {
        if (r > 0) {
            boxRows(image.data(), spare.data(), pw, ph, r);
            boxColumns(spare.data(), image.data(), pw, ph, r, sums);
        }
    }
    const std::uint32_t* inner = &padded(margin, margin);
    if (f == 1) {
        for (int y = 0; y < height; ++y) {
            std::memcpy(pixels + y * stride, inner + static_cast<std::ptrdiff_t>(y) * pw,
                        static_cast<std::size_t>(width) * 4);
        }
        return;
    }
    std::vector<std::uint64_t> wide;
    std::vector<std::uint32_t> columns;
    enlarge(inner, pw, rw, rh, f, pixels, width, height, stride, wide, columns);
}

}  // namespace torva::SnapshotBlur
