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
/// Box sums of 255 pixels fill a 16-bit lane: boxes stop growing there (a wash by then).
constexpr int largestBox = 127;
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
        radii[static_cast<std::size_t>(pass)] = std::min((width - 1) / 2, largestBox);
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

/// A pixel from the four 16-bit lanes of a 64-bit word, channel 0 lowest, each at most 255.
std::uint32_t gather(std::uint64_t lanes) {
    lanes = (lanes | (lanes >> 8)) & 0x0000'FFFF'0000'FFFFULL;
    return static_cast<std::uint32_t>(lanes | (lanes >> 16));
}

/// Averages blocks of `factor` × `factor` pixels (fewer at the right and bottom edges) into
/// `out`, `outWidth` × `outHeight` pixels with each channel in a 16-bit lane of a 64-bit word
/// (channel 0 lowest).
template <int factor>
void reduce(const unsigned char* pixels, int width, int height, std::ptrdiff_t stride,
            std::uint64_t* out, int outWidth, int outHeight, std::vector<std::uint32_t>& sums) {
    constexpr int shift = factor == 8 ? 3 : factor == 4 ? 2 : factor == 2 ? 1 : 0;
    const int fullBlocks = width / factor;
    sums.assign(static_cast<std::size_t>(outWidth) * 2, 0);
    for (int by = 0; by < outHeight; ++by) {
        std::fill(sums.begin(), sums.end(), 0);
        const int top = by * factor;
        const int rows = std::min(factor, height - top);
        for (int y = top; y < top + rows; ++y) {
            const unsigned char* row = pixels + y * stride;
            std::uint32_t* sum = sums.data();
            for (int bx = 0; bx < fullBlocks; ++bx, sum += 2) {
                // Two channels per word, 16 bits each: at most 64 × 255 per lane.
                std::uint32_t even = 0;
                std::uint32_t odd = 0;
                for (int i = 0; i < factor; ++i) {
                    const std::uint32_t p =
                        load(row + 4 * (static_cast<std::ptrdiff_t>(bx) * factor + i));
                    even += p & 0x00FF'00FFU;
                    odd += (p >> 8) & 0x00FF'00FFU;
                }
                sum[0] += even;
                sum[1] += odd;
            }
            for (int x = fullBlocks * factor; x < width; ++x) {
                const std::uint32_t p = load(row + 4 * static_cast<std::ptrdiff_t>(x));
                sum[0] += p & 0x00FF'00FFU;
                sum[1] += (p >> 8) & 0x00FF'00FFU;
            }
        }
        std::uint64_t* outRow = out + static_cast<std::ptrdiff_t>(by) * outWidth;
        for (int bx = 0; bx < outWidth; ++bx) {
            const std::uint32_t even = sums[static_cast<std::size_t>(bx) * 2];
            const std::uint32_t odd = sums[static_cast<std::size_t>(bx) * 2 + 1];
            const int columns = std::min(factor, width - bx * factor);
            const auto count = static_cast<std::uint32_t>(columns * rows);
            std::array<std::uint64_t, 4> channel{even & 0xFFFFU, odd & 0xFFFFU, even >> 16,
                                                 odd >> 16};
            for (auto& c : channel) {
                c = columns == factor && rows == factor ? (c + (count >> 1)) >> (2 * shift)
                                                        : (c + count / 2) / count;
            }
            outRow[bx] = channel[0] | channel[1] << 16 | channel[2] << 32 | channel[3] << 48;
        }
    }
}

void reduce(const unsigned char* pixels, int width, int height, std::ptrdiff_t stride, int factor,
            std::uint64_t* out, int outWidth, int outHeight, std::vector<std::uint32_t>& sums) {
    switch (factor) {
        case 8:
            return reduce<8>(pixels, width, height, stride, out, outWidth, outHeight, sums);
        case 4:
            return reduce<4>(pixels, width, height, stride, out, outWidth, outHeight, sums);
        case 2:
            return reduce<2>(pixels, width, height, stride, out, outWidth, outHeight, sums);
        default:
            return reduce<1>(pixels, width, height, stride, out, outWidth, outHeight, sums);
    }
}

