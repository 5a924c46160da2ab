#include <TorvaSystem/linux/X11CoverPainter.hpp>

#include <TempFolder.hpp>

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace torva {
namespace {

constexpr int width = 640;
constexpr int height = 400;

/// An owned ARGB32 image surface.
struct Surface {
    cairo_surface_t* surface;
    Surface(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)) {}
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface() { cairo_surface_destroy(surface); }

    int w() const { return cairo_image_surface_get_width(surface); }
    int h() const { return cairo_image_surface_get_height(surface); }
    std::uint32_t at(int x, int y) const {
        cairo_surface_flush(surface);
        std::uint32_t p;
        std::memcpy(&p,
                    cairo_image_surface_get_data(surface) +
                        y * cairo_image_surface_get_stride(surface) + 4 * x,
                    4);
        return p;
    }
    /// Mean of red, green and blue, 0 to 255.
    int grey(int x, int y) const {
        const std::uint32_t p = at(x, y);
        return static_cast<int>(((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) / 3);
    }
    std::vector<std::uint32_t> pixels() const {
        std::vector<std::uint32_t> all;
        for (int y = 0; y < h(); ++y) {
            for (int x = 0; x < w(); ++x) {
                all.push_back(at(x, y));
            }
        }
        return all;
    }
};

/// A snapshot of `grey(x, y)`, opaque.
template <typename Pattern>
std::unique_ptr<Surface> snapshot(Pattern pattern) {
    auto image = std::make_unique<Surface>(width, height);
    unsigned char* data = cairo_image_surface_get_data(image->surface);
    const int stride = cairo_image_surface_get_stride(image->surface);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto g = static_cast<std::uint32_t>(pattern(x, y));
            const std::uint32_t p = 0xFF000000U | g << 16 | g << 8 | g;
            std::memcpy(data + y * stride + 4 * x, &p, 4);
        }
    }
    cairo_surface_mark_dirty(image->surface);
    return image;
}

std::unique_ptr<Surface> greySnapshot() {
    return snapshot([](int, int) { return 128; });
}

/// Prepares `painter` with `shot` and `look`, paints `scene` (with that look) at w × h.
std::unique_ptr<Surface> paint(X11CoverPainter& painter, cairo_surface_t* shot, CoverScene scene,
                               int w = width, int h = height) {
    painter.prepareBackdrop(shot, w, h, scene.look);
    auto target = std::make_unique<Surface>(std::max(w, 0), std::max(h, 0));
    cairo_t* cr = cairo_create(target->surface);
    painter.paint(cr, w, h, scene);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    return target;
}

std::unique_ptr<Surface> paint(cairo_surface_t* shot, const CoverScene& scene, int w = width,
                               int h = height) {
    X11CoverPainter painter;
    return paint(painter, shot, scene, w, h);
}

CoverScene plainScene() {
    CoverScene scene;
    scene.userName = "Ada Lovelace";
    return scene;
}

