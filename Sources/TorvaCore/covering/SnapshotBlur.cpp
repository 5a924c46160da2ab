#include <TorvaCore/covering/SnapshotBlur.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torva::SnapshotBlur {

namespace {

/// Below this standard deviation at the reduced size, three boxes no longer pass for a Gaussian.
constexpr double smallestReducedSigma = 2.5;
constexpr int largestFactor = 8;
/// Box sums of 255 pixels fill a 16-bit lane: boxes stop growing there (a wash by then).
constexpr int largestBox = 127;
/// Neither side of an image is reduced to fewer pixels than this.
constexpr int smallestReducedSize = 8;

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

// The working image holds a pixel per 64-bit word, a channel per 16-bit lane; the loops below work
// on two such pixels at a time in 128-bit vectors (the baseline of x86-64, no wider).
using Lanes16 = std::uint16_t __attribute__((vector_size(16)));
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Words2 = std::uint64_t __attribute__((vector_size(16)));

Lanes16 loadPair(const void* at) {
    Lanes16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void storePair(void* at, Lanes16 v) {
    std::memcpy(at, &v, sizeof v);
}

Lanes16 pairOf(std::uint64_t first, std::uint64_t second) {
    return reinterpret_cast<Lanes16>(Words2{first, second});
}

Lanes16 splat(std::uint16_t value) {
    return Lanes16{} + value;
}

/// Four pixels of bytes as two pairs of pixels in 16-bit lanes, the channels in the same order.
std::array<Lanes16, 2> widen(const unsigned char* at) {
    Bytes16 v;
    std::memcpy(&v, at, sizeof v);
    const Bytes16 zero{};
    if constexpr (std::endian::native == std::endian::little) {
        return {reinterpret_cast<Lanes16>(__builtin_shufflevector(v, zero, 0, 16, 1, 17, 2, 18, 3,
                                                                  19, 4, 20, 5, 21, 6, 22, 7, 23)),
                reinterpret_cast<Lanes16>(__builtin_shufflevector(
                    v, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31))};
    } else {
        return {reinterpret_cast<Lanes16>(__builtin_shufflevector(zero, v, 0, 16, 1, 17, 2, 18, 3,
                                                                  19, 4, 20, 5, 21, 6, 22, 7, 23)),
                reinterpret_cast<Lanes16>(__builtin_shufflevector(
                    zero, v, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31))};
    }
}

/// Sixteen bytes from sixteen lanes, each at most 255.
Bytes16 narrow(Lanes16 low, Lanes16 high) {
#if defined(__SSE2__)
    return reinterpret_cast<Bytes16>(
        _mm_packus_epi16(reinterpret_cast<__m128i>(low), reinterpret_cast<__m128i>(high)));
#else
    using Lanes16x16 = std::uint16_t __attribute__((vector_size(32)));
    return __builtin_convertvector(
        __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
        Bytes16);
#endif
}

/// The upper 16 bits of each lane's 32-bit product.
Lanes16 multiplyHigh(Lanes16 a, Lanes16 b) {
#if defined(__SSE2__)
    return reinterpret_cast<Lanes16>(
        _mm_mulhi_epu16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
    using Lanes32 = std::uint32_t __attribute__((vector_size(32)));
    return __builtin_convertvector(
        (__builtin_convertvector(a, Lanes32) * __builtin_convertvector(b, Lanes32)) >> 16, Lanes16);
#endif
}

/// The mean of `columns` × `rows` pixels from `at` (rows `stride` bytes apart), rounded, in lanes.
std::uint64_t blockMean(const unsigned char* at, std::ptrdiff_t stride, int columns, int rows) {
    std::array<std::uint32_t, 4> sums{};
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const std::uint32_t p = load(at + y * stride + 4 * static_cast<std::ptrdiff_t>(x));
            for (std::size_t c = 0; c < 4; ++c) {
                sums[c] += (p >> (8 * c)) & 0xFFU;
            }
        }
    }
    const auto count = static_cast<std::uint32_t>(columns * rows);
    std::uint64_t lanes = 0;
    for (std::size_t c = 0; c < 4; ++c) {
        lanes |= static_cast<std::uint64_t>((sums[c] + count / 2) / count) << (16 * c);
    }
    return lanes;
}

/// The rounded mean of the two pixels of `sums`, each a sum of `area` pixels (a power of two).
template <int area>
std::uint64_t finishBlock(Lanes16 sums) {
    constexpr int shift = area == 64 ? 6 : area == 16 ? 4 : area == 4 ? 2 : 0;
    static_assert(1 << shift == area);
    sums += __builtin_shufflevector(sums, sums, 4, 5, 6, 7, 0, 1, 2, 3);
    return reinterpret_cast<Words2>((sums + splat(area / 2)) >> shift)[0];
}

/// Averages the first `blocks` whole blocks of `factor` × `factor` pixels of the band of rows
/// from `top` into `out`; returns how many it did (the rest are left to `blockMean`).
template <int factor>
int reduceBand(const unsigned char* top, std::ptrdiff_t stride, int blocks, std::uint64_t* out) {
    if constexpr (factor == 1) {
        int done = 0;
        for (; done + 4 <= blocks; done += 4) {
            const auto [low, high] = widen(top + 4 * static_cast<std::ptrdiff_t>(done));
            storePair(out + done, low);
            storePair(out + done + 2, high);
        }
        return done;
    } else if constexpr (factor == 2) {
        // Four pixels across are two blocks.
        int done = 0;
        for (; done + 2 <= blocks; done += 2) {
            const unsigned char* at = top + 8 * static_cast<std::ptrdiff_t>(done);
            const auto [a0, b0] = widen(at);
            const auto [a1, b1] = widen(at + stride);
            out[done] = finishBlock<4>(a0 + a1);
            out[done + 1] = finishBlock<4>(b0 + b1);
        }
        return done;
    } else {
        // At most 64 × 255 per lane.
        for (int b = 0; b < blocks; ++b) {
            Lanes16 sums{};
            for (int y = 0; y < factor; ++y) {
                const unsigned char* at = top + y * stride + std::ptrdiff_t{4} * factor * b;
                for (int i = 0; i < factor; i += 4) {
                    const auto [low, high] = widen(at + std::ptrdiff_t{4} * i);
                    sums += low + high;
                }
            }
            out[b] = finishBlock<factor * factor>(sums);
        }
        return blocks;
    }
}

/// Averages blocks of `factor` × `factor` pixels (fewer at the right and bottom edges) into
/// `out`, `outWidth` × `outHeight` pixels (rows `outStride` apart), each channel in a 16-bit lane
/// of a 64-bit word.
template <int factor>
void reduce(const unsigned char* pixels, int width, int height, std::ptrdiff_t stride,
            std::uint64_t* out, std::ptrdiff_t outStride, int outWidth, int outHeight) {
    const int fullBlocks = width / factor;
    for (int by = 0; by < outHeight; ++by) {
        const int top = by * factor;
        const int rows = std::min(factor, height - top);
        const unsigned char* band = pixels + top * stride;
        std::uint64_t* outRow = out + by * outStride;
        int bx = rows == factor ? reduceBand<factor>(band, stride, fullBlocks, outRow) : 0;
        for (; bx < outWidth; ++bx) {
            const int x = bx * factor;
            outRow[bx] = blockMean(band + 4 * static_cast<std::ptrdiff_t>(x), stride,
                                   std::min(factor, width - x), rows);
        }
    }
}

void reduce(const unsigned char* pixels, int width, int height, std::ptrdiff_t stride, int factor,
            std::uint64_t* out, std::ptrdiff_t outStride, int outWidth, int outHeight) {
    switch (factor) {
        case 8:
            return reduce<8>(pixels, width, height, stride, out, outStride, outWidth, outHeight);
        case 4:
            return reduce<4>(pixels, width, height, stride, out, outStride, outWidth, outHeight);
        case 2:
            return reduce<2>(pixels, width, height, stride, out, outStride, outWidth, outHeight);
        default:
            return reduce<1>(pixels, width, height, stride, out, outStride, outWidth, outHeight);
    }
}

/// The mean of a box sum of such 64-bit pixels over `2r + 1` of them (at most 255): the sum's lanes
/// hold at most 255 × 255, times a 16-bit reciprocal, rounded. Exact for sums of equal pixels.
struct BoxMean {
    explicit BoxMean(int radius)
        : scale(static_cast<std::uint16_t>(std::lround(65536.0 / (2 * radius + 1)))) {}
    std::uint16_t scale;
    /// One pixel, two lanes at a time in 32-bit halves.
    std::uint64_t operator()(std::uint64_t sum) const {
        constexpr std::uint64_t halves = 0x0000'FFFF'0000'FFFFULL;
        constexpr std::uint64_t half = 0x0000'8000'0000'8000ULL;
        constexpr std::uint64_t bytes = 0x0000'00FF'0000'00FFULL;
        const std::uint64_t even = (((sum & halves) * scale + half) >> 16) & bytes;
        const std::uint64_t odd = ((((sum >> 16) & halves) * scale + half) >> 16) & bytes;
        return even | odd << 16;
    }
    /// Two pixels: the same rounding, (sum × scale + 2^15) >> 16, from the product's two halves.
    Lanes16 operator()(Lanes16 sums) const {
        const Lanes16 s = splat(scale);
        return multiplyHigh(sums, s) + ((sums * s) >> 15);
    }
};

/// Replaces each of the `count` box sums at `sums` by its mean.
void takeMeans(std::uint64_t* sums, int count, const BoxMean& mean) {
    int x = 0;
    for (; x + 2 <= count; x += 2) {
        storePair(sums + x, mean(loadPair(sums + x)));
    }
    if (x < count) {
        sums[x] = mean(sums[x]);
    }
}

/// One box pass of radius `r` along each row of `from` into `to`, edges clamped: two rows at a
/// time, whose running sums make two chains that run side by side.
void boxRows(const std::uint64_t* from, std::uint64_t* to, int width, int height, int r) {
    const BoxMean mean{r};
    const int last = width - 1;
    for (int y = 0; y < height; y += 2) {
        // An odd last row runs beside itself.
        const int next = std::min(y + 1, height - 1);
        const std::uint64_t* in0 = from + static_cast<std::ptrdiff_t>(y) * width;
        const std::uint64_t* in1 = from + static_cast<std::ptrdiff_t>(next) * width;
        std::uint64_t* out0 = to + static_cast<std::ptrdiff_t>(y) * width;
        std::uint64_t* out1 = to + static_cast<std::ptrdiff_t>(next) * width;
        std::uint64_t sum0 = 0;
        std::uint64_t sum1 = 0;
        for (int i = -r; i <= r; ++i) {
            sum0 += in0[std::clamp(i, 0, last)];
            sum1 += in1[std::clamp(i, 0, last)];
        }
        // Lanes never borrow: a running sum is always a sum of pixels.
        for (int x = 0; x < width; ++x) {
            out0[x] = sum0;
            out1[x] = sum1;
            const int entering = std::min(x + r + 1, last);
            const int leaving = std::max(x - r, 0);
            const std::uint64_t change0 = in0[entering] - in0[leaving];
            const std::uint64_t change1 = in1[entering] - in1[leaving];
            sum0 += change0;
            sum1 += change1;
        }
        takeMeans(out0, width, mean);
        if (next != y) {
            takeMeans(out1, width, mean);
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
    std::uint64_t* sum = sums.data();
    const int pairs = width / 2 * 2;
    for (int i = -r; i <= r; ++i) {
        const std::uint64_t* in = row(std::clamp(i, 0, last));
        for (int x = 0; x < width; ++x) {
            sum[x] += in[x];
        }
    }
    for (int y = 0; y < height; ++y) {
        std::uint64_t* out = to + static_cast<std::ptrdiff_t>(y) * width;
        const std::uint64_t* entering = row(std::min(y + r + 1, last));
        const std::uint64_t* leaving = row(std::max(y - r, 0));
        for (int x = 0; x < pairs; x += 2) {
            const Lanes16 s = loadPair(sum + x);
            storePair(out + x, mean(s));
            storePair(sum + x, s + loadPair(entering + x) - loadPair(leaving + x));
        }
        if (pairs < width) {
            out[pairs] = mean(sum[pairs]);
            sum[pairs] += entering[pairs] - leaving[pairs];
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

/// One reduced row enlarged across: four 16-bit channels per output pixel, in the pixel's byte
/// order, each 16 × the value at most. `columns` holds each output pixel's left reduced pixel,
/// `weights` each pixel's weight of the right one in four lanes.
void enlargeRow(const std::uint64_t* reduced, const std::vector<std::uint32_t>& columns,
                const std::vector<std::uint16_t>& weights, std::uint16_t* out) {
    const std::size_t width = columns.size();
    std::size_t x = 0;
    for (; x + 2 <= width; x += 2) {
        const std::uint64_t* left0 = reduced + columns[x];
        const std::uint64_t* left1 = reduced + columns[x + 1];
        const Lanes16 right = loadPair(weights.data() + 4 * x);
        const Lanes16 mixed =
            pairOf(left0[0], left1[0]) * (splat(16) - right) + pairOf(left0[1], left1[1]) * right;
        storePair(out + 4 * x, mixed);
    }
    if (x < width) {
        const std::uint64_t w = weights[4 * x];
        const std::uint64_t* left = reduced + columns[x];
        const std::uint64_t mixed = left[0] * (16 - w) + left[1] * w;
        std::memcpy(out + 4 * x, &mixed, sizeof mixed);
    }
}

/// Bilinear enlargement of `reduced` (rows `reducedStride` pixels apart, each followed by a
/// copy of its last pixel) back over the image: across on two reduced rows at a time, then down
/// each output row 16 bytes at a time.
void enlarge(const std::uint64_t* reduced, int reducedStride, int reducedWidth, int reducedHeight,
             int factor, unsigned char* pixels, int width, int height, std::ptrdiff_t stride,
             std::vector<std::uint16_t>& across, std::vector<std::uint32_t>& columns,
             std::vector<std::uint16_t>& weights) {
    columns.resize(static_cast<std::size_t>(width));
    weights.resize(static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
        const auto [first, weight] = between(x, factor, reducedWidth);
        columns[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(first);
        std::fill_n(weights.begin() + std::ptrdiff_t{4} * x, 4, static_cast<std::uint16_t>(weight));
    }
    const auto values = static_cast<std::size_t>(width) * 4;
    across.resize(values * 2);
    std::uint16_t* rows[2] = {across.data(), across.data() + values};
    int made[2] = {-1, -1};
    const auto acrossRow = [&](int y) {
        const int slot = y % 2;
        if (made[slot] != y) {
            enlargeRow(reduced + static_cast<std::ptrdiff_t>(y) * reducedStride, columns, weights,
                       rows[slot]);
            made[slot] = y;
        }
        return rows[slot];
    };
    const Lanes16 rounding = splat(128);
    for (int y = 0; y < height; ++y) {
        const auto [first, weight] = between(y, factor, reducedHeight);
        const std::uint16_t* above = acrossRow(first);
        const std::uint16_t* below = first + 1 < reducedHeight ? acrossRow(first + 1) : above;
        unsigned char* out = pixels + y * stride;
        const Lanes16 down = splat(static_cast<std::uint16_t>(weight));
        const Lanes16 up = splat(static_cast<std::uint16_t>(16 - weight));
        // At most 256 × 255 + 128 per lane.
        const auto mix = [&](std::size_t i) {
            return (loadPair(above + i) * up + loadPair(below + i) * down + rounding) >> 8;
        };
        std::size_t i = 0;
        for (; i + 16 <= values; i += 16) {
            const Bytes16 bytes = narrow(mix(i), mix(i + 8));
            std::memcpy(out + i, &bytes, sizeof bytes);
        }
        if (i + 8 <= values) {
            const Bytes16 bytes = narrow(mix(i), Lanes16{});
            std::memcpy(out + i, &bytes, 8);
            i += 8;
        }
        for (; i < values; ++i) {
            out[i] = static_cast<unsigned char>(
                (above[i] * (16 - weight) + below[i] * weight + 128) >> 8);
        }
    }
}

}  // namespace

Plan plan(std::int64_t radius, int width, int height) {
    return planFor(sigma(radius), width, height);
}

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
    const Plan chosen = plan(radius, width, height);
    const int f = chosen.factor;
    const int rw = (width + f - 1) / f;
    const int rh = (height + f - 1) / f;
    // A margin of copied edge pixels as wide as the three boxes reach together, so that each pass
    // sees the image extended once by its edges rather than by the previous pass's edges.
    const int margin = chosen.boxes[0] + chosen.boxes[1] + chosen.boxes[2];
    const int pw = rw + 2 * margin;
    const int ph = rh + 2 * margin;
    const auto area = static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph);
    std::vector<std::uint64_t>& image = scratch.image;
    std::vector<std::uint64_t>& spare = scratch.spare;
    std::vector<std::uint64_t>& sums = scratch.sums;
    // Every element is written before it is read.
    image.resize(area);
    spare.resize(area);
    const auto padded = [&](int x, int y) -> std::uint64_t& {
        return image[static_cast<std::size_t>(y) * static_cast<std::size_t>(pw) +
                     static_cast<std::size_t>(x)];
    };
    reduce(pixels, width, height, stride, f, &padded(margin, margin), pw, rw, rh);
    for (int y = margin; y < margin + rh; ++y) {
        std::fill_n(&padded(0, y), margin, padded(margin, y));
        std::fill_n(&padded(margin + rw, y), margin, padded(margin + rw - 1, y));
    }
    for (int y = 0; y < margin; ++y) {
        std::copy_n(&padded(0, margin), pw, &padded(0, y));
        std::copy_n(&padded(0, margin + rh - 1), pw, &padded(0, margin + rh + y));
    }
    for (const int r : chosen.boxes) {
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
    enlarge(inner, pw, rw, rh, f, pixels, width, height, stride, across, scratch.columns,
            scratch.weights);
}

}  // namespace torva::SnapshotBlur