/// The mean of a box sum of such 64-bit pixels over `2r + 1` of them (at most 255): the sum's lanes
/// hold at most 255 × 255, two at a time in 32-bit halves times a 16-bit reciprocal, rounded.
/// Exact for sums of equal pixels.
struct BoxMean {
    explicit BoxMean(int radius)
        : scale(static_cast<std::uint64_t>(std::lround(65536.0 / (2 * radius + 1)))) {}
    std::uint64_t scale;
    std::uint64_t operator()(std::uint64_t sum) const {
        constexpr std::uint64_t halves = 0x0000'FFFF'0000'FFFFULL;
        constexpr std::uint64_t half = 0x0000'8000'0000'8000ULL;
        constexpr std::uint64_t bytes = 0x0000'00FF'0000'00FFULL;
        const std::uint64_t even = (((sum & halves) * scale + half) >> 16) & bytes;
        const std::uint64_t odd = ((((sum >> 16) & halves) * scale + half) >> 16) & bytes;
        return even | odd << 16;
    }
};

/// One box pass of radius `r` along each row of `from` into `to`, edges clamped.
void boxRows(const std::uint64_t* from, std::uint64_t* to, int width, int height, int r) {
    const BoxMean mean{r};
    const int last = width - 1;
    for (int y = 0; y < height; ++y) {
        const std::uint64_t* in = from + static_cast<std::ptrdiff_t>(y) * width;
        std::uint64_t* out = to + static_cast<std::ptrdiff_t>(y) * width;
        std::uint64_t sum = 0;
        for (int i = -r; i <= r; ++i) {
            sum += in[std::clamp(i, 0, last)];
        }
        // Lanes never borrow: a running sum is always a sum of pixels.
        for (int x = 0; x < width; ++x) {
            out[x] = mean(sum);
            sum += in[std::min(x + r + 1, last)] - in[std::max(x - r, 0)];
        }
    }
}

