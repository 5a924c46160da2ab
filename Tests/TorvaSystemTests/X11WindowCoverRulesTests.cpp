// The decisions of the covers over windows, without a server: a cover's area on the root, its
// place in the stacking, whether it is still there, what a whole-screen blur shows, and when a
// cover may be painted again.

#include <TorvaSystem/linux/X11WindowCoverRules.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace torva::x11::windowcovers {
namespace {

using Kind = WindowCover::Kind;
using Windows = std::vector<std::uint32_t>;

// The edges are rounded, not the size: left and top go down, right and bottom go up. The
// fractional case runs from 10.5 to 110 across and from 20.25 to 29.75 down, so it becomes 10 to
// 110 and 20 to 30, an area of 100 by 10. A negative size is turned round: an x of 400 with a
// width of -300 spans 100 to 400.
TEST(X11WindowCoverRules, TheAreaOnTheRootIsShiftedByTheOriginAndRoundedOutward) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        Rect rect;
        Point origin;
        // Empty when there is nothing to cover or no numbers the X protocol can carry. Window
        // positions are signed 16-bit and sizes unsigned 16-bit, so 40000 fails as a position and
        // 70000 as a width.
        std::optional<Area> area;
    };
    const std::vector<Case> cases{
        {"whole pixels, origin at the root's",
         Rect{100, 50, 300, 200},
         {0, 0},
         Area{100, 50, 300, 200}},
        {"a primary monitor right of another",
         Rect{0, 0, 800, 600},
         {1920, 0},
         Area{1920, 0, 800, 600}},
        {"fractions: no edge pixel left open",
         Rect{10.5, 20.25, 99.5, 9.5},
         {0, 0},
         Area{10, 20, 100, 10}},
        {"above and left of the origin",
         Rect{-40, -30, 100, 100},
         {0, 0},
         Area{-40, -30, 100, 100}},
        {"a negative size is the same area",
         Rect{400, 300, -300, -200},
         {0, 0},
         Area{100, 100, 300, 200}},
        {"empty", Rect{10, 10, 0, 50}, {0, 0}, std::nullopt},
        {"null", Rect::null(), {0, 0}, std::nullopt},
        {"NaN", Rect{nan, 0, 10, 10}, {0, 0}, std::nullopt},
        {"beyond 16-bit coordinates", Rect{40000, 0, 10, 10}, {0, 0}, std::nullopt},
        {"wider than 16 bits", Rect{0, 0, 70000, 10}, {0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rootArea(c.rect, c.origin), c.area) << c.name;
    }
}

// A sibling of 0 stands for no sibling, so above 0 means on top of everything. Kinds tied to a
// window keep to their frame even while the lock is up; the quick blur ignores a frame it is
// given. What has no frame to go by falls back to right below the lock's lowest window, or to the
// top when there is none.
TEST(X11WindowCoverRules, EachKindStacksBySiblingOrOnTopBelowTheLock) {
    constexpr std::uint32_t frame = 0x400010;
    constexpr std::uint32_t lock = 0x600001;
    struct Case {
        std::string name;
        Kind kind;
        std::uint32_t frame;
        std::optional<std::uint32_t> lock;
        Stacking stacking;
    };
    const std::vector<Case> cases{
        {"app lock over its frame", Kind::appLock, frame, std::nullopt, {Stacking::above, frame}},
        {"private app over its frame, lock up",
         Kind::privateApp,
         frame,
         lock,
         {Stacking::above, frame}},
        {"focus blur below the front frame",
         Kind::focusBlur,
         frame,
         lock,
         {Stacking::below, frame}},
        {"quick blur on top", Kind::quickBlur, 0, std::nullopt, {Stacking::above, 0}},
        {"quick blur below the lock's lowest",
         Kind::quickBlur,
         frame,
         lock,
         {Stacking::below, lock}},
        {"focus blur without a front frame: on top",
         Kind::focusBlur,
         0,
         std::nullopt,
         {Stacking::above, 0}},
        {"window cover without a frame: on top, below the lock",
         Kind::appLock,
         0,
         lock,
         {Stacking::below, lock}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stacking(c.kind, c.frame, c.lock), c.stacking) << c.name;
    }
}