// Text on the screen under the cover cannot be read through it: 2-pixel stripes and a
// checkerboard keep under 2% contrast in the part of the cover where nothing else is drawn,
// in both tones, with the light tint and the heavy one.
TEST(X11CoverPainterTests, ASharpSnapshotIsUnreadableThroughTheCover) {
    struct Case {
        std::string name;
        int (*pattern)(int, int);
        OverlayLook look;
    };
    const Case cases[] = {
        {"stripes, dark", [](int x, int) { return x / 2 % 2 == 0 ? 0 : 255; },
         OverlayLook::standardLock},
        {"rows, light", [](int, int y) { return y / 2 % 2 == 0 ? 0 : 255; },
         OverlayLook{28, OverlayLook::Tone::light, 0.45, false}},
        {"checkerboard, faint tint", [](int x, int y) { return (x + y) % 2 == 0 ? 0 : 255; },
         OverlayLook{28, OverlayLook::Tone::dark, 0.0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shot = snapshot(c.pattern);
        CoverScene scene = plainScene();
        scene.look = c.look;
        const auto cover = paint(shot->surface, scene);
        // The top fifth, away from the edges, holds only the backdrop.
        int low = 255;
        int high = 0;
        for (int y = 40; y < height / 5; ++y) {
            for (int x = 40; x < width - 40; ++x) {
                low = std::min(low, cover->grey(x, y));
                high = std::max(high, cover->grey(x, y));
            }
        }
        EXPECT_LT(static_cast<double>(high - low) / (high + low), 0.02) << low << " to " << high;
    }
}

TEST(X11CoverPainterTests, ASolidLookNeverShowsTheSnapshot) {
    const auto dark = snapshot([](int x, int y) { return (x * 7 + y * 3) % 256; });
    const auto bright = snapshot([](int x, int) { return 255 - x % 200; });
    for (const OverlayLook::Tone tone : {OverlayLook::Tone::dark, OverlayLook::Tone::light}) {
        SCOPED_TRACE(tone == OverlayLook::Tone::dark ? "dark" : "light");
        CoverScene scene = plainScene();
        scene.look = OverlayLook{28, tone, 0.45, true};
        const auto first = paint(dark->surface, scene)->pixels();
        EXPECT_EQ(paint(bright->surface, scene)->pixels(), first);
        EXPECT_EQ(paint(nullptr, scene)->pixels(), first);
        // A snapshot prepared for a frosted look stays hidden when the scene turns solid.
        X11CoverPainter painter;
        CoverScene frosted = scene;
        frosted.look.solid = false;
        painter.prepareBackdrop(bright->surface, width, height, frosted.look);
        Surface target{width, height};
        cairo_t* cr = cairo_create(target.surface);
        painter.paint(cr, width, height, scene);
        cairo_destroy(cr);
        EXPECT_EQ(target.pixels(), first);
        // Not solid, the two snapshots do show, differently.
        EXPECT_NE(paint(dark->surface, frosted)->pixels(),
                  paint(bright->surface, frosted)->pixels());
    }
}

/// Runs of bright (dark tone) pixels along row `y`.
int brightRuns(const Surface& s, int y) {
    int runs = 0;
    bool inRun = false;
    for (int x = 0; x < s.w(); ++x) {
        const bool bright = s.grey(x, y) > 200;
        runs += bright && !inRun ? 1 : 0;
        inRun = bright;
    }
    return runs;
}

// One dot per typed character: along the row through the dots, the marks beyond those of an
// empty field are the dots; a long password fills the field and no more; while a check runs the
// field shows it in place of the dots.
TEST(X11CoverPainterTests, TheFieldShowsOneDotPerTypedCharacterAsFarAsTheyFit) {
    const auto shot = greySnapshot();
    X11CoverPainter painter;
    CoverScene scene = plainScene();
    const auto empty = paint(painter, shot->surface, scene);
    scene.typedCharacters = 6;
    const auto six = paint(painter, shot->surface, scene);
    // The row through the dots' centres: the one where most pixels changed.
    int dotRow = 0;
    int mostChanged = 0;
    for (int y = 0; y < height; ++y) {
        int changed = 0;
        for (int x = 0; x < width; ++x) {
            changed += empty->at(x, y) != six->at(x, y) ? 1 : 0;
        }
        if (changed > mostChanged) {
            mostChanged = changed;
            dotRow = y;
        }
    }
    ASSERT_GT(dotRow, height / 2);
    // The empty field holds its hint instead: the baseline is one dot's field less one.
    const auto runsFor = [&](std::size_t typed, bool checking = false) {
        CoverScene s = scene;
        s.typedCharacters = typed;
        s.checking = checking;
        return brightRuns(*paint(painter, shot->surface, s), dotRow);
    };
    const int baseline = runsFor(1) - 1;
    const auto dotsFor = [&](std::size_t typed, bool checking = false) {
        return runsFor(typed, checking) - baseline;
    };
    for (const int typed : {1, 3, 6, 9}) {
        EXPECT_EQ(dotsFor(static_cast<std::size_t>(typed)), typed);
    }
    // Find how many fit: the count stops growing one by one where the ellipsis comes in.
    int fits = 9;
    while (fits < 100 && dotsFor(static_cast<std::size_t>(fits) + 1) == fits + 1) {
        ++fits;
    }
    EXPECT_GT(fits, 9);
    EXPECT_LT(fits, 100);
    // More than fit: a small ellipsis and all but two of the dots, the same whatever the count;
    // never the same picture as a field that holds exactly what fits.
    const int beyond = dotsFor(static_cast<std::size_t>(fits) + 1);
    EXPECT_EQ(beyond, fits - 2) << "the dots beside the ellipsis";
    EXPECT_EQ(dotsFor(1000), beyond);
    EXPECT_NE(paint(painter, shot->surface,
                    [&] {
                        CoverScene s = scene;
                        s.typedCharacters = static_cast<std::size_t>(fits);
                        return s;
                    }())
                  ->pixels(),
              paint(painter, shot->surface,
                    [&] {
                        CoverScene s = scene;
                        s.typedCharacters = static_cast<std::size_t>(fits) + 1;
                        return s;
                    }())
                  ->pixels());
    // The empty field says what it takes; a field that takes no keys says why instead.
    EXPECT_NE(empty->pixels(), paint(painter, shot->surface,
                                     [&] {
                                         CoverScene s = scene;
                                         s.fieldNote = "Typing waits for the countdown";
                                         return s;
                                     }())
                                   ->pixels());
    CoverScene checking = scene;
    checking.checking = true;
    EXPECT_NE(paint(painter, shot->surface, checking)->pixels(), six->pixels());
}

// The notice, the history and the countdown go below the field; the picture, the name and the
// field stay where they were, and wrapped text keeps within the monitor's width.
TEST(X11CoverPainterTests, MessagesAppearBelowTheFieldAndWrap) {
    struct Case {
        std::string name;
        void (*apply)(CoverScene&);
    };
    const Case cases[] = {
        {"notice", [](CoverScene& s) { s.notice = "Wrong password"; }},
        {"history", [](CoverScene& s) { s.history = "3 failed attempts\nLast: today at 09:12"; }},
        {"countdown", [](CoverScene& s) { s.countdown = "Try again in 0:42"; }},
        {"long notice",
         [](CoverScene& s) {
             s.notice = std::string(400, 'W') +
                        " and then a great many more words that go on and on past the edge";
         }},
    };
    const auto shot = greySnapshot();
    const auto before = paint(shot->surface, plainScene());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoverScene scene = plainScene();
        c.apply(scene);
        const auto after = paint(shot->surface, scene);
        int changedAbove = 0;
        int changedBelow = 0;
        int changedAtSides = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (before->at(x, y) != after->at(x, y)) {
                    (y < height / 2 ? changedAbove : changedBelow) += 1;
                    changedAtSides += x < width / 20 || x >= width - width / 20 ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(changedAbove, 0);
        EXPECT_GT(changedBelow, 50);
        EXPECT_EQ(changedAtSides, 0);
    }
}

TEST(X11CoverPainterTests, TheClockIsAtTheTopAndTheAwayMessageUnderTheName) {
    struct Case {
        std::string name;
        void (*apply)(CoverScene&);
        int fromRow;
        int toRow;
    };
    const Case cases[] = {
        {"clock", [](CoverScene& s) { s.clock = "12:00"; }, 0, height / 5},
        {"away message", [](CoverScene& s) { s.awayMessage = "Back at three"; }, height / 5,
         height / 2 + height / 10},
    };
    const auto shot = greySnapshot();
    const auto before = paint(shot->surface, plainScene());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoverScene scene = plainScene();
        c.apply(scene);
        const auto after = paint(shot->surface, scene);
        int inside = 0;
        int outside = 0;
        int firstChanged = height;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (before->at(x, y) != after->at(x, y)) {
                    (y >= c.fromRow && y < c.toRow ? inside : outside) += 1;
                    firstChanged = std::min(firstChanged, y);
                }
            }
        }
        EXPECT_GT(inside, 50);
        if (c.name == "clock") {
            // Alone at the top: nothing else moves for it.
            EXPECT_EQ(outside, 0);
        } else {
            // What is below the name moves down to make room; nothing above the name changes.
            EXPECT_GE(firstChanged, c.fromRow);
        }
    }
}