/// One box pass of radius `r` down each column of `from` into `to`, a whole row of sums at a time.
void boxColumns(const std::uint64_t* from, std::uint64_t* to, int width, int height, int r,
                std::vector<std::uint64_t>& sums) {
    const BoxMean mean{r};
    const int last = height - 1;
    const auto row = [&](int y) { return from + static_cast<std::ptrdiff_t>(y) * width; };
    sums.assign(static_cast<std::size_t>(width), 0);
    for (int i = -r; i <= r; ++i) {
        const std::uint64_t* in = row(std::clamp(i, 0, last));
        for (int x = 0; x < width; ++x) {
            sums[static_cast<std::size_t>(x)] += in[x];
        }
    }
    for (int y = 0; y < height; ++y) {
        std::uint64_t* out = to + static_cast<std::ptrdiff_t>(y) * width;
        const std::uint64_t* entering = row(std::min(y + r + 1, last));
        const std::uint64_t* leaving = row(std::max(y - r, 0));
        for (int x = 0; x < width; ++x) {
            std::uint64_t& sum = sums[static_cast<std::size_t>(x)];
            out[x] = mean(sum);
            sum += entering[x] - leaving[x];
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

using Lanes16 = std::uint16_t __attribute__((vector_size(16)));
using Lanes8 = std::uint8_t __attribute__((vector_size(8)));

/// One reduced row enlarged across: four 16-bit channels per output pixel, in the pixel's byte
/// order, each 16 × the value at most.
void enlargeRow(const std::uint64_t* reduced, const std::vector<std::uint32_t>& columns,
                std::uint16_t* out) {
    for (std::size_t x = 0; x < columns.size(); ++x) {
        const std::uint32_t column = columns[x];
        const std::uint64_t w = column & 31U;
        const std::uint64_t* left = reduced + (column >> 5);
        const std::uint64_t mixed = left[0] * (16 - w) + left[1] * w;
        std::memcpy(out + 4 * x, &mixed, sizeof mixed);
    }
}

/// Bilinear enlargement of `reduced` (rows `reducedStride` pixels apart, each followed by a
/// copy of its last pixel) back over the image: across on two reduced rows at a time, then down
/// each output row 16 bytes at a time.
void enlarge(const std::uint64_t* reduced, int reducedStride, int reducedWidth, int reducedHeight,
             int factor, unsigned char* pixels, int width, int height, std::ptrdiff_t stride,
             std::vector<std::uint16_t>& across, std::vector<std::uint32_t>& columns) {
    columns.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const auto [first, weight] = between(x, factor, reducedWidth);
        columns[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(first) << 5 | weight;
    }
    const auto values = static_cast<std::size_t>(width) * 4;
    across.resize(values * 2);
    std::uint16_t* rows[2] = {across.data(), across.data() + values};
    int made[2] = {-1, -1};
    const auto acrossRow = [&](int y) {
        const int slot = y % 2;
        if (made[slot] != y) {
            enlargeRow(reduced + static_cast<std::ptrdiff_t>(y) * reducedStride, columns,
                       rows[slot]);
            made[slot] = y;
        }
        return rows[slot];
    };
    for (int y = 0; y < height; ++y) {
        const auto [first, weight] = between(y, factor, reducedHeight);
        const std::uint16_t* above = acrossRow(first);
        const std::uint16_t* below = first + 1 < reducedHeight ? acrossRow(first + 1) : above;
        unsigned char* out = pixels + y * stride;
        const auto down = static_cast<std::uint16_t>(weight);
        const auto up = static_cast<std::uint16_t>(16 - weight);
        std::size_t i = 0;
        for (; i + 8 <= values; i += 8) {
            Lanes16 a;
            Lanes16 b;
            std::memcpy(&a, above + i, sizeof a);
            std::memcpy(&b, below + i, sizeof b);
            // At most 256 × 255 + 128 per lane.
            const Lanes16 mixed = (a * up + b * down + 128) >> 8;
            const Lanes8 bytes = __builtin_convertvector(mixed, Lanes8);
            std::memcpy(out + i, &bytes, sizeof bytes);
        }
        for (; i < values; ++i) {
            out[i] = static_cast<unsigned char>((above[i] * up + below[i] * down + 128) >> 8);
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
    Scratch scratch;
    blur(pixels, width, height, stride, radius, scratch);
}

void blur(unsigned char* pixels, int width, int height, std::ptrdiff_t stride, std::int64_t radius,
          Scratch& scratch) {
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
    std::vector<std::uint64_t>& image = scratch.image;
    std::vector<std::uint64_t>& spare = scratch.spare;
    std::vector<std::uint32_t>& blockSums = scratch.blockSums;
    std::vector<std::uint64_t>& sums = scratch.sums;
    // Every element is written before it is read.
    image.resize(area);
    spare.resize(area);
    reduce(pixels, width, height, stride, f, spare.data(), rw, rh, blockSums);
    const auto padded = [&](int x, int y) -> std::uint64_t& {
        return image[static_cast<std::size_t>(y) * static_cast<std::size_t>(pw) +
                     static_cast<std::size_t>(x)];
    };
    for (int y = 0; y < ph; ++y) {
        const std::uint64_t* from =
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
    const std::uint64_t* inner = &padded(margin, margin);
    if (f == 1) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                store(pixels + y * stride + 4 * static_cast<std::ptrdiff_t>(x),
                      gather(inner[static_cast<std::ptrdiff_t>(y) * pw + x]));
            }
        }
        return;
    }
    // The margin (at least one pixel: every plan has a box) holds a copy of each row's last pixel
    // past its end, which the enlargement reads as the right neighbour of the last.
    std::vector<std::uint16_t>& across = scratch.across;
    std::vector<std::uint32_t>& columns = scratch.columns;
    enlarge(inner, pw, rw, rh, f, pixels, width, height, stride, across, columns);
}

}  // namespace torva::SnapshotBlur
