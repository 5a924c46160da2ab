/*
 * Checks the geometry of the menu panel, when it takes the keyboard and which icon state the menu
 * bar shows. The three are independent functions without shared state, so each is tested with a
 * table of inputs and expected results.
 */
#include <TorvaCore/covering/MenuPanelPlacement.hpp>

#include <gtest/gtest.h>

namespace torva {
namespace {

TEST(MenuPanelPlacementTests, CentresThePanelUnderTheItemWithinTheMargins) {
    const Rect screen{0, 0, 1440, 900};
    struct Case {
        const char* name;
        Rect anchor;
        Size size;
        Rect screen;
        Rect expected;
    };
    // The panel's top meets the item's bottom edge, with y growing upwards: 875 - 400 = 475. Its x
    // is the item's centre less half the width, 1015 - 160 = 855, rounded and kept 8 points from
    // the screen's sides. The right limit is applied last, so a 300 wide screen gives 300 - 8 -
    // 320 = -28, past the left margin.
    const Case cases[] = {
        {"centred", {1000, 875, 30, 25}, {320, 400}, screen, {855, 475, 320, 400}},
        {"pulled in from the right",
         {1420, 875, 20, 25},
         {320, 400},
         screen,
         {1112, 475, 320, 400}},
        {"pulled in from the left", {0, 875, 20, 25}, {320, 400}, screen, {8, 475, 320, 400}},
        {"exactly on the left margin", {158, 875, 20, 25}, {320, 400}, screen, {8, 475, 320, 400}},
        {"half rounds up", {100, 875, 2, 25}, {1, 10}, screen, {101, 865, 1, 10}},
        {"negative half rounds away from zero",
         {-101, 875, 2, 25},
         {1, 10},
         {-1440, 0, 1440, 900},
         {-101, 865, 1, 10}},
        {"narrow screen: the right margin wins",
         {100, 875, 20, 25},
         {320, 400},
         {0, 0, 300, 900},
         {-28, 475, 320, 400}},
        {"screen right of the primary",
         {2000, 1050, 30, 30},
         {300, 200},
         {1440, 0, 1920, 1080},
         {1865, 850, 300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MenuPanelPlacement::frame(c.anchor, c.size, c.screen), c.expected);
    }
}

TEST(MenuPanelPlacementTests, KeyboardGoesToThePanelForKeyboardAndVoiceOverUsers) {
    struct Case {
        bool voiceOver;
        bool fullKeyboardAccess;
        bool openedByMouse;
        bool expected;
    };
    // All eight combinations are listed. The panel leaves the keyboard alone only when it was
    // opened by mouse and neither VoiceOver nor full keyboard access is on.
    const Case cases[] = {
        {false, false, true, false}, {false, false, false, true}, {false, true, true, true},
        {false, true, false, true},  {true, false, true, true},   {true, false, false, true},
        {true, true, true, true},    {true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.voiceOver << c.fullKeyboardAccess << c.openedByMouse);
        EXPECT_EQ(
            MenuPanelKeyboard::takesKeyboard(c.voiceOver, c.fullKeyboardAccess, c.openedByMouse),
            c.expected);
    }
}

TEST(MenuPanelPlacementTests, IconStateShowsHowMuchIsHidden) {
    struct Case {
        const char* name;
        bool macLocked, quickBlur, focusBlur, privateApps;
        std::int64_t appLocks;
        MenuBarIconState expected;
    };
    // Either of the first two flags gives full, whatever else is set. Otherwise focus blur,
    // private apps or a count above zero gives partial, so a count of -3 is treated like none.
    const Case cases[] = {
        {"nothing", false, false, false, false, 0, MenuBarIconState::rest},
        {"negative app locks", false, false, false, false, -3, MenuBarIconState::rest},
        {"app locks", false, false, false, false, 2, MenuBarIconState::partial},
        {"focus blur", false, false, true, false, 0, MenuBarIconState::partial},
        {"private apps", false, false, false, true, 0, MenuBarIconState::partial},
        {"locked with focus blur", true, false, true, false, 0, MenuBarIconState::full},
        {"quick blur with app locks", false, true, false, false, 4, MenuBarIconState::full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            menuBarIconState(c.macLocked, c.quickBlur, c.focusBlur, c.privateApps, c.appLocks),
            c.expected);
    }
}

}  // namespace
}  // namespace torva