// Without a readable picture the cover draws the initials: a missing file, a folder, a file that
// is not a PNG and no path at all paint alike, and a different name paints differently. A real
// PNG shows in the disc.
TEST(X11CoverPainterTests, APictureThatCannotBeReadGivesInitials) {
    test::TempFolder folder;
    const std::string text = (folder.path() / "picture.png").string();
    std::ofstream{text} << "not an image";
    const std::string png = (folder.path() / "red.png").string();
    {
        Surface red{8, 6};
        cairo_t* cr = cairo_create(red.surface);
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        ASSERT_EQ(cairo_surface_write_to_png(red.surface, png.c_str()), CAIRO_STATUS_SUCCESS);
    }
    const auto shot = greySnapshot();
    CoverScene scene = plainScene();
    const auto initials = paint(shot->surface, scene)->pixels();
    for (const std::string& path :
         {(folder.path() / "missing.png").string(), folder.path().string(), text}) {
        SCOPED_TRACE(path);
        scene.picturePath = path;
        EXPECT_EQ(paint(shot->surface, scene)->pixels(), initials);
    }
    CoverScene other = plainScene();
    other.userName = "Grace Hopper";
    other.notice = "";
    const auto otherCover = paint(shot->surface, other);
    // Only the name and the initials differ: compare the disc (upper third, middle).
    bool discDiffers = false;
    for (int y = height / 4; y < height * 2 / 5; ++y) {
        for (int x = width / 2 - 20; x < width / 2 + 20; ++x) {
            discDiffers = discDiffers ||
                          otherCover->at(x, y) != initials[static_cast<std::size_t>(y * width + x)];
        }
    }
    EXPECT_TRUE(discDiffers);

    scene.picturePath = png;
    const auto withPicture = paint(shot->surface, scene);
    int red = 0;
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width; ++x) {
            red += withPicture->at(x, y) == 0xFFFF0000U ? 1 : 0;
        }
    }
    EXPECT_GT(red, 400);
}

