/*
 * Checks how window descriptions become WindowInfo values and how lists of them, ordered front to
 * back, are searched. The reading tests start from one complete dictionary and alter a copy:
 * additions must change nothing, while a missing or mistyped key must make fromCGDictionary return
 * no value. The ZOrder tests pass literal lists, where a smaller index means nearer the front, and
 * expect filtering and neighbour searches to follow that order.
 */
#include <TorvaCore/covering/WindowInfo.hpp>

#include <gtest/gtest.h>

namespace torva {
namespace {

using Dictionary = PropertyValue::Dictionary;

Dictionary boundsDictionary(double x, double y, double width, double height) {
    return Dictionary{{"X", x}, {"Y", y}, {"Width", width}, {"Height", height}};
}

// Returns a fresh dictionary by value, so a test can add, replace or erase keys without affecting
// another case.
Dictionary entry() {
    return Dictionary{{"kCGWindowNumber", 4711},
                      {"kCGWindowOwnerPID", 512},
                      {"kCGWindowLayer", 0},
                      {"kCGWindowBounds", boundsDictionary(100, 200, 640, 480)}};
}

TEST(WindowInfoTests, ReadsAWindowDescription) {
    const WindowInfo expected{4711, 512, 0, Rect{100, 200, 640, 480}};
    EXPECT_EQ(WindowInfo::fromCGDictionary(entry()), expected);

    // Keys that WindowInfo has no field for are ignored, so the result still equals the one
    // without them.
    Dictionary extra = entry();
    extra["kCGWindowOwnerName"] = "Mail";
    extra["kCGWindowName"] = "Inbox";
    extra["kCGWindowAlpha"] = 1.0;
    EXPECT_EQ(WindowInfo::fromCGDictionary(extra), expected);

    // Real and Boolean number objects are numbers too; a real is truncated.
    Dictionary reals = entry();
    reals["kCGWindowLayer"] = 25.9;
    // Unlike the layer, where 25.9 becomes 25, bounds keep their fraction: X stays 1.5. The
    // Boolean true reads as 1, and a negative width passes through unchanged.
    reals["kCGWindowBounds"] = Dictionary{{"X", 1.5}, {"Y", true}, {"Width", -3}, {"Height", 4}};
    EXPECT_EQ(WindowInfo::fromCGDictionary(reals), (WindowInfo{4711, 512, 25, {1.5, 1, -3, 4}}));
}

TEST(WindowInfoTests, RefusesAnIncompleteOrMistypedDescription) {
    struct Case {
        const char* name;
        const char* key;
        std::optional<PropertyValue> value;  // nothing: the key is removed
    };
    Dictionary noHeight = boundsDictionary(1, 2, 3, 4);
    noHeight.erase("Height");
    Dictionary stringWidth = boundsDictionary(1, 2, 3, 4);
    // Text that looks like a number is still refused; there is no conversion from string.
    stringWidth["Width"] = "3";
    const Case cases[] = {
        {"no number", "kCGWindowNumber", std::nullopt},
        {"no owner", "kCGWindowOwnerPID", std::nullopt},
        {"no layer", "kCGWindowLayer", std::nullopt},
        {"no bounds", "kCGWindowBounds", std::nullopt},
        {"number as string", "kCGWindowNumber", PropertyValue{"4711"}},
        {"owner as array", "kCGWindowOwnerPID", PropertyValue{PropertyValue::Array{1}}},
        {"layer as string", "kCGWindowLayer", PropertyValue{"0"}},
        {"bounds not a dictionary", "kCGWindowBounds", PropertyValue{PropertyValue::Array{1, 2}}},
        {"bounds without height", "kCGWindowBounds", PropertyValue{noHeight}},
        {"bounds with a string width", "kCGWindowBounds", PropertyValue{stringWidth}},
        {"bounds empty", "kCGWindowBounds", PropertyValue{Dictionary{}}},
    };
    // One key differs from the valid entry in each round, so a refusal can only come from that
    // key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary broken = entry();
        if (c.value) {
            broken[c.key] = *c.value;
        } else {
            broken.erase(c.key);
        }
        EXPECT_EQ(WindowInfo::fromCGDictionary(broken), std::nullopt);
    }
}

// Each unequal pair differs in a single value. The last changes only the rectangle's height, 7
// against 9, so the comparison has to look inside the bounds.
TEST(WindowInfoTests, EqualityComparesEveryField) {
    const WindowInfo w{1, 2, 3, Rect{4, 5, 6, 7}};
    EXPECT_EQ(w, (WindowInfo{1, 2, 3, Rect{4, 5, 6, 7}}));
    EXPECT_NE(w, (WindowInfo{9, 2, 3, Rect{4, 5, 6, 7}}));
    EXPECT_NE(w, (WindowInfo{1, 9, 3, Rect{4, 5, 6, 7}}));
    EXPECT_NE(w, (WindowInfo{1, 2, 9, Rect{4, 5, 6, 7}}));
    EXPECT_NE(w, (WindowInfo{1, 2, 3, Rect{4, 5, 6, 9}}));
}

// With 999 as the process to leave out, windows 1 and 2 drop out for their layers (25 and 20) and
// window 3 for its owner, although its layer is 0. Windows 4 and 5 remain, in list order.
TEST(ZOrderTests, NormalWindowsKeepsLayerZeroOfOtherProcessesInOrder) {
    const std::vector<WindowInfo> windows{
        {1, 100, 25, {0, 0, 10, 10}}, {2, 101, 20, {0, 0, 10, 10}}, {3, 999, 0, {0, 0, 500, 500}},
        {4, 102, 0, {0, 0, 10, 10}},  {5, 103, 0, {5, 5, 10, 10}},
    };
    EXPECT_EQ(ZOrder::normalWindows(windows, 999),
              (std::vector<WindowInfo>{windows[3], windows[4]}));
    EXPECT_TRUE(ZOrder::normalWindows({}, 999).empty());
}

TEST(ZOrderTests, NeighboursOnTheSameLayer) {
    // A (layer 3), B (layer 0), C (layer 3), D (layer 0), then A again further back.
    const std::vector<WindowInfo> windows{
        {1, 10, 3, {}}, {2, 10, 0, {}}, {3, 11, 3, {}}, {4, 12, 0, {}}, {1, 10, 0, {}},
    };
    struct Case {
        const char* name;
        std::int64_t number;
        std::optional<std::int64_t> behind;
        std::optional<std::int64_t> inFront;
    };
    // Neighbours are sought past windows of other layers: from B at index 1 the search skips C and
    // finds D. D's neighbour behind is the second entry numbered 1, which has layer 0.
    const Case cases[] = {
        // The first occurrence of 1 (layer 3) decides: C behind it, nothing in front.
        {"A", 1, 3, std::nullopt},
        {"B", 2, 4, std::nullopt},
        {"C", 3, std::nullopt, 1},
        {"D", 4, 1, 2},
        {"unknown", 42, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZOrder::windowDirectlyBehind(c.number, windows), c.behind);
        EXPECT_EQ(ZOrder::windowDirectlyInFront(c.number, windows), c.inFront);
    }
    // An empty list gives no neighbour, just like an unknown number.
    EXPECT_EQ(ZOrder::windowDirectlyBehind(1, {}), std::nullopt);
    // The last window of a list has nothing behind it.
    const std::vector<WindowInfo> two{{7, 1, 0, {}}, {8, 1, 0, {}}};
    EXPECT_EQ(ZOrder::windowDirectlyBehind(8, two), std::nullopt);
    EXPECT_EQ(ZOrder::windowDirectlyInFront(8, two), 7);
}

}  // namespace
}  // namespace torva
