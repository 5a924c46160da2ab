// The covers' decisions without a server: where covers go, whose left-behind covers may be
// removed, and what one round of events asks.

#include <TorvaSystem/linux/X11CoverRules.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torva::cover {
namespace {

TEST(CoverRules, MonitorAreasCoverEveryPixelOfTheScreen) {
    struct Case {
        const char* name;
        int width;
        int height;
        std::vector<Monitor> monitors;
        std::vector<Area> expected;
    };
    const Case cases[] = {
        {"no monitors: the screen", 1920, 1080, {}, {{0, 0, 1920, 1080}}},
        {"one monitor", 1920, 1080, {{0, 0, 1920, 1080}}, {{0, 0, 1920, 1080}}},
        {"two side by side",
         3840,
         1080,
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}},
        {"a monitor larger than the screen is cut to it",
         800,
         600,
         {{0, 0, 1024, 768}},
         {{0, 0, 800, 600}}},
        {"monitors short of the right edge: the screen",
         3840,
         1080,
         {{0, 0, 1920, 1080}},
         {{0, 0, 3840, 1080}}},
        {"monitors short of the bottom edge: the screen",
         1920,
         2160,
         {{0, 0, 1920, 1080}},
         {{0, 0, 1920, 2160}}},
        {"a monitor off the screen is left out",
         1920,
         1080,
         {{0, 0, 1920, 1080}, {5000, 0, 100, 100}},
         {{0, 0, 1920, 1080}}},
        {"a monitor at negative coordinates is cut at the origin",
         1920,
         1080,
         {{-100, -100, 2020, 1180}},
         {{0, 0, 1920, 1080}}},
        {"an empty monitor is left out",
         1920,
         1080,
         {{0, 0, 0, 0}, {0, 0, 1920, 1080}},
         {{0, 0, 1920, 1080}}},
        {"negative sizes are empty", 1920, 1080, {{100, 100, -50, -50}}, {{0, 0, 1920, 1080}}},
        {"a made-up monitor that reaches the corner but covers nothing else: the screen",
         1920,
         1080,
         {{1900, 1060, 20, 20}},
         {{0, 0, 1920, 1080}}},
        {"two monitors with a hole between them: the screen",
         3000,
         1080,
         {{0, 0, 1000, 1080}, {2000, 0, 1000, 1080}},
         {{0, 0, 3000, 1080}}},
        {"overlapping mirrors",
         1920,
         1080,
         {{0, 0, 1920, 1080}, {0, 0, 1280, 720}},
         {{0, 0, 1920, 1080}, {0, 0, 1280, 720}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(monitorAreas(c.width, c.height, c.monitors), c.expected);
    }
}

TEST(CoverRules, MoreMonitorsThanTheHolderTakesGiveTheWholeScreen) {
    for (const bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft);
        std::vector<Monitor> monitors;
        for (int i = 0; i < 17; ++i) {
            monitors.push_back({i * 10, 0, 10, 100});
        }
        if (rightToLeft) {
            // The first sixteen reach both far edges; the seventeenth, left out, is x 0 to 9.
            std::reverse(monitors.begin(), monitors.end());
        }
        EXPECT_EQ(monitorAreas(170, 100, monitors), (std::vector<Area>{{0, 0, 170, 100}}));
    }
}

TEST(CoverRules, OnlyClientsWhoseEveryWindowIsAMappedCoverWereLeftBehind) {
    constexpr std::uint32_t mask = 0x001fffff;
    constexpr std::uint32_t holderA = 0x00400000, holderB = 0x00600000, own = 0x00800000,
                            victim = 0x00a00000;
    const std::set<std::uint32_t> topLevel{holderA | 1, holderA | 2, holderB | 1,
                                           own | 1,     victim | 1,  victim | 2};
    // The property names windows of four clients (and a window that is not top-level).
    const std::vector<std::uint32_t> named{holderA | 1, holderA | 2, holderB | 1,
                                           own | 1,     victim | 1,  0x00c00005};
    const auto owners = namedOwners(named, topLevel, mask, own);
    EXPECT_EQ(owners, (std::map<std::uint32_t, std::uint32_t>{
                          {holderA, holderA | 1}, {holderB, holderB | 1}, {victim, victim | 1}}));

    const std::vector<TopLevel> windows{
        {holderA | 1, true, true},
        {holderA | 2, true, true},
        {holderB | 1, true, true},
        {victim | 1, true, true},
        // The victim's other top-level window is a managed one: it is no cover.
        {victim | 2, false, true}};
    struct Case {
        const char* name;
        std::map<std::uint32_t, std::uint32_t> counts;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"every window a cover",
         {{holderA, 2}, {holderB, 1}, {victim, 2}},
         {holderA | 1, holderB | 1}},
        {"a client with one more window (a pixmap-less child) is not only covers",
         {{holderA, 3}, {holderB, 1}, {victim, 2}},
         {holderB | 1}},
        {"a client the server did not answer for counts not", {{holderA, 2}}, {holderA | 1}},
        {"no answers at all", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(retainedClients(owners, windows, c.counts, mask), c.expected);
    }
    // An unmapped or managed window of a named client refuses it.
    const std::vector<TopLevel> unmapped{{holderA | 1, true, false}, {holderA | 2, true, true}};
    EXPECT_TRUE(retainedClients({{holderA, holderA | 1}}, unmapped, {{holderA, 2}}, mask).empty());
}

TEST(CoverRules, ARoundRestacksRemapsRebuildsAndTakesOnlyRealInput) {
    using Kind = Event::Kind;
    const Area area{0, 0, 1920, 1080};
    const std::map<std::uint32_t, Area> covers{{10, area}, {11, area}};
    const auto configured = [](std::uint32_t window, Area at, std::uint16_t border = 0) {
        Event event{Kind::configured, window};
        event.area = at;
        event.border = border;
        return event;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool onTop;
        RoundPlan expected;
    };
    const auto plan = [](auto&& change) {
        RoundPlan p;
        change(p);
        return p;
    };
    const Case cases[] = {
        {"nothing", {}, true, {}},
        {"another window mapped: restack", {{Kind::mapped, 99}}, true, plan([](RoundPlan& p) {
             p.restack = true;
         })},
        {"our own cover mapped: nothing", {{Kind::mapped, 10}}, true, {}},
        {"another window raised or circulated",
         {{Kind::configured, 99}, {Kind::circulated, 98}},
         true,
         plan([](RoundPlan& p) { p.restack = true; })},
        {"a cover restacked (lowered by another client, or put back by us): on top again",
         {configured(10, area)},
         true,
         plan([](RoundPlan& p) { p.restack = true; })},
        {"a cover circulated down", {{Kind::circulated, 11}}, true, plan([](RoundPlan& p) {
             p.restack = true;
         })},
        {"handed over: a cover restacked stays where it is", {configured(10, area)}, false, {}},
        {"a cover moved by another client: all anew",
         {configured(10, {5000, 5000, 1, 1})},
         true,
         plan([](RoundPlan& p) {
             p.rebuild = true;
             p.restack = true;
             p.refocus = true;
             p.repaint = true;
         })},
        {"a cover given a border: all anew",
         {configured(11, area, 30)},
         true,
         plan([](RoundPlan& p) {
             p.rebuild = true;
             p.restack = true;
             p.refocus = true;
             p.repaint = true;
         })},
        {"a cover reparented into another window: all anew",
         {{Kind::reparented, 10}},
         false,
         plan([](RoundPlan& p) {
             p.rebuild = true;
             p.repaint = true;
         })},
        {"a cover unmapped by another client: mapped again, once",
         {{Kind::unmapped, 11}, {Kind::unmapped, 11}},
         true,
         plan([](RoundPlan& p) {
             p.remap = {11};
             p.restack = true;
         })},
        {"a cover destroyed: all anew",
         {{Kind::unmapped, 10}, {Kind::destroyed, 10}},
         true,
         plan([](RoundPlan& p) {
             p.rebuild = true;
             p.restack = true;
             p.refocus = true;
             p.repaint = true;
         })},
        {"an error about a cover: all anew", {{Kind::error, 11}}, true, plan([](RoundPlan& p) {
             p.rebuild = true;
             p.restack = true;
             p.refocus = true;
             p.repaint = true;
         })},
        {"an error about another resource (the app's picture gone)",
         {{Kind::error, 500}},
         true,
         {}},
        {"the screen changed: read first, then restack",
         {{Kind::mapped, 10}, {Kind::screenChanged, 0}},
         true,
         plan([](RoundPlan& p) {
             p.readMonitors = true;
             p.restack = true;
         })},
        {"keys and buttons in order",
         {{Kind::key}, {Kind::button}, {Kind::key}},
         true,
         plan([](RoundPlan& p) {
             p.keys = {0, 2};
             p.buttons = {1};
         })},
        {"a key another client sent is no input",
         {{Kind::key, 10, true}, {Kind::key}},
         true,
         plan([](RoundPlan& p) { p.keys = {1}; })},
        {"a forged map or destroy changes nothing",
         {{Kind::mapped, 99, true}, {Kind::destroyed, 10, true}},
         true,
         {}},
        {"handed over: another window on top stays there", {{Kind::mapped, 99}}, false, {}},
        {"handed over: a cover unmapped is still mapped again, not raised",
         {{Kind::unmapped, 10}},
         false,
         plan([](RoundPlan& p) { p.remap = {10}; })},
        {"a keymap change", {{Kind::keymapChanged}}, true, plan([](RoundPlan& p) {
             p.readKeymap = true;
         })},
        {"an exposure of a cover", {{Kind::exposed, 10}}, true, plan([](RoundPlan& p) {
             p.repaint = true;
         })},
        {"the focus moved: back to a cover", {{Kind::focused}}, true, plan([](RoundPlan& p) {
             p.refocus = true;
         })},
        {"a forged focus change is nothing", {{Kind::focused, 0, true}}, true, {}},
        {"handed over: the focus is the other locker's", {{Kind::focused}}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planRound(c.events, covers, c.onTop), c.expected);
    }
}

TEST(X11CoverRules, OnlyTheLockMarkerIsAFileTheHolderMayRemove) {
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the marker", "/home/ada/.local/share/Kavra/state.json",
         "/home/ada/.local/share/Kavra/state.json"},
        {"another file", "/home/ada/.bashrc", std::nullopt},
        {"a zero byte before the name", "/home/ada/thesis.tex\0/state.json"sv, std::nullopt},
        {"a relative path", "state.json", std::nullopt},
        {"a folder named for the marker", "/home/ada/state.json/", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markerPathOf(c.text), c.expected);
    }
}

}  // namespace
}  // namespace torva::cover