TEST(X11CoverPainterTests, EmptyTinyAndBrokenInputsPaintWithoutFault) {
    struct Case {
        int w, h;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {3, 2}, {0, 100}, {100, 0}, {-5, 10}, {2, 400}};
    CoverScene scene = plainScene();
    scene.typedCharacters = 40;
    scene.notice = "Wrong password";
    scene.history = "one\ntwo";
    scene.countdown = "Try again in 0:42";
    scene.picturePath = "/nonexistent/picture.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const auto shot = greySnapshot();
        paint(shot->surface, scene, c.w, c.h);  // the helper checks the context's status
    }
    // A snapshot in an error state counts as none: the solid tone.
    cairo_surface_t* broken = cairo_image_surface_create_from_png("/nonexistent/snapshot.png");
    ASSERT_NE(cairo_surface_status(broken), CAIRO_STATUS_SUCCESS);
    CoverScene solid = scene;
    solid.look.solid = true;
    EXPECT_EQ(paint(broken, scene)->pixels(), paint(nullptr, solid)->pixels());
    cairo_surface_destroy(broken);
    // A snapshot of another size is stretched over the monitor, not tiled or left short.
    Surface small{64, 40};
    cairo_t* cr = cairo_create(small.surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    CoverScene clear = plainScene();
    clear.look = OverlayLook{28, OverlayLook::Tone::dark, 0, false};
    const auto stretched = paint(small.surface, clear);
    EXPECT_GT(stretched->grey(width - 5, 5), 250);
    EXPECT_GT(stretched->grey(5, height - 5), 250);
}

// The tint: light makes the cover brighter than the snapshot, dark makes it darker, solid or not;
// the text contrasts with it (white on dark, near-black on light).
TEST(X11CoverPainterTests, TheToneSetsTheBrightness) {
    const auto shot = greySnapshot();
    const auto mean = [](const Surface& s) {
        double total = 0;
        for (int y = 0; y < s.h(); ++y) {
            for (int x = 0; x < s.w(); ++x) {
                total += s.grey(x, y);
            }
        }
        return total / (s.w() * s.h());
    };
    for (const bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "frosted");
        CoverScene light = plainScene();
        light.look = OverlayLook{28, OverlayLook::Tone::light, 0.45, solid};
        CoverScene dark = light;
        dark.look.tone = OverlayLook::Tone::dark;
        const auto lightCover = paint(shot->surface, light);
        const auto darkCover = paint(shot->surface, dark);
        EXPECT_GT(mean(*lightCover), 160);
        EXPECT_LT(mean(*darkCover), 100);
        // The name's row holds ink of the contrasting colour.
        int darkest = 255;
        int brightest = 0;
        for (int y = height / 2 - 40; y < height / 2 + 10; ++y) {
            for (int x = 0; x < width; ++x) {
                darkest = std::min(darkest, lightCover->grey(x, y));
                brightest = std::max(brightest, darkCover->grey(x, y));
            }
        }
        EXPECT_LT(darkest, 40);
        EXPECT_GT(brightest, 230);
    }
}

/// An image of `format` filled with a checkerboard of two colours no cover paints (pure green and
/// pure magenta, opaque): the screen below a cover's window.
cairo_surface_t* screenBelow(cairo_format_t format, int w, int h) {
    cairo_surface_t* screen = cairo_image_surface_create(format, w, h);
    cairo_surface_flush(screen);
    unsigned char* data = cairo_image_surface_get_data(screen);
    const int stride = cairo_image_surface_get_stride(screen);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = (x + y) % 2 == 0 ? 0xFF00FF00U : 0xFFFF00FFU;
            std::memcpy(data + y * stride + 4 * x, &p, 4);
        }
    }
    cairo_surface_mark_dirty(screen);
    return screen;
}

/// An image of `format` and w × h, filled with `r, g, b` at `alpha`.
cairo_surface_t* filled(cairo_format_t format, int w, int h, double r, double g, double b,
                        double alpha) {
    cairo_surface_t* image = cairo_image_surface_create(format, w, h);
    cairo_t* cr = cairo_create(image);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, r, g, b, alpha);
    cairo_paint(cr);
    cairo_destroy(cr);
    return image;
}

