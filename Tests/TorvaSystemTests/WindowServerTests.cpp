// WindowServer over the fake ports: what is asked, and what is made of the answers.

#include <TorvaSystem/WindowServer.hpp>

#include <gtest/gtest.h>

#include "FakeDesktop.hpp"

namespace torva::test {
namespace {

// Each test loads answers into the fakes, calls the server, and checks its result or the calls the
// fakes recorded. The server sees later changes to the fakes, so a test can swap an answer between
// calls. The fakes are declared before the server because members are initialised in declaration
// order. GoogleTest builds a new fixture for each test, so recorded calls never carry over.
struct WindowServerTest : ::testing::Test {
    FakeWindowList windows;
    FakeDisplays displays;
    WindowServer server{windows, displays};
};

TEST_F(WindowServerTest, ListKeepsOrderAndSkipsWhatDoesNotParse) {
    auto noBounds = windowEntry(3, 30, 0, {});
    noBounds.erase("kCGWindowBounds");
    auto stringLayer = windowEntry(4, 40, 0, {});
    // A string is the wrong type for the layer, so the entry is dropped rather than the text
    // converted to 0.
    stringLayer["kCGWindowLayer"] = "0";
    windows.list = PropertyValue::Array{windowEntry(7, 70, 20, {0, 0, 100, 30}), noBounds,
                                        stringLayer, windowEntry(2, 20, 0, {5, 6, 7, 8})};
    // Window 7 stays ahead of 2, which rules out sorting by number.
    EXPECT_EQ(server.onScreenWindows(),
              (std::vector<WindowInfo>{{7, 70, 20, {0, 0, 100, 30}}, {2, 20, 0, {5, 6, 7, 8}}}));
}

TEST_F(WindowServerTest, ListIsEmptyWhenTheAnswerIsMissingOrNotAllDictionaries) {
    windows.list = std::nullopt;
    EXPECT_TRUE(server.onScreenWindows().empty());
    // One element that is not a dictionary voids the whole answer, even though the first entry is
    // valid.
    windows.list =
        PropertyValue::Array{windowEntry(1, 1, 0, {0, 0, 1, 1}), PropertyValue{"window"}};
    EXPECT_TRUE(server.onScreenWindows().empty());
}

TEST_F(WindowServerTest, NumbersUseTheCheapListLookedUpOnce) {
    windows.numberListExists = true;
    windows.numbers = std::vector<std::uint32_t>{9, 4, 1};
    EXPECT_EQ(server.onScreenWindowNumbers(), (std::vector<std::int64_t>{9, 4, 1}));
    EXPECT_EQ(server.onScreenWindowNumbers(), (std::vector<std::int64_t>{9, 4, 1}));
    EXPECT_EQ(windows.lookups, 1);
    EXPECT_EQ(windows.listCalls, 0);
}

TEST_F(WindowServerTest, NumbersFallBackToTheFullList) {
    windows.list = PropertyValue::Array{windowEntry(8, 1, 0, {0, 0, 1, 1}),
                                        windowEntry(3, 1, 0, {0, 0, 1, 1})};
    // Without the cheap list, and with a cheap list whose call gives nothing.
    EXPECT_EQ(server.onScreenWindowNumbers(), (std::vector<std::int64_t>{8, 3}));
    // A separate server, since the first has already done its lookup and may keep the result.
    FakeWindowList failing;
    failing.numberListExists = true;
    failing.list = windows.list;
    WindowServer other{failing, displays};
    EXPECT_EQ(other.onScreenWindowNumbers(), (std::vector<std::int64_t>{8, 3}));
    EXPECT_EQ(failing.numberCalls, 1);
}

TEST_F(WindowServerTest, BoundsHoldOnlyWindowsThatExistAndAreOnScreen) {
    // The last argument is the on-screen flag: false or no value excludes a window, while the
    // integer 1 counts as true.
    windows.byNumber = {
        {10, windowEntry(10, 1, 0, {1, 2, 3, 4})},
        {11, windowEntry(11, 1, 0, {0, 0, 9, 9}, false)},
        {12, windowEntry(12, 1, 0, {0, 0, 9, 9}, std::nullopt)},
        {13, windowEntry(13, 1, 0, {5, 5, 5, 5}, std::int64_t{1})},
    };
    // 4294967296 is 2^32, one past the largest 32-bit id, and would wrap to 0 if narrowed. 99 is a
    // possible id with no entry, so it is asked for but yields nothing.
    const auto bounds = server.bounds({10, 11, 12, 13, 99, -5, 4294967296});
    EXPECT_EQ(bounds, (std::map<std::int64_t, Rect>{{10, {1, 2, 3, 4}}, {13, {5, 5, 5, 5}}}));
    // Numbers that cannot be window ids are not asked for.
    ASSERT_EQ(windows.asked.size(), 1U);
    EXPECT_EQ(windows.asked[0], (std::vector<std::uint32_t>{10, 11, 12, 13, 99}));
}

TEST_F(WindowServerTest, BoundsOfNothingAskNothing) {
    EXPECT_TRUE(server.bounds({}).empty());
    // 0 fits in 32 bits but is refused as well.
    EXPECT_TRUE(server.bounds({-1, 0}).empty());
    EXPECT_TRUE(windows.asked.empty());
    windows.failDescriptions = true;
    EXPECT_TRUE(server.bounds({5}).empty());
}

TEST_F(WindowServerTest, DisplaysAreShiftedSoThePrimaryIsAtTheOrigin) {
    struct Case {
        const char* name;
        std::optional<std::vector<Monitor>> monitors;
        std::vector<Rect> expected;
    };
    // The primary's origin is subtracted from every monitor and the primary comes first: with it
    // at x 1024, the other moves from 0 to -1024. With none flagged, the second lands at 740 - 100
    // = 640.
    const Case cases[] = {
        {"failed call", std::nullopt, {}},
        {"no monitors", std::vector<Monitor>{}, {}},
        {"primary to the right of the other",
         std::vector<Monitor>{{{0, 0, 1024, 768}, false}, {{1024, 0, 1920, 1080}, true}},
         {{0, 0, 1920, 1080}, {-1024, 0, 1024, 768}}},
        {"primary below and right",
         std::vector<Monitor>{{{0, 0, 800, 600}, false}, {{800, 300, 1280, 1024}, true}},
         {{0, 0, 1280, 1024}, {-800, -300, 800, 600}}},
        {"none flagged: the first",
         std::vector<Monitor>{{{100, 50, 640, 480}, false}, {{740, 50, 640, 480}, false}},
         {{0, 0, 640, 480}, {640, 0, 640, 480}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One server runs through all the cases, so an answer kept from an earlier call would fail
        // here.
        displays.answer = c.monitors;
        EXPECT_EQ(server.displayBounds(), c.expected);
    }
}

}  // namespace
}  // namespace torva::test
