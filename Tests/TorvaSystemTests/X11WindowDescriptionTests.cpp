// What the replies about one X window make of it, with the properties in the forms other clients
// can set them to: the right form, another format, another length, absent.

#include <gtest/gtest.h>
#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaSystem/linux/X11WindowDescription.hpp>

#include <Support/X11PropertyBytes.hpp>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace torva::test {
namespace {

// The ATOM, CARDINAL and STRING ids that the X protocol predefines, so they hold on any server
// without interning.
constexpr std::uint32_t atomType = 4;
constexpr std::uint32_t cardinalType = 6;
constexpr std::uint32_t stringType = 31;

using test::items;

// Arbitrary ids for atoms that a real server would intern. They only have to differ from one
// another and from the 0 and 7 that the layer cases use as atoms without a layer. In those cases
// 301 leads to the desktop layer, 302 to 20, 303 to 25, and both the state 304 and the type 306 to
// 3.
const x11::LayerAtoms atoms{301, 302, 303, 304, {305, 306}};

TEST(X11WindowDescription, FramesOwnersAndLayers) {
    // The property bytes sit in named strings that live as long as the replies built on them.
    const std::string pid = items({4242});
    const std::string extents = items({1, 2, 20, 4});
    // The length is given because a plain literal would end at its first NUL. The 12 bytes are
    // "xlogo", NUL, "XLogo", NUL: first the instance, then the class, and it is the class that
    // becomes the owner's name.
    const std::string wmClass{"xlogo\0XLogo\0", 12};
    x11::WindowReplies replies;
    replies.window = 0x400001;
    replies.mapState = 2;  // viewable
    replies.windowClass = 1;
    replies.width = 100;
    replies.height = 50;
    replies.x = 40;
    replies.y = 60;
    replies.pid = {cardinalType, 32, pid};
    replies.wmClass = {stringType, 8, wmClass};
    replies.extents = {cardinalType, 32, extents};
    const auto described = x11::describeWindow(replies, atoms, std::nullopt, Point{-1000, 10});
    const auto window = WindowInfo::fromCGDictionary(*described.description.dictionary());
    ASSERT_TRUE(window);
    // The extents are left 1, right 2, top 20, bottom 4, and the frame grows by them on each side.
    // The origin passed in is then subtracted: x is 40 - 1 + 1000 = 1039, y is 60 - 20 - 10 = 30,
    // the width is 100 + 1 + 2 = 103 and the height 50 + 20 + 4 = 74. The layer is 0 because no
    // type or state was set.
    EXPECT_EQ(*window, (WindowInfo{0x400001, 4242, 0, Rect{1039, 30, 103, 74}}));
    EXPECT_EQ(*described.description.find("kCGWindowOwnerName"), PropertyValue{"XLogo"});
    EXPECT_TRUE(described.onScreen);
    EXPECT_TRUE(described.hasOwnerPID);

    struct Case {
        const char* name;
        std::string types;
        std::string states;
        std::int64_t layer;
    };
    // The order in the property does not decide the layer. With 302 before 303 the notification
    // still wins with 25, and 301 wins although 303 comes first. In "kept above" the first state,
    // 7, means nothing here, so the search has to go on to 304. The desktop's layer is -2147483648
    // + 25 = -2147483623, which still fits 32 bits.
    const std::vector<Case> cases{
        {"normal", items({0}), "", 0},
        {"dock", items({302}), "", 20},
        {"notification before dock", items({302, 303}), "", 25},
        {"utility", items({306}), "", 3},
        {"kept above", "", items({7, 304}), 3},
        {"desktop before everything", items({303, 301}), "",
         std::numeric_limits<std::int32_t>::min() + 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the type and state change from case to case; the other replies stay as set above.
        replies.type = {atomType, 32, c.types};
        replies.state = {atomType, 32, c.states};
        const auto layered = x11::describeWindow(replies, atoms, std::nullopt, Point{});
        EXPECT_EQ(layered.description.find("kCGWindowLayer")->integerValue(), c.layer);
        // Only the desktop case has a negative layer, so a dock or a notification must not count
        // as a desktop element.
        EXPECT_EQ(layered.desktopElement, c.layer < 0);
    }
}

// A property of another format or length reads as absent; the window is still described.
TEST(X11WindowDescription, PropertiesOfAnotherFormReadAsAbsent) {
    // No row expects a pid, and the width stays 10 in each, so a row passes only if its malformed
    // property leaves no trace.
    struct Case {
        const char* name;
        x11::PropertyReply pid;
        x11::PropertyReply wmClass;
        x11::PropertyReply extents;
        bool hasPID;
        std::optional<std::string> owner;
        double width;
    };
    const std::string pid = items({77});
    const std::string zeroPid = items({0});
    const std::string threeExtents = items({5, 5, 5});
    const std::string fiveExtents = items({5, 5, 5, 5, 5});
    // Four 16-bit items of 5, low byte first. The length is needed because the bytes contain NULs.
    const std::string shortItems{"\x05\x00\x05\x00\x05\x00\x05\x00", 8};
    const std::string noNul = "instance-only";
    // Nine bytes: the instance and its NUL, with nothing after it where the class would begin.
    const std::string emptyClass{"instance\0", 9};
    const std::string classWithoutEnd{"instance\0Class", 14};
    // Named: a temporary would be gone before the cases are read.
    const std::string classItems = items({0, 0x41});
    // Each row sets one property and leaves the others absent. A type of 0 is None, which is how X
    // answers for a property that does not exist, so the pid bytes beside it must be ignored. Had
    // the five extents, or the four of format 16, been taken as frame sides of 5, the width would
    // be 5 + 10 + 5 = 20 and not 10.
    const std::vector<Case> cases{
        {"pid of format 16", {cardinalType, 16, pid}, {}, {}, false, {}, 10},
        {"pid 0", {cardinalType, 32, zeroPid}, {}, {}, false, {}, 10},
        {"pid of type None", {0, 32, pid}, {}, {}, false, {}, 10},
        {"three extents", {}, {}, {cardinalType, 32, threeExtents}, false, {}, 10},
        {"five extents", {}, {}, {cardinalType, 32, fiveExtents}, false, {}, 10},
        {"extents of format 16", {}, {}, {cardinalType, 16, shortItems}, false, {}, 10},
        {"class without a NUL", {}, {stringType, 8, noNul}, {}, false, {}, 10},
        {"empty class", {}, {stringType, 8, emptyClass}, {}, false, {}, 10},
        {"class up to the end", {}, {stringType, 8, classWithoutEnd}, {}, false, "Class", 10},
        {"class of format 32", {}, {stringType, 32, classItems}, {}, false, {}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        x11::WindowReplies replies;
        replies.window = 9;
        replies.width = 10;
        replies.height = 10;
        replies.pid = c.pid;
        replies.wmClass = c.wmClass;
        replies.extents = c.extents;
        const auto described = x11::describeWindow(replies, atoms, std::nullopt, Point{});
        EXPECT_EQ(described.hasOwnerPID, c.hasPID);
        // The conversion needs an owner pid, so a missing pid must also show as a dictionary that
        // gives no WindowInfo.
        EXPECT_EQ(WindowInfo::fromCGDictionary(*described.description.dictionary()).has_value(),
                  c.hasPID);
        const auto* owner = described.description.find("kCGWindowOwnerName");
        EXPECT_EQ(owner ? std::optional{*owner->string()} : std::nullopt, c.owner);
        // The width is read from the dictionary itself, because without a pid there is no
        // WindowInfo to ask.
        EXPECT_EQ(described.description.find("kCGWindowBounds")->find("Width")->doubleValue(),
                  c.width);
    }
}

// The server's knowledge of the client that made a window overrules the property any client
// can write; the property speaks only when the server cannot say.
TEST(X11WindowDescription, TheOwnerIsTheClientsPidBeforeNetWmPid) {
    const std::string two = items({2});
    const std::string zero = items({0});
    // An empty `owner` expects the key to be missing from the description, not to be present with
    // 0.
    struct Case {
        const char* name;
        x11::PropertyReply pid;
        std::optional<std::uint32_t> clientPid;
        std::optional<std::int64_t> owner;
    };
    // The two sources carry different pids, 5150 and 2, so the result shows which one was used. An
    // absent client pid and a client pid of 0 both fall back to the property, and a property of 0
    // counts as none, so two zeros leave the window without an owner.
    const std::vector<Case> cases{
        {"client's pid over a forged property", {cardinalType, 32, two}, 5150, 5150},
        {"client's pid without the property", {}, 5150, 5150},
        {"client's pid over pid 0", {cardinalType, 32, zero}, 5150, 5150},
        {"remote client: the property", {cardinalType, 32, two}, std::nullopt, 2},
        {"remote client without the property", {}, std::nullopt, std::nullopt},
        {"remote client with pid 0", {cardinalType, 32, zero}, std::nullopt, std::nullopt},
        // Pid 0 is no process: the server could not tell (a client beyond its pid namespace).
        {"server names pid 0: the property", {cardinalType, 32, two}, 0, 2},
        {"server names pid 0, no property", {}, 0, std::nullopt},
        {"server names pid 0, property 0", {cardinalType, 32, zero}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        x11::WindowReplies replies;
        replies.window = 9;
        replies.pid = c.pid;
        replies.clientPid = c.clientPid;
        const auto described = x11::describeWindow(replies, atoms, std::nullopt, Point{});
        const auto* owner = described.description.find("kCGWindowOwnerPID");
        EXPECT_EQ(owner ? owner->integerValue() : std::nullopt, c.owner);
        // The flag and the dictionary key have to agree, since a caller may look at either one.
        EXPECT_EQ(described.hasOwnerPID, c.owner.has_value());
    }
}

// Three conditions have to hold together: map state 2 (viewable), a window class other than 2
// (input only, which draws nothing), and a desktop that does not rule the window out.
TEST(X11WindowDescription, OnScreenMeansViewableDrawnAndOnTheCurrentDesktop) {
    const std::string desktopTwo = items({2});
    // 0xFFFFFFFF is the desktop number by which a window says that it is on all desktops.
    const std::string allDesktops = items({0xFFFFFFFF});
    struct Case {
        const char* name;
        std::uint8_t mapState;
        std::uint16_t windowClass;
        x11::PropertyReply desktop;
        std::optional<std::uint32_t> current;
        bool onScreen;
    };
    // An unknown desktop never hides a window: without the window's property, or without the
    // current desktop, the first two conditions decide alone. Desktop 2 against current 0 is the
    // one row hidden by its desktop.
    const std::vector<Case> cases{
        {"viewable, desktops unknown", 2, 1, {}, std::nullopt, true},
        {"unmapped", 0, 1, {}, std::nullopt, false},
        {"unviewable", 1, 1, {}, std::nullopt, false},
        {"input only", 2, 2, {}, std::nullopt, false},
        {"on the current desktop", 2, 1, {cardinalType, 32, desktopTwo}, 2, true},
        {"on another desktop", 2, 1, {cardinalType, 32, desktopTwo}, 0, false},
        {"on all desktops", 2, 1, {cardinalType, 32, allDesktops}, 0, true},
        {"current desktop unknown", 2, 1, {cardinalType, 32, desktopTwo}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        x11::WindowReplies replies;
        replies.mapState = c.mapState;
        replies.windowClass = c.windowClass;
        replies.desktop = c.desktop;
        const auto described = x11::describeWindow(replies, atoms, c.current, Point{});
        EXPECT_EQ(described.onScreen, c.onScreen);
        // The dictionary repeats the flag for readers that see only the description.
        EXPECT_EQ(described.description.find("kCGWindowIsOnscreen")->booleanValue(), c.onScreen);
    }
}

// What names a window's app, as any client may set it: WM_CLASS's instance part and a one-string
// property such as `_GTK_APPLICATION_ID`, of any form.
TEST(X11WindowDescription, InstanceAndApplicationId) {
    constexpr std::uint32_t utf8Type = 301;  // UTF8_STRING is interned, not predefined
    struct Case {
        const char* name;
        x11::PropertyReply property;
        std::optional<std::string> instance;
        std::optional<std::string> text;
    };
    const std::string wmClass{"Navigator\0firefox\0", 18};
    const std::string noClass{"Navigator\0", 10};
    const std::string emptyInstance{"\0firefox\0", 9};
    const std::string nulInside{"org.gnome.Evolution\0junk", 24};
    const std::string big(1 << 20, 'x');
    // If the format were ignored, these bytes would pass for four letters followed by NULs.
    const std::string format32 = items({0x41424344, 0});
    const std::string format16{"ab\0\0", 4};
    // The two functions differ on text without a NUL. `windowInstance` needs the NUL that ends the
    // instance, so "org.gnome.Evolution" alone gives nothing, while `singleText` takes the bytes
    // up to the first NUL or to the end. Both give nothing when the text before the NUL is empty.
    // The megabyte row shows that long text comes back whole.
    const std::vector<Case> cases{
        {"WM_CLASS", {stringType, 8, wmClass}, "Navigator", "Navigator"},
        {"no class after the instance", {stringType, 8, noClass}, "Navigator", "Navigator"},
        {"an empty instance", {stringType, 8, emptyInstance}, std::nullopt, std::nullopt},
        {"no NUL", {utf8Type, 8, "org.gnome.Evolution"}, std::nullopt, "org.gnome.Evolution"},
        {"text after a NUL",
         {utf8Type, 8, nulInside},
         "org.gnome.Evolution",
         "org.gnome.Evolution"},
        {"format 32", {utf8Type, 32, format32}, std::nullopt, std::nullopt},
        {"format 16", {utf8Type, 16, format16}, std::nullopt, std::nullopt},
        {"empty", {utf8Type, 8, ""}, std::nullopt, std::nullopt},
        {"absent", {}, std::nullopt, std::nullopt},
        {"a megabyte", {utf8Type, 8, big}, std::nullopt, big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(x11::windowInstance(c.property), c.instance);
        EXPECT_EQ(x11::singleText(c.property), c.text);
    }
}

}  // namespace
}  // namespace torva::test
