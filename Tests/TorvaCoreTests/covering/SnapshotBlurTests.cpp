#include <TorvaCore/covering/SnapshotBlur.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace torva {
namespace {

/// A test image of 32-bit pixels with `padding` spare bytes after each row.
struct Image {
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    std::vector<unsigned char> bytes;

    Image(int width, int height, int padding = 0)
        : width(width),
          height(height),
          stride(4 * static_cast<std::ptrdiff_t>(width) + padding),
          bytes(static_cast<std::size_t>(stride * height) + 1, 0xA5) {}

    unsigned char* data() { return bytes.data(); }
    std::uint32_t at(int x, int y) const {
        std::uint32_t p;
        std::memcpy(&p, bytes.data() + y * stride + 4 * x, 4);
        return p;
    }
    void set(int x, int y, std::uint32_t p) {
        std::memcpy(bytes.data() + y * stride + 4 * x, &p, 4);
    }
    int channel(int x, int y, int c) const {
        return static_cast<int>((at(x, y) >> (8 * c)) & 0xFF);
    }
};

std::uint32_t premultiplied(int alpha, int r, int g, int b) {
    const auto scale = [&](int v) { return static_cast<std::uint32_t>(v * alpha / 255); };
    return static_cast<std::uint32_t>(alpha) << 24 | scale(r) << 16 | scale(g) << 8 | scale(b);
}

/// Random premultiplied pixels in cells of `cell` × `cell` (structure at the blur's own scale),
/// with some pixel noise on top.
Image randomImage(int width, int height, int padding, int cell, unsigned seed) {
    std::mt19937 random{seed};
    std::uniform_int_distribution<int> byte{0, 255};
    std::uniform_int_distribution<int> noise{-20, 20};
    Image image{width, height, padding};
    const int cellsAcross = (width + cell - 1) / cell;
    std::vector<std::uint32_t> cells(
        static_cast<std::size_t>(cellsAcross * ((height + cell - 1) / cell)));
    for (auto& c : cells) {
        c = static_cast<std::uint32_t>(byte(random)) << 24 |
            static_cast<std::uint32_t>(byte(random)) << 16 |
            static_cast<std::uint32_t>(byte(random)) << 8 |
            static_cast<std::uint32_t>(byte(random));
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c =
                cells[static_cast<std::size_t>((y / cell) * cellsAcross + x / cell)];
            const auto jitter = [&](int v) { return std::clamp(v + noise(random), 0, 255); };
            image.set(
                x, y,
                premultiplied(jitter(static_cast<int>(c >> 24)), static_cast<int>((c >> 16) & 255),
                              static_cast<int>((c >> 8) & 255), jitter(static_cast<int>(c & 255))));
        }
    }
    return image;
}

/// The plain separable Gaussian of standard deviation `sigma`, edges clamped, kernel to 4σ, in
/// floating point: channel c of pixel (x, y) is result[((y * width) + x) * 4 + c].
std::vector<double> gaussian(const Image& image, double sigma) {
    const int w = image.width;
    const int h = image.height;
    const int reach = static_cast<int>(std::ceil(4 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * reach + 1));
    double total = 0;
    for (int i = -reach; i <= reach; ++i) {
        total += kernel[static_cast<std::size_t>(i + reach)] =
            std::exp(-0.5 * i * i / (sigma * sigma));
    }
    for (auto& k : kernel) {
        k /= total;
    }
    std::vector<double> across(static_cast<std::size_t>(w * h * 4));
    std::vector<double> result(across.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int i = -reach; i <= reach; ++i) {
                    sum += kernel[static_cast<std::size_t>(i + reach)] *
                           image.channel(std::clamp(x + i, 0, w - 1), y, c);
                }
                across[static_cast<std::size_t>((y * w + x) * 4 + c)] = sum;
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int i = -reach; i <= reach; ++i) {
                    sum += kernel[static_cast<std::size_t>(i + reach)] *
                           across[static_cast<std::size_t>(
                               (std::clamp(y + i, 0, h - 1) * w + x) * 4 + c)];
                }
                result[static_cast<std::size_t>((y * w + x) * 4 + c)] = sum;
            }
        }
    }
    return result;
}