// Every pixel of a cover is written and opaque, whatever the snapshot: of the window's depth (24
// or 32), of the monitor's size or not, with alpha or none, empty or broken, and with a backdrop
// prepared for another size. Nothing of the screen below survives in the cover's picture.
TEST(X11CoverPainterTests, NoPixelOfTheScreenBelowSurvivesAnyCover) {
    struct Case {
        std::string name;
        cairo_surface_t* (*shot)();
        bool solid;
        int preparedWidth, preparedHeight;  // the size the backdrop is prepared for
    };
    const Case cases[] = {
        {"no snapshot", [] { return static_cast<cairo_surface_t*>(nullptr); }, false, width,
         height},
        {"solid look", [] { return filled(CAIRO_FORMAT_RGB24, width, height, 1, 0, 0, 1); }, true,
         width, height},
        {"rgb24 of the monitor's size",
         [] { return filled(CAIRO_FORMAT_RGB24, width, height, 1, 0, 0, 1); }, false, width,
         height},
        {"rgb24, smaller", [] { return filled(CAIRO_FORMAT_RGB24, 64, 40, 1, 0, 0, 1); }, false,
         width, height},
        {"rgb24, larger",
         [] { return filled(CAIRO_FORMAT_RGB24, 2 * width + 1, 2 * height + 3, 1, 0, 0, 1); },
         false, width, height},
        {"rgb24, one pixel", [] { return filled(CAIRO_FORMAT_RGB24, 1, 1, 1, 0, 0, 1); }, false,
         width, height},
        {"rgb24, empty", [] { return filled(CAIRO_FORMAT_RGB24, 0, 0, 1, 0, 0, 1); }, false, width,
         height},
        {"rgb24, no rows", [] { return filled(CAIRO_FORMAT_RGB24, width, 0, 1, 0, 0, 1); }, false,
         width, height},
        {"rgb24, broken", [] { return filled(CAIRO_FORMAT_RGB24, -1, -1, 1, 0, 0, 1); }, false,
         width, height},
        {"argb32, transparent",
         [] { return filled(CAIRO_FORMAT_ARGB32, width, height, 0, 0, 0, 0); }, false, width,
         height},
        {"argb32, half, smaller", [] { return filled(CAIRO_FORMAT_ARGB32, 64, 40, 1, 0, 0, 0.5); },
         false, width, height},
        {"argb32, empty", [] { return filled(CAIRO_FORMAT_ARGB32, 0, 0, 1, 0, 0, 1); }, false,
         width, height},
        {"rgb24, backdrop prepared smaller",
         [] { return filled(CAIRO_FORMAT_RGB24, 64, 40, 1, 0, 0, 1); }, false, 67, 41},
        {"rgb24, backdrop prepared larger",
         [] { return filled(CAIRO_FORMAT_RGB24, width, height, 1, 0, 0, 1); }, false, 2 * width,
         2 * height - 1},
    };
    for (const cairo_format_t depth : {CAIRO_FORMAT_RGB24, CAIRO_FORMAT_ARGB32}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (depth == CAIRO_FORMAT_RGB24 ? ", depth 24" : ", depth 32"));
            cairo_surface_t* shot = c.shot();
            CoverScene scene = plainScene();
            scene.look = OverlayLook{28, OverlayLook::Tone::dark, 0.3, c.solid};
            X11CoverPainter painter;
            painter.prepareBackdrop(shot, c.preparedWidth, c.preparedHeight, scene.look);
            if (shot != nullptr) {
                cairo_surface_destroy(shot);
            }
            cairo_surface_t* screen = screenBelow(depth, width, height);
            cairo_t* cr = cairo_create(screen);
            painter.paint(cr, width, height, scene);
            EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
            cairo_destroy(cr);
            cairo_surface_flush(screen);
            const unsigned char* data = cairo_image_surface_get_data(screen);
            const int stride = cairo_image_surface_get_stride(screen);
            int survived = 0;
            int translucent = 0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    std::uint32_t p;
                    std::memcpy(&p, data + y * stride + 4 * x, 4);
                    const std::uint32_t below = (x + y) % 2 == 0 ? 0x00FF00U : 0xFF00FFU;
                    survived += (p & 0xFFFFFFU) == below ? 1 : 0;
                    translucent += depth == CAIRO_FORMAT_ARGB32 && p >> 24 != 0xFF ? 1 : 0;
                }
            }
            EXPECT_EQ(survived, 0);
            EXPECT_EQ(translucent, 0);
            cairo_surface_destroy(screen);
        }
    }
}

}  // namespace
}  // namespace torva
