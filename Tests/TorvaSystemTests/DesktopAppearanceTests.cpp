// The desktop's appearance: what a theme's name says, which source decides each setting, and the
// port over two sources (FakeAppearanceSetting) that tells its watchers when the decision
// changes.

#include <gtest/gtest.h>
#include <TorvaSystem/DesktopAppearance.hpp>

#include <FakeAppearanceSetting.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torva::test {
namespace {

// The name is split into words at other characters and where a capital follows a small letter, and
// whole words are compared without regard to case. High contrast needs both "high" and "contrast",
// in either order.
TEST(DesktopAppearanceTest, AThemesNameSaysDarkByAWordAndHighContrastByTwo) {
    struct Row {
        const char* name;
        bool dark;
        bool higherContrast;
    };
    // "BreezeDark" splits into Breeze and Dark and is dark, while "Darkmint" is a single word and
    // is not. "Inverse" makes a theme dark only along with high contrast: HighContrastInverse is
    // dark, Adwaita-inverse is not.
    const Row rows[] = {
        {"Adwaita", false, false},
        {"Adwaita-dark", true, false},
        {"Arc-Dark", true, false},
        {"Yaru-blue-dark", true, false},
        {"Materia-dark-compact", true, false},
        {"Mint-Y-Dark-Aqua", true, false},
        {"Orchis_Dark Compact", true, false},
        {"Adwaita:dark", true, false},
        {"BreezeDark", true, false},
        {"DARK", true, false},
        {"Flat-Remix-GTK-Blue-Darkest", true, false},
        // Light bodies with dark title bars, and names that only begin with the word.
        {"Arc-Darker", false, false},
        {"Mint-Y-Darker", false, false},
        {"Darkly", false, false},
        {"Darkmint", false, false},
        {"Nordic", false, false},
        {"Dracula", false, false},
        {"", false, false},
        {"---", false, false},
        {"HighContrast", false, true},
        {"HighContrastInverse", true, true},
        {"ContrastHighLargePrint", false, true},
        {"ContrastHighInverse", true, true},
        {"high-contrast", false, true},
        {"Adwaita-inverse", false, false},
        {"Contrast", false, false},
        {"HighlyContrasted", false, false},
        // Letters of other scripts end words, as any other character does.
        {"Th\xc3\xa8me-dark", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both fields are expected to be set, even for an empty name. A theme's name thus answers
        // false where it finds nothing, which differs from a source that leaves a setting unsaid.
        EXPECT_EQ(DesktopAppearance::fromThemeName(row.name),
                  (PublishedAppearance{.dark = row.dark, .higherContrast = row.higherContrast}));
    }
}

TEST(DesktopAppearanceTest, ThePortalDecidesEachSettingItSaysAndTheSettingsManagerTheRest) {
    struct Row {
        const char* name;
        PublishedAppearance portal;
        PublishedAppearance settingsManager;
        Appearance decided;
    };
    // Each setting is decided by itself: the portal's value if it has one, else the settings
    // manager's, else false. A portal that says {.dark = false} beats a dark theme, while an empty
    // {} leaves the theme its say. Higher contrast comes out as reduceTransparency.
    const Row rows[] = {
        {"neither says anything", {}, {}, {.dark = false, .reduceTransparency = false}},
        {"the portal alone", {.dark = true, .higherContrast = true}, {}, {true, true}},
        {"the settings manager alone", {}, {.dark = true, .higherContrast = true}, {true, true}},
        {"a portal's light over a dark theme", {.dark = false}, {.dark = true}, {false, false}},
        {"a portal's dark over a light theme", {.dark = true}, {.dark = false}, {true, false}},
        {"the theme's dark where the portal says only contrast",
         {.higherContrast = true},
         {.dark = true, .higherContrast = false},
         {true, true}},
        {"the theme's contrast where the portal says only the scheme",
         {.dark = false},
         {.dark = true, .higherContrast = true},
         {false, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DesktopAppearance::decide(row.portal, row.settingsManager), row.decided);
    }
}

// The order of the members matters. The port is built from the two sources and ends its watches on
// them when destroyed, so they are declared first and outlive it.
struct DecidedAppearanceTest : ::testing::Test {
    FakeAppearanceSetting portal;
    FakeAppearanceSetting settingsManager;
    std::unique_ptr<AppearancePort> appearance = DesktopAppearance::make(portal, settingsManager);
};

TEST_F(DecidedAppearanceTest, ItStartsWatchingAtItsFirstCallAndAnswersFromTheSources) {
    settingsManager.said = {.dark = true};
    // Building the port in the fixture has not touched the sources yet; the call to current()
    // below starts one watch on each.
    EXPECT_EQ(portal.watchesMade + settingsManager.watchesMade, 0);
    EXPECT_EQ(appearance->current(), (Appearance{.dark = true, .reduceTransparency = false}));
    EXPECT_EQ(portal.liveWatches(), 1u);
    EXPECT_EQ(settingsManager.liveWatches(), 1u);
    // A second call of another kind reuses the watches already running, so the count stays at one
    // for each source.
    auto watch = appearance->watch([] {});
    EXPECT_EQ(portal.watchesMade, 1);
    EXPECT_EQ(settingsManager.watchesMade, 1);
    watch.reset();
    // The port's own watches end with the port, not with its last watcher, which was already
    // released above.
    appearance.reset();
    EXPECT_EQ(portal.liveWatches(), 0u);
    EXPECT_EQ(settingsManager.liveWatches(), 0u);
}

// What is compared is the decided appearance, before and after a source speaks. The count goes 1
// for dark, stays through two messages that alter nothing, then 2 for contrast and 3 when the
// portal falls silent.
TEST_F(DecidedAppearanceTest, WatchersAreCalledOnlyWhenTheDecisionChanges) {
    int calls = 0;
    const auto watch = appearance->watch([&] { ++calls; });
    settingsManager.publish({.dark = true});
    EXPECT_EQ(calls, 1);
    // The portal says the same: the decision stands, so nobody is called.
    portal.publish({.dark = true});
    EXPECT_EQ(calls, 1);
    // The theme goes light, but the portal still says dark.
    settingsManager.publish({.dark = false});
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(appearance->current().dark);
    portal.publish({.dark = true, .higherContrast = true});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(appearance->current(), (Appearance{.dark = true, .reduceTransparency = true}));
    // The portal goes: the theme decides again.
    portal.publish({});
    // With the portal empty, the settings manager's last word, light, decides dark, and contrast
    // falls back to false. Both settings change, but the watcher is called once.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(appearance->current(), Appearance{});
}

TEST_F(DecidedAppearanceTest, AnEndedWatchIsNotCalledEvenWhenAnotherEndsItMidway) {
    std::vector<std::string> calls;
    // Declared before the first watch because that watch's callback captures it by reference. It
    // is null until the second watch is made below, which happens before anything is published.
    std::unique_ptr<PortSubscription> second;
    auto first = appearance->watch([&] {
        calls.emplace_back("first");
        second.reset();
    });
    second = appearance->watch([&] { calls.emplace_back("second"); });
    // Both watches are live when the change arrives. The first one ends the second during the
    // round of calls, and the port must notice that before it reaches the second.
    portal.publish({.dark = true});
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    first.reset();
    // The decision changes from dark to light, so a watcher still registered would be called. The
    // list stays as it was because both have ended.
    portal.publish({.dark = false});
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace torva::test