// The blur stands in for a Gaussian of σ = radius / 2: on images with structure at every scale
// from one pixel to the blur's own, no channel of any pixel strays more than 6 levels (of 255)
// from the exact Gaussian (14 within 2σ of the edges) and the mean error stays under 1 level, for
// radii from 3 up, at every reduction the blur
// picks (none for small radii, 2×, 4×, 8×), for odd sizes, padded rows, single rows and columns
// and images smaller than the radius, whose edges clamp like the reference's.
TEST(SnapshotBlurTests, StandsInForAGaussianOfHalfTheRadius) {
    struct Case {
        std::string name;
        int width, height, padding, cell;
        std::int64_t radius;
    };
    const Case cases[] = {

        {"radius 3", 40, 30, 0, 4, 3},
        {"radius 8, odd size", 53, 37, 0, 6, 8},
        {"radius 12 (halved)", 90, 70, 0, 10, 12},
        {"radius 28 (quartered)", 200, 120, 0, 16, 28},
        {"radius 28, odd size and stride", 203, 117, 12, 16, 28},
        {"radius 64 (eighths)", 300, 260, 4, 40, 64},
        {"radius 96", 400, 300, 0, 60, 96},
        {"one row", 300, 1, 0, 12, 28},
        {"one column", 1, 300, 8, 12, 28},
        {"smaller than the radius", 5, 3, 0, 1, 28},
        {"one pixel", 1, 1, 0, 1, 64},
        {"2 x 9, radius 3", 2, 9, 4, 1, 3},
    };
    unsigned seed = 1;
    SnapshotBlur::Scratch kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = randomImage(c.width, c.height, c.padding, c.cell, seed++);
        const std::vector<double> expected = gaussian(image, SnapshotBlur::sigma(c.radius));
        Image again = image;
        SnapshotBlur::blur(image.data(), c.width, c.height, image.stride, c.radius);
        // Working memory kept from the cases before (other sizes, other radii) changes nothing.
        SnapshotBlur::blur(again.data(), c.width, c.height, again.stride, c.radius, kept);
        EXPECT_EQ(again.bytes, image.bytes);
        // Within 2σ of an edge the reference's clamp leans hard on single edge pixels, which the
        // reduced image averages with their neighbours: a looser bound there.
        const int margin = static_cast<int>(2 * SnapshotBlur::sigma(c.radius));
        double worstInside = 0;
        double worstNearEdges = 0;
        double total = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    const double error =
                        std::abs(image.channel(x, y, ch) -
                                 expected[static_cast<std::size_t>((y * c.width + x) * 4 + ch)]);
                    const bool inner =
                        x >= margin && y >= margin && x < c.width - margin && y < c.height - margin;
                    (inner ? worstInside : worstNearEdges) =
                        std::max(inner ? worstInside : worstNearEdges, error);
                    total += error;
                }
                // Premultiplied stays premultiplied: no colour above its alpha.
                for (int ch = 0; ch < 3; ++ch) {
                    ASSERT_LE(image.channel(x, y, ch), image.channel(x, y, 3)) << x << "," << y;
                }
            }
            // The bytes past the row are not the image's: untouched.
            for (std::ptrdiff_t b = 4 * c.width; b < image.stride; ++b) {
                ASSERT_EQ(image.bytes[static_cast<std::size_t>(y * image.stride + b)], 0xA5);
            }
        }
        EXPECT_LE(worstInside, 6.0);
        EXPECT_LE(worstNearEdges, 14.0);
        EXPECT_LE(total / (c.width * c.height * 4), 1.0);
    }
}