// The order of the names does not matter, only the order of the children, which is bottom first:
// {5, 3} gives 3 because 3 comes before 5 among the children.
TEST(X11WindowCoverRules, TheLowestLockCoverIsTheLowestNamedChildOfTheRoot) {
    const Windows children{1, 2, 3, 4, 5};
    EXPECT_EQ(lowestNamed(children, {5, 3}), 3U);
    EXPECT_EQ(lowestNamed(children, {4}), 4U);
    // Named windows that are not children of the root (gone, or in the overlay) do not count.
    EXPECT_EQ(lowestNamed(children, {9, 5}), 5U);
    // No match is an empty result, not 0 or the bottom child. An empty lock is what stacking()
    // takes as "no lock", so a stale name cannot push a blur down.
    EXPECT_EQ(lowestNamed(children, {9}), std::nullopt);
    EXPECT_EQ(lowestNamed(children, {}), std::nullopt);
}

// A cover must be the direct neighbour of its sibling. With 40 at index 2, frame 20 at index 1
// passes for above and frame 30 at index 3 passes for below, while 50 at index 4 is one too far.
TEST(X11WindowCoverRules, ACoverIsInPlaceOnlyRightBesideItsSibling) {
    // Bottom first: 10 the desktop, 20 and 30 frames, 40 a cover, 50 another cover of ours.
    const Windows children{10, 20, 40, 30, 50};
    const Windows ours{40, 50};
    struct Case {
        std::string name;
        std::uint32_t cover;
        Stacking stacking;
        bool inPlace;
    };
    // With sibling 0 the cover need not be the last child: 30 passes because just 50, one of ours,
    // lies over it, and 20 fails because 30 does too. A cover or a sibling that is not among the
    // children gives false.
    const std::vector<Case> cases{
        {"right above its frame", 40, {Stacking::above, 20}, true},
        {"above another frame", 40, {Stacking::above, 30}, false},
        {"right below the front frame", 40, {Stacking::below, 30}, true},
        {"not right below", 40, {Stacking::below, 50}, false},
        {"on top, only covers of ours above", 30, {Stacking::above, 0}, true},
        {"on top, another client's window above", 20, {Stacking::above, 0}, false},
        {"on top", 50, {Stacking::above, 0}, true},
        {"a cover not on the root", 60, {Stacking::above, 20}, false},
        {"a sibling that is gone", 40, {Stacking::above, 70}, false},
        {"below nothing: the top one", 50, {Stacking::below, 60}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inPlace(children, c.cover, c.stacking, ours), c.inPlace) << c.name;
    }
    // A cover of ours above on-top-ness counts as ours; another client's window does not.
    EXPECT_TRUE(inPlace({10, 40, 50}, 40, {Stacking::above, 0}, ours));
    EXPECT_FALSE(inPlace({10, 40, 30}, 40, {Stacking::above, 0}, ours));
}

// The place cuts the list of children in two. Below 40 ends before 40, above 30 includes 30
// itself, so both give {10, 20, 30}. The excluded windows are then left out, and with a sibling
// that is not among the children nothing is cut off.
TEST(X11WindowCoverRules, ABlurShowsTheChildrenBeneathItsPlace) {
    const Windows children{10, 20, 30, 40, 50};
    struct Case {
        std::string name;
        Stacking stacking;
        Windows excluded;
        Windows shown;
    };
    const std::vector<Case> cases{
        {"below the front frame 40", {Stacking::below, 40}, {}, {10, 20, 30}},
        {"above 30", {Stacking::above, 30}, {}, {10, 20, 30}},
        {"on top", {Stacking::above, 0}, {}, {10, 20, 30, 40, 50}},
        {"on top, covers left out", {Stacking::above, 0}, {20, 50}, {10, 30, 40}},
        {"below the bottom one", {Stacking::below, 10}, {}, {}},
        {"beside a sibling not on the root: everything",
         {Stacking::below, 99},
         {30},
         {10, 20, 40, 50}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(beneath(children, c.stacking, c.excluded), c.shown) << c.name;
    }
}

// The delay is what remains of a 100 ms interval since the last paint: at 1000 with the last paint
// at 940, 60 ms have passed and 40 ms are left. From 100 ms on it is zero, not negative. The times
// are in milliseconds and the result in microseconds.
TEST(X11WindowCoverRules, ACoverIsPaintedAtMostOnceInEachInterval) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    struct Case {
        milliseconds now, lastPaint;
        microseconds delay;
    };
    const std::vector<Case> cases{
        {milliseconds{1000}, milliseconds{0}, microseconds{0}},
        {milliseconds{1000}, milliseconds{900}, microseconds{0}},
        {milliseconds{1000}, milliseconds{940}, microseconds{40'000}},
        {milliseconds{1000}, milliseconds{1000}, microseconds{100'000}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(repaintDelay(c.now, c.lastPaint), c.delay)
            << c.now.count() << " after " << c.lastPaint.count();
    }
}

}  // namespace
}  // namespace torva::x11::windowcovers
