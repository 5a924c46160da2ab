/*
 * Pins the defaults, the lenient reading and the saved form of the hot corner, idle and hand-off
 * settings. Each stored-value case sets one key in a fresh store and expects the other fields to
 * keep their defaults. Saving and loading must agree on how "off" is written, because an absent
 * hand-off key means 1800 and not off.
 */
#include <TorvaCore/settings/TriggerSettings.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace torva {
namespace {

using Corner = TriggerSettings::Corner;
using CornerAction = TriggerSettings::CornerAction;

// The positional values are the hot corner, its action, idle blur, idle lock and hand-off, in that
// order.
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
    // Starts from the defaults and applies one edit, so each row states just the field its stored
    // value changes. An empty edit means the value is rejected and the default stands.
    const auto with = [](auto edit) {
        TriggerSettings s{std::nullopt, CornerAction::lock, std::nullopt, std::nullopt, 1800};
        edit(s);
        return s;
    };
    // Corner and action names must match exactly, case included. Times accept numbers and numeric
    // strings, so "120" gives 120, while a negative, zero, NaN or wordy idle time reads as off.
    // Hand-off differs in that its default is on: a stored 0 or "never" turns it off instead of
    // bringing back 1800.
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
    // Stored beforehand so the test can see save remove the key when there is no corner, rather
    // than leave the old one behind.
    defaults.setObject("hotCorner", "topLeft");
    const TriggerSettings off{std::nullopt, CornerAction::quickBlur, std::nullopt, 120.5,
                              std::nullopt};
    off.save(defaults);
    // The times that are off are written as 0, but the absent corner has no entry at all.
    EXPECT_EQ(defaults.dictionaryRepresentation(),
              (PropertyValue::Dictionary{{"hotCornerAction", "quickBlur"},
                                         {"idleBlurAfter", 0},
                                         {"idleLockAfter", 120.5},
                                         {"handOffAfter", 0}}));
    EXPECT_EQ(TriggerSettings::load(defaults), off);  // hand-off stays off, not 1800

    // With the key gone, load falls back to the default, which is why save has to write the 0.
    defaults.removeObjectForKey("handOffAfter");
    EXPECT_EQ(TriggerSettings::load(defaults).handOffAfter, 1800);

    const TriggerSettings on{Corner::topRight, CornerAction::lock, 60, 300, 900};
    on.save(defaults);
    EXPECT_EQ(defaults.stringForKey("hotCorner"), "topRight");
    EXPECT_EQ(TriggerSettings::load(defaults), on);
    // The idle part carries blur first and lock second, here 60 and 300.
    EXPECT_EQ(on.idle(), (IdleSettings{60, 300}));
}

}  // namespace
}  // namespace torva