/// The blur's own steps written plainly, channel by channel in whole numbers: the mean of each
/// block, rounded; the image extended by copies of its edges as far as the three boxes reach; each
/// box pass across then down, its mean rounded from the sum times 65536 / (2r + 1); and the
/// bilinear enlargement in sixteenths each way, rounded once at the end.
std::vector<unsigned char> plainBlur(const Image& image, std::int64_t radius) {
    const int w = image.width;
    const int h = image.height;
    const SnapshotBlur::Plan plan = SnapshotBlur::plan(radius, w, h);
    const int f = plan.factor;
    const int rw = (w + f - 1) / f;
    const int rh = (h + f - 1) / f;
    const int margin = plan.boxes[0] + plan.boxes[1] + plan.boxes[2];
    const int pw = rw + 2 * margin;
    const int ph = rh + 2 * margin;
    std::vector<unsigned char> result = image.bytes;
    for (int c = 0; c < 4; ++c) {
        std::vector<int> reduced(static_cast<std::size_t>(rw * rh));
        for (int by = 0; by < rh; ++by) {
            for (int bx = 0; bx < rw; ++bx) {
                int sum = 0;
                int count = 0;
                for (int y = by * f; y < std::min(by * f + f, h); ++y) {
                    for (int x = bx * f; x < std::min(bx * f + f, w); ++x) {
                        sum += image.channel(x, y, c);
                        ++count;
                    }
                }
                reduced[static_cast<std::size_t>(by * rw + bx)] = (sum + count / 2) / count;
            }
        }
        std::vector<int> work(static_cast<std::size_t>(pw * ph));
        const auto at = [&](int x, int y) -> int& {
            return work[static_cast<std::size_t>(y * pw + x)];
        };
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x) {
                at(x, y) = reduced[static_cast<std::size_t>(std::clamp(y - margin, 0, rh - 1) * rw +
                                                            std::clamp(x - margin, 0, rw - 1))];
            }
        }
        for (const int r : plan.boxes) {
            if (r == 0) {
                continue;
            }
            const auto scale = static_cast<int>(std::lround(65536.0 / (2 * r + 1)));
            // A line of `n` values `step` apart from `first`, box-averaged with its ends clamped:
            // the line extended by r copies of each end, and sums of 2r + 1 from its running total.
            const auto pass = [&](int* first, int n, int step) {
                std::vector<int> total(static_cast<std::size_t>(n + 2 * r + 1), 0);
                for (int j = -r; j < n + r; ++j) {
                    total[static_cast<std::size_t>(j + r + 1)] =
                        total[static_cast<std::size_t>(j + r)] +
                        first[std::clamp(j, 0, n - 1) * step];
                }
                for (int i = 0; i < n; ++i) {
                    const int sum = total[static_cast<std::size_t>(i + 2 * r + 1)] -
                                    total[static_cast<std::size_t>(i)];
                    first[i * step] = (sum * scale + 32768) >> 16;
                }
            };
            for (int y = 0; y < ph; ++y) {
                pass(&at(0, y), pw, 1);
            }
            for (int x = 0; x < pw; ++x) {
                pass(&at(x, 0), ph, pw);
            }
        }
        // An output position's left (or upper) reduced neighbour and the weight of the next one
        // in sixteenths, clamped at the ends.
        const auto between = [&](int i, int size) -> std::pair<int, int> {
            const double centre = (i + 0.5) / f - 0.5;
            if (centre <= 0) {
                return {0, 0};
            }
            const auto first = static_cast<int>(std::floor(centre));
            if (first >= size - 1) {
                return {size - 1, 0};
            }
            return {first, static_cast<int>((centre - first) * 16)};
        };
        for (int y = 0; y < h; ++y) {
            const auto [top, down] = between(y, rh);
            for (int x = 0; x < w; ++x) {
                const std::pair<int, int> column = between(x, rw);
                const auto blurred = [&](int bx, int by) {
                    return at(margin + std::min(bx, rw - 1), margin + std::min(by, rh - 1));
                };
                const auto across = [&](int by) {
                    return blurred(column.first, by) * (16 - column.second) +
                           blurred(column.first + 1, by) * column.second;
                };
                const int value =
                    f == 1 ? blurred(x, y)
                           : (across(top) * (16 - down) + across(top + 1) * down + 128) >> 8;
                result[static_cast<std::size_t>(y * image.stride + 4 * x + c)] =
                    static_cast<unsigned char>(value);
            }
        }
    }
    return result;
}

// The fast loops (two pixels at a time, whole blocks, tails and edges apart) compute exactly the
// plain steps above, on random sizes from one pixel up to past two blocks of 8 × 8 at every
// reduction, rows with spare bytes (not always a whole pixel of them), and radii from 1 to past
// the largest box; with working memory fresh and kept from the cases before.
TEST(SnapshotBlurTests, ComputesExactlyThePlainSteps) {
    std::mt19937 random{2024};
    const auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>{low, high}(random);
    };
    SnapshotBlur::Scratch kept;
    std::map<int, int> factors;
    for (int round = 0; round < 300; ++round) {
        const int width = round % 10 == 0 ? 1 : between(1, 150);
        const int height = round % 10 == 1 ? 1 : between(1, 150);
        const int padding = between(0, 2) == 0 ? between(1, 13) : 0;
        const std::int64_t radius = round % 25 == 2 ? between(200, 3000) : between(1, 90);
        const SnapshotBlur::Plan plan = SnapshotBlur::plan(radius, width, height);
        ++factors[plan.factor];
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " + " +
                     std::to_string(padding) + ", radius " + std::to_string(radius) + ", factor " +
                     std::to_string(plan.factor));
        Image image =
            randomImage(width, height, padding, between(1, 20), static_cast<unsigned>(round));
        const std::vector<unsigned char> expected = plainBlur(image, radius);
        Image again = image;
        SnapshotBlur::blur(image.data(), width, height, image.stride, radius);
        SnapshotBlur::blur(again.data(), width, height, again.stride, radius, kept);
        ASSERT_EQ(image.bytes, expected);
        ASSERT_EQ(again.bytes, expected);
    }
    // Every reduction met, several times.
    for (const int factor : {1, 2, 4, 8}) {
        EXPECT_GE(factors[factor], 10) << factor;
    }
}

