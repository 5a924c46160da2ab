#include <TorvaCore/settings/TriggerSettings.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace torva {
namespace {

using Corner = TriggerSettings::Corner;
using CornerAction = TriggerSettings::CornerAction;

TEST(TriggerSettings, EmptyStoreLoadsDefaults) {
    const InMemoryUserDefaults empty;
    EXPECT_EQ(TriggerSettings::load(empty), (TriggerSettings{std::nullopt, CornerAction::lock,
                                                             std::nullopt, std::nullopt, 1800}));
}

TEST(TriggerSettings, StoredFormIsReadLeniently) {
    struct Case {
        const char* name;
        const char* key;
        PropertyValue stored;
        TriggerSettings expected;
    };
    const auto with = [](auto edit) {
        TriggerSettings s{std::nullopt, CornerAction::lock, std::nullopt, std::nullopt, 1800};
        edit(s);
        return s;
    };
    const std::vector<Case> cases{
        {"corner", "hotCorner", "bottomRight",
         with([](auto& s) { s.hotCorner = Corner::bottomRight; })},
        {"hyphenated corner", "hotCorner", "top-left", with([](auto&) {})},
        {"corner as a number", "hotCorner", 1, with([](auto&) {})},
        {"action", "hotCornerAction", "quickBlur",
         with([](auto& s) { s.hotCornerAction = CornerAction::quickBlur; })},
        {"action in wrong case", "hotCornerAction", "Lock", with([](auto&) {})},
        {"action unknown", "hotCornerAction", "quickblur", with([](auto&) {})},
        {"idle lock", "idleLockAfter", 300, with([](auto& s) { s.idleLockAfter = 300; })},
        {"idle lock as a real", "idleLockAfter", 90.5,
         with([](auto& s) { s.idleLockAfter = 90.5; })},
        {"idle lock as a numeric string", "idleLockAfter", "120",
         with([](auto& s) { s.idleLockAfter = 120; })},
        {"idle lock negative", "idleLockAfter", -5, with([](auto&) {})},
        {"idle lock zero", "idleLockAfter", 0, with([](auto&) {})},
        {"idle blur NaN", "idleBlurAfter", std::numeric_limits<double>::quiet_NaN(),
         with([](auto&) {})},
        {"idle blur as a word", "idleBlurAfter", "soon", with([](auto&) {})},
        {"idle blur", "idleBlurAfter", 60, with([](auto& s) { s.idleBlurAfter = 60; })},
        {"hand-off off", "handOffAfter", 0, with([](auto& s) { s.handOffAfter = std::nullopt; })},
        {"hand-off as a word", "handOffAfter", "never",
         with([](auto& s) { s.handOffAfter = std::nullopt; })},
        {"hand-off set", "handOffAfter", 600, with([](auto& s) { s.handOffAfter = 600; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryUserDefaults defaults;
        defaults.setObject(c.key, c.stored);
        EXPECT_EQ(TriggerSettings::load(defaults), c.expected);
    }
}

TEST(TriggerSettings, SaveWritesOffAsZeroAndRemovesNoCorner) {
    InMemoryUserDefaults defaults;
    defaults.setObject("hotCorner", "topLeft");
    const TriggerSettings off{std::nullopt, CornerAction::quickBlur, std::nullopt, 120.5,
                              std::nullopt};
    off.save(defaults);
    EXPECT_EQ(defaults.dictionaryRepresentation(),
              (PropertyValue::Dictionary{{"hotCornerAction", "quickBlur"},
                                         {"idleBlurAfter", 0},
                                         {"idleLockAfter", 120.5},
                                         {"handOffAfter", 0}}));
    EXPECT_EQ(TriggerSettings::load(defaults), off);  // hand-off stays off, not 1800

    defaults.removeObjectForKey("handOffAfter");
    EXPECT_EQ(TriggerSettings::load(defaults).handOffAfter, 1800);

    const TriggerSettings on{Corner::topRight, CornerAction::lock, 60, 300, 900};
    on.save(defaults);
    EXPECT_EQ(defaults.stringForKey("hotCorner"), "topRight");
    EXPECT_EQ(TriggerSettings::load(defaults), on);
    EXPECT_EQ(on.idle(), (IdleSettings{60, 300}));
}

TEST(HotCorner, ZonesInToolkitSpace) {
    struct Case {
        Corner corner;
        Rect display;
        Rect expected;
    };
    const Rect primary{0, 0, 1440, 900};
    const Rect side{-1920, 100, 1920, 1080};
    const std::vector<Case> cases{
        {Corner::topLeft, primary, Rect{0, 899, 1, 1}},
        {Corner::topRight, primary, Rect{1439, 899, 1, 1}},
        {Corner::bottomLeft, primary, Rect{0, 0, 1, 1}},
        {Corner::bottomRight, primary, Rect{1439, 0, 1, 1}},
        {Corner::topLeft, side, Rect{-1920, 1179, 1, 1}},
        {Corner::bottomRight, side, Rect{-1, 100, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.corner));
        EXPECT_EQ(HotCorner::rect(c.corner, c.display), c.expected);
    }
}

TEST(HotCorner, CornersTheDockUses) {
    EXPECT_TRUE(HotCorner::cornersMacOSUses({}).empty());
    EXPECT_EQ(HotCorner::cornersMacOSUses({{"wvous-tl-corner", 1}, {"wvous-br-corner", 13}}),
              std::set<Corner>{Corner::bottomRight});
    EXPECT_EQ(HotCorner::cornersMacOSUses({{"wvous-tr-corner", 2},
                                           {"wvous-bl-corner", 2.5},
                                           {"wvous-tl-corner", "5"},
                                           {"wvous-br-corner", true},
                                           {"wvous-tl-modifier", 4}}),
              (std::set<Corner>{Corner::topRight, Corner::bottomLeft}));
    EXPECT_TRUE(HotCorner::cornersMacOSUses({{"wvous-tl-corner", 0}}).empty());
}

TEST(IdlePolicy, Decisions) {
    struct Case {
        const char* name;
        double inputIdle;
        double timerIdle;
        bool keptAwake;
        IdleSettings settings;
        bool blurred;
        bool locked;
        IdleAction expected;
    };
    const IdleSettings both{300, 600};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {"lock outranks an idle blur", 600, 600, false, both, true, false, IdleAction::lock},
        {"already blurred", 400, 400, false, both, true, false, IdleAction::none},
        {"input reveals", 1.0, 1.0, false, both, true, false, IdleAction::reveal},
        {"input reveals while kept awake", 1.0, 1.0, true, both, true, true, IdleAction::reveal},
        {"input at the threshold does not reveal", 1.5, 1.5, false, both, true, false,
         IdleAction::none},
        {"blur", 300, 300, false, both, false, false, IdleAction::blur},
        {"before any timer", 299, 299, false, both, false, false, IdleAction::none},
        {"kept awake", 9999, 9999, true, both, false, false, IdleAction::none},
        {"locked", 9999, 9999, false, both, false, true, IdleAction::none},
        {"timers off", 9999, 9999, false, IdleSettings{}, false, false, IdleAction::none},
        {"lock only", 600, 600, false, IdleSettings{std::nullopt, 600}, false, false,
         IdleAction::lock},
        {"recent input, long timer idle", 0.5, 700, false, both, false, false, IdleAction::lock},
        {"NaN idle", nan, nan, false, both, true, false, IdleAction::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IdlePolicy::action(c.inputIdle, c.timerIdle, c.keptAwake, c.settings, c.blurred,
                                     c.locked),
                  c.expected);
        if (c.inputIdle == c.timerIdle) {
            EXPECT_EQ(IdlePolicy::action(c.inputIdle, c.keptAwake, c.settings, c.blurred, c.locked),
                      c.expected);
        }
    }
}

TEST(PeekRule, Active) {
    EXPECT_TRUE(PeekRule::active(true, 0.25, 0.25));
    EXPECT_FALSE(PeekRule::active(true, 0.2, 10));
    EXPECT_FALSE(PeekRule::active(true, 0.5, 0.3));
    EXPECT_FALSE(PeekRule::active(false, 1, 10));
    EXPECT_TRUE(PeekRule::active(true, 2, 10));
}

}  // namespace
}  // namespace torva
