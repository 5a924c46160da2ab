/*
 * Checks the preferences record and its stored form in user defaults. Loading is lenient: numbers
 * are clamped, unreadable values get a defined fallback, and the away message is trimmed and cut.
 * Saving repairs nothing and writes the fields as held. A record outside the limits therefore
 * changes on its first save and load, while one inside them comes back equal. The tests that need
 * a store use one in memory.
 */
#include <TorvaCore/settings/Preferences.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace torva {
namespace {

TEST(BlurIntensity, Clamping) {
    // The flag picks the lower limit, 8 when true and 28 when false. The upper limit is 64 either
    // way.
    EXPECT_EQ(BlurIntensity::clamped(5, true), 8);
    EXPECT_EQ(BlurIntensity::clamped(5, false), 28);
    EXPECT_EQ(BlurIntensity::clamped(100, true), 64);
    EXPECT_EQ(BlurIntensity::clamped(100, false), 64);
    EXPECT_EQ(BlurIntensity::clamped(10, true), 10);
    // The smallest integer must land on the lower limit and not wrap round.
    EXPECT_EQ(BlurIntensity::clamped(std::numeric_limits<std::int64_t>::min(), true), 8);
    // The range is the wider of the two, from 8 to 64 with both ends included.
    EXPECT_TRUE(BlurIntensity::range.contains(64));
    EXPECT_FALSE(BlurIntensity::range.contains(7));
}

TEST(Preferences, EnumerationsAcceptExactlyTheirRawValues) {
    EXPECT_EQ(fromRawValue<LockStyle>("ambient"), LockStyle::ambient);
    // Matching is case-sensitive, so a capital letter makes the value unknown.
    EXPECT_EQ(fromRawValue<LockStyle>("Solid"), std::nullopt);
    // The stored word is "auto", not the name of the enumerator. The table below relies on this
    // when it treats "automatic" as an unknown tint.
    EXPECT_EQ(fromRawValue<OverlayTint>("auto"), OverlayTint::automatic);
    EXPECT_EQ(rawValue(OverlayTint::automatic), "auto");
    // The order of the cases is checked as well. The parentheses round the braced array stop the
    // preprocessor from splitting the macro argument at its commas.
    EXPECT_EQ((allCases<LockStyle>),
              (std::array{LockStyle::frosted, LockStyle::ambient, LockStyle::solid}));
    EXPECT_EQ((allCases<OverlayTint>),
              (std::array{OverlayTint::automatic, OverlayTint::light, OverlayTint::dark}));
}

TEST(Preferences, EmptyStoreLoadsDefaults) {
    const InMemoryUserDefaults empty;
    const auto loaded = Preferences::load(empty);
    // Loading from nothing must agree with a default-constructed record, so a default changed in
    // one place must not differ in the other.
    EXPECT_EQ(loaded, Preferences{});
    // The literal values pin the defaults themselves, because the comparison above would still
    // pass if both sides changed together.
    EXPECT_EQ(loaded.lockStyle, LockStyle::frosted);
    EXPECT_EQ(loaded.tint, OverlayTint::automatic);
    EXPECT_EQ(loaded.lockIntensity, 28);
    EXPECT_TRUE(loaded.showsClock);
    EXPECT_FALSE(loaded.soundsOn);
    EXPECT_FALSE(loaded.keepsDisplaysAwake);
    EXPECT_EQ(loaded.shortcuts, ShortcutSet{});
}

// The stored-form table: one key written by hand, and what the loaded record holds.
TEST(Preferences, StoredFormIsReadLeniently) {
    struct Case {
        const char* name;
        const char* key;
        PropertyValue stored;
        // A predicate over the whole record, since the rows look at fields of different types.
        std::function<bool(const Preferences&)> holds;
    };
    // Builds a getter for one shortcut slot. Unreadable text, or a value that is not a string,
    // gives lockMac and lockApp their defaults, while quickBlur and focusBlur end up with no
    // shortcut. An empty string differs from both: it means the shortcut was cleared.
    const auto shortcut = [](ShortcutSet::Action action) {
        return [action](const Preferences& p) { return p.shortcuts[action]; };
    };
    // The stored form is key code, modifier bits and label, so this shortcut is written "96:4:F5",
    // where 4 is Control.
    const Shortcut f5{96, "F5", Shortcut::Modifiers{Shortcut::Modifiers::control}};
    // An unknown style or tint falls back to the default. A word given as an intensity ends at the
    // lower limit of that field, 28 for the lock and 8 for the focus blur, while "40" reads as 40
    // and 40.9 loses its fraction. Booleans accept 0 and YES, and a word such as "maybe" reads as
    // false even for showsClock, whose default is true.
    const std::vector<Case> cases{
        {"style", "lockStyle", "solid", [](auto& p) { return p.lockStyle == LockStyle::solid; }},
        {"style in wrong case", "lockStyle", "Solid",
         [](auto& p) { return p.lockStyle == LockStyle::frosted; }},
        {"style as a number", "lockStyle", 2,
         [](auto& p) { return p.lockStyle == LockStyle::frosted; }},
        {"tint", "overlayTint", "dark", [](auto& p) { return p.tint == OverlayTint::dark; }},
        {"tint unknown", "overlayTint", "automatic",
         [](auto& p) { return p.tint == OverlayTint::automatic; }},
        {"lock intensity below", "lockIntensity", 10,
         [](auto& p) { return p.lockIntensity == 28; }},
        {"lock intensity in range", "lockIntensity", 40,
         [](auto& p) { return p.lockIntensity == 40; }},
        {"quick blur intensity above", "quickBlurIntensity", 100,
         [](auto& p) { return p.quickBlurIntensity == 64; }},
        {"focus intensity readable", "focusBlurIntensity", 10,
         [](auto& p) { return p.focusBlurIntensity == 10; }},
        {"focus intensity below", "focusBlurIntensity", 5,
         [](auto& p) { return p.focusBlurIntensity == 8; }},
        {"focus intensity above", "focusBlurIntensity", 100,
         [](auto& p) { return p.focusBlurIntensity == 64; }},
        {"lock intensity as a word", "lockIntensity", "strong",
         [](auto& p) { return p.lockIntensity == 28; }},
        {"focus intensity as a word", "focusBlurIntensity", "strong",
         [](auto& p) { return p.focusBlurIntensity == 8; }},
        {"intensity as a numeric string", "quickBlurIntensity", "40",
         [](auto& p) { return p.quickBlurIntensity == 40; }},
        {"intensity as a real", "lockIntensity", 40.9,
         [](auto& p) { return p.lockIntensity == 40; }},
        {"showsClock false", "showsClock", false, [](auto& p) { return !p.showsClock; }},
        {"showsClock as 0", "showsClock", 0, [](auto& p) { return !p.showsClock; }},
        {"showsClock as a word", "showsClock", "maybe", [](auto& p) { return !p.showsClock; }},
        {"soundsOn as YES", "soundsOn", "YES", [](auto& p) { return p.soundsOn; }},
        {"unlocksWithMacOS false", "unlocksWithMacOS", false,
         [](auto& p) { return !p.unlocksWithMacOS; }},
        {"keepsDisplaysAwake true", "keepsDisplaysAwake", true,
         [](auto& p) { return p.keepsDisplaysAwake; }},
        {"peekWithOption false", "peekWithOption", false,
         [](auto& p) { return !p.peekWithOption; }},
        {"showsMenuBarIcon false", "showsMenuBarIcon", false,
         [](auto& p) { return !p.showsMenuBarIcon; }},
        {"away message trimmed", "awayMessage", "  back soon \n",
         [](auto& p) { return p.awayMessage == "back soon"; }},
        {"away message Unicode spaces", "awayMessage", "\u3000\u00a0hi\u2029",
         [](auto& p) { return p.awayMessage == "hi"; }},
        {"away message of 61 characters", "awayMessage", std::string(61, 'x'),
         [](auto& p) { return p.awayMessage == std::string(60, 'x'); }},
        {"away message counts grapheme clusters", "awayMessage",
         // 59 letters, then a family emoji of seven code points, then one more letter.
         std::string(59, 'a') + "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466b",
         [](auto& p) {
             // The limit is 60 characters as a reader sees them. The 59 letters and the family
             // make 60, so only the final b is dropped. Counting code points would cut the emoji
             // after its first person. In the next row, e and its accent likewise count as one,
             // and the z goes.
             return p.awayMessage ==
                    std::string(59, 'a') +
                        "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
         }},
        {"away message keeps a combining mark", "awayMessage", std::string(59, 'a') + "e\u0301z",
         [](auto& p) { return p.awayMessage == std::string(59, 'a') + "e\u0301"; }},
        // The cut must not leave white space at the end: the next load would trim it, and the
        // message would change each time it is saved and loaded.
        {"away message cut just after white space", "awayMessage",
         std::string(55, 'x') + " \t\n\r\f" + "tail",
         [](auto& p) { return p.awayMessage == std::string(55, 'x'); }},
        {"lockMac cleared", "shortcut.lockMac", "",
         [&](auto& p) { return !shortcut(ShortcutSet::Action::lockMac)(p); }},
        {"lockMac unparseable", "shortcut.lockMac", "garbage",
         [&](auto& p) { return shortcut(ShortcutSet::Action::lockMac)(p) == Shortcut::lockMac; }},
        {"lockApp unparseable", "shortcut.lockApp", "37:x:L",
         [&](auto& p) { return shortcut(ShortcutSet::Action::lockApp)(p) == Shortcut::lockApp; }},
        {"quickBlur set", "shortcut.quickBlur", "96:4:F5",
         [&](auto& p) { return shortcut(ShortcutSet::Action::quickBlur)(p) == f5; }},
        {"quickBlur unparseable", "shortcut.quickBlur", "garbage",
         [&](auto& p) { return !shortcut(ShortcutSet::Action::quickBlur)(p); }},
        {"focusBlur unparseable", "shortcut.focusBlur", "1:2",
         [&](auto& p) { return !shortcut(ShortcutSet::Action::focusBlur)(p); }},
        {"lockMac not a string", "shortcut.lockMac", PropertyValue::Array{},
         [&](auto& p) { return shortcut(ShortcutSet::Action::lockMac)(p) == Shortcut::lockMac; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own store holding one key, so a value left by an earlier row cannot
        // affect the result.
        InMemoryUserDefaults defaults;
        defaults.setObject(c.key, c.stored);
        const auto loaded = Preferences::load(defaults);
        // A failed predicate shows no values by itself, so the loaded record is printed with it.
        EXPECT_TRUE(c.holds(loaded)) << loaded;
    }
}

TEST(Preferences, SaveWritesEveryKeyAsHeld) {
    Preferences p;
    p.lockStyle = LockStyle::ambient;
    // This 5, the 200 below and the padded message all break the loading rules on purpose, to show
    // that saving passes them through unchanged.
    p.lockIntensity = 5;
    p.focusBlurIntensity = 200;
    p.tint = OverlayTint::light;
    p.awayMessage = "  untrimmed ";
    // A cleared shortcut is saved as an empty string and not left out, because a missing key would
    // load as the default again.
    p.shortcuts.lockMac = std::nullopt;
    p.shortcuts.quickBlur = Shortcut{96, "F5", Shortcut::Modifiers{Shortcut::Modifiers::control}};

    InMemoryUserDefaults defaults;
    p.save(defaults);
    // The whole dictionary is compared, so a missing or extra key fails too, and a new preference
    // needs an entry here. Fields not set above appear with their defaults, such as 28 for the
    // quick blur.
    const PropertyValue::Dictionary expected{
        {"lockStyle", "ambient"},
        {"overlayTint", "light"},
        {"lockIntensity", 5},
        {"quickBlurIntensity", 28},
        {"focusBlurIntensity", 200},
        {"showsClock", true},
        {"awayMessage", "  untrimmed "},
        {"unlocksWithMacOS", true},
        {"keepsDisplaysAwake", false},
        {"peekWithOption", true},
        {"showsMenuBarIcon", true},
        {"soundsOn", false},
        {"shortcut.lockMac", ""},
        {"shortcut.lockApp", "37:3:L"},
        {"shortcut.quickBlur", "96:4:F5"},
        {"shortcut.focusBlur", ""},
    };
    EXPECT_EQ(defaults.dictionaryRepresentation(), expected);

    // The repair happens on this load: 5 rises to 28, 200 drops to 64 and the message loses its
    // outer spaces.
    const auto loaded = Preferences::load(defaults);
    EXPECT_EQ(loaded.lockIntensity, 28);
    EXPECT_EQ(loaded.focusBlurIntensity, 64);
    EXPECT_EQ(loaded.awayMessage, "untrimmed");
    EXPECT_EQ(loaded.shortcuts.lockMac, std::nullopt);  // stays cleared, not the default
    EXPECT_EQ(loaded.shortcuts.quickBlur, p.shortcuts.quickBlur);
}

TEST(Preferences, RoundTripOfARecordInRange) {
    // The values follow the loading rules, with 64 and 8 sitting exactly on the limits, so nothing
    // may be clamped or trimmed. Values unlike the defaults, such as 30 where the quick blur has
    // 28, expose a key that is not read back.
    Preferences p;
    p.lockStyle = LockStyle::solid;
    p.lockIntensity = 64;
    p.quickBlurIntensity = 30;
    p.focusBlurIntensity = 8;
    p.tint = OverlayTint::dark;
    p.showsClock = false;
    // Text outside ASCII must survive storage, and it ends in no white space, so trimming leaves
    // it alone.
    p.awayMessage = "Back at 3 👋";
    p.unlocksWithMacOS = false;
    p.keepsDisplaysAwake = true;
    p.peekWithOption = false;
    p.showsMenuBarIcon = false;
    p.soundsOn = true;
    p.shortcuts.lockApp = std::nullopt;
    // Modifiers built from -1 must survive being written as text and parsed again.
    p.shortcuts.focusBlur = Shortcut{49, "Space", Shortcut::Modifiers(-1)};
    InMemoryUserDefaults defaults;
    p.save(defaults);
    EXPECT_EQ(Preferences::load(defaults), p);
}

}  // namespace
}  // namespace torva