TEST(SnapshotBlurTests, LeavesPixelsAloneWithoutARadiusOrWithoutPixels) {
    struct Case {
        std::string name;
        int width, height;
        std::ptrdiff_t strideChange;
        std::int64_t radius;
    };
    const Case cases[] = {
        {"radius 0", 30, 20, 0, 0},
        {"negative radius", 30, 20, 0, -28},
        {"no width", 0, 20, 0, 28},
        {"negative height", 30, -1, 0, 28},
        {"stride shorter than a row", 30, 20, -4, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = randomImage(30, 20, 0, 1, 7);
        const std::vector<unsigned char> before = image.bytes;
        SnapshotBlur::blur(image.data(), c.width, c.height, image.stride + c.strideChange,
                           c.radius);
        EXPECT_EQ(image.bytes, before);
    }
    EXPECT_EQ(SnapshotBlur::sigma(0), 0);
    EXPECT_EQ(SnapshotBlur::sigma(28), 14);
    EXPECT_EQ(SnapshotBlur::sigma(1'000'000), SnapshotBlur::sigma(SnapshotBlur::largestRadius));
}

TEST(SnapshotBlurTests, AUniformImageStaysExactlyUniform) {
    const std::uint32_t values[] = {0x00000000, 0xFFFFFFFF, 0xFF808080, 0x80402010, 0x01010101};
    const std::int64_t radii[] = {1, 5, 13, 28, 64, 96, 5000};
    for (const std::uint32_t value : values) {
        for (const std::int64_t radius : radii) {
            SCOPED_TRACE(std::to_string(value) + " radius " + std::to_string(radius));
            Image image{61, 35, 4};
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x) {
                    image.set(x, y, value);
                }
            }
            SnapshotBlur::blur(image.data(), image.width, image.height, image.stride, radius);
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x) {
                    ASSERT_EQ(image.at(x, y), value) << x << "," << y;
                }
            }
        }
    }
}

/// Michelson contrast of the grey level over the image, leaving out a margin of `margin` pixels.
double contrast(const Image& image, int margin) {
    int low = 255;
    int high = 0;
    for (int y = margin; y < image.height - margin; ++y) {
        for (int x = margin; x < image.width - margin; ++x) {
            low = std::min(low, image.channel(x, y, 1));
            high = std::max(high, image.channel(x, y, 1));
        }
    }
    return high + low == 0 ? 0.0 : static_cast<double>(high - low) / (high + low);
}

/// The largest difference of grey level between pixels `dx`, `dy` apart, in parts of full scale.
double detail(const Image& image, int margin, int dx, int dy) {
    int largest = 0;
    for (int y = margin; y < image.height - margin - dy; ++y) {
        for (int x = margin; x < image.width - margin - dx; ++x) {
            largest = std::max(largest,
                               std::abs(image.channel(x, y, 1) - image.channel(x + dx, y + dy, 1)));
        }
    }
    return largest / 255.0;
}

// What blurs at the lock's radius must not be read: black text on white, in the form of strokes
// of one and two pixels, a checkerboard, and glyph-like bars of uneven widths and gaps, keeps
// under 2% contrast away from the edges.
TEST(SnapshotBlurTests, TextIsUnreadableAtTheLockRadius) {
    struct Case {
        std::string name;
        bool (*ink)(int x, int y);
        bool evenInk = true;
    };
    const Case cases[] = {
        {"2-pixel vertical stripes", [](int x, int) { return x / 2 % 2 == 0; }},
        {"2-pixel horizontal stripes", [](int, int y) { return y / 2 % 2 == 0; }},
        {"1-pixel stripes", [](int x, int) { return x % 2 == 0; }},
        {"checkerboard", [](int x, int y) { return (x + y) % 2 == 0; }},
        {"3-pixel stripes", [](int x, int) { return x / 3 % 2 == 0; }},
        {"glyph-like bars",
         [](int x, int y) {
             // Letters 9 px wide on lines 18 px apart: strokes of 1 to 2 px at uneven places.
             const int letter = x / 9;
             const int column = x % 9;
             const int line = y % 18;
             const unsigned shape = static_cast<unsigned>(letter) * 2654435761U >> 7;
             return line >= 3 && line < 15 &&
                    (column == static_cast<int>(shape % 7) ||
                     column == static_cast<int>(shape / 7 % 7) + 1 ||
                     (line == 3 + static_cast<int>(shape / 49 % 11) && column < 7));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image{480, 270};
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                image.set(x, y, c.ink(x, y) ? 0xFF000000 : 0xFFFFFFFF);
            }
        }
        ASSERT_GT(contrast(image, 40), 0.9);
        SnapshotBlur::blur(image.data(), image.width, image.height, image.stride, 28);
        if (c.evenInk) {
            EXPECT_LT(contrast(image, 40), 0.02);
        } else {
            // Letters vary in ink, which leaves a faint wash even under an exact Gaussian: what
            // must go is the detail of a letter (4 px across) and of a line (9 px down).
            EXPECT_LT(std::max(detail(image, 40, 4, 0), detail(image, 40, 0, 9)), 0.02);
        }
    }
}

}  // namespace
}  // namespace torva
