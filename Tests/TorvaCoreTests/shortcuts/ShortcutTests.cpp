/*
 * Fixes the behaviour of keyboard shortcuts: the modifier bit set, the text form
 * "keyCode:modifiers:label", the display forms, and the set that assigns one optional shortcut to
 * each action. Stored text is checked in both directions, with hand-written examples for the exact
 * bytes and generated shortcuts for the round trip. Modifier bits without a name are kept through
 * storage, equality and printing but show nothing in keycaps. The label takes part in equality but
 * not in the comparison of key combinations, a difference that several tests rely on.
 */
#include <TorvaCore/shortcuts/Shortcut.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>
#include <unordered_set>

namespace torva {
namespace {

using Modifiers = Shortcut::Modifiers;

TEST(ShortcutModifiers, SetOperations) {
    // The raw values used throughout are command 1, option 2, control 4 and shift 8, so command
    // with option is 3, and adding shift gives 11.
    const Modifiers commandOption{Modifiers::command, Modifiers::option};
    EXPECT_EQ(commandOption.rawValue(), 3);
    EXPECT_EQ(Modifiers{}.rawValue(), 0);
    EXPECT_TRUE(Modifiers{}.isEmpty());
    EXPECT_FALSE(Modifiers::shift.isEmpty());

    EXPECT_TRUE(commandOption.contains(Modifiers::command));
    EXPECT_FALSE(commandOption.contains(Modifiers::shift));
    // Every bit asked for must be present; command alone is not enough here. The empty set asks
    // for nothing, so the check after this one succeeds.
    EXPECT_FALSE(commandOption.contains(Modifiers{Modifiers::command, Modifiers::shift}));
    EXPECT_TRUE(commandOption.contains(Modifiers{}));

    EXPECT_EQ(commandOption.unionWith(Modifiers::shift).rawValue(), 11);
    EXPECT_EQ((commandOption | Modifiers::shift).rawValue(), 11);
    // Raw value 6 is option with control. Against 3 the common bit is 2, which is option, and the
    // bits found in just one of the two are 1 and 4, which make 5.
    EXPECT_EQ(commandOption.intersection(Modifiers(6)), Modifiers::option);
    EXPECT_EQ(commandOption.subtracting(Modifiers::command), Modifiers::option);
    EXPECT_EQ(commandOption.symmetricDifference(Modifiers(6)), Modifiers(5));
    EXPECT_TRUE(Modifiers::option.isSubset(commandOption));
    EXPECT_FALSE(commandOption.isSubset(Modifiers::option));
    EXPECT_TRUE(commandOption.isSuperset(Modifiers::option));
    // Raw value 12 is control with shift and shares no bit with 3, whereas 6 shares option.
    EXPECT_TRUE(commandOption.isDisjoint(Modifiers(12)));
    EXPECT_FALSE(commandOption.isDisjoint(Modifiers(6)));

    Modifiers edited;
    // The result tells whether the set changed: true for the first insertion, false for the
    // repeat, and likewise for removal.
    EXPECT_TRUE(edited.insert(Modifiers::control));
    EXPECT_FALSE(edited.insert(Modifiers::control));
    EXPECT_TRUE(edited.remove(Modifiers::control));
    EXPECT_FALSE(edited.remove(Modifiers::control));
    EXPECT_TRUE(edited.isEmpty());
}

TEST(ShortcutModifiers, KeepsBitsOutsideTheMembers) {
    // As a signed number -1 has all bits set, so it contains the four named modifiers. Taking away
    // the low four bits (15) leaves -16, which shows that the higher bits survive.
    const Modifiers odd(-1);
    EXPECT_EQ(odd.rawValue(), -1);
    EXPECT_TRUE(odd.contains(
        Modifiers{Modifiers::command, Modifiers::option, Modifiers::control, Modifiers::shift}));
    EXPECT_EQ(odd.subtracting(Modifiers(15)).rawValue(), -16);
    // An unnamed bit still counts in equality, so a value that shows no modifier is not equal to
    // the empty set.
    EXPECT_NE(Modifiers(256), Modifiers{});
    EXPECT_NE(std::hash<Modifiers>{}(Modifiers(1)), std::hash<Modifiers>{}(Modifiers(2)));
}

TEST(Shortcut, Constants) {
    EXPECT_EQ(Shortcut::lockMac, (Shortcut{37, "L", Modifiers::command}));
    EXPECT_EQ(Shortcut::lockApp.modifiers.rawValue(), 3);
    EXPECT_EQ(Shortcut::lockMac.stored(), "37:1:L");
    EXPECT_EQ(Shortcut::lockApp.stored(), "37:3:L");
    EXPECT_EQ(Shortcut::lockMac.display(), "⌘L");
    EXPECT_EQ(Shortcut::lockApp.display(), "⌥⌘L");
}

TEST(Shortcut, EqualityComparesTheLabelButACombinationDoesNot) {
    // Differs from lockMac only in the case of the label, so it is unequal yet the same
    // combination.
    const Shortcut other{37, "l", Modifiers::command};
    EXPECT_NE(other, Shortcut::lockMac);
    EXPECT_TRUE(other.sameCombination(Shortcut::lockMac));
    EXPECT_FALSE(Shortcut::lockApp.sameCombination(Shortcut::lockMac));
    EXPECT_FALSE((Shortcut{38, "L", Modifiers::command}).sameCombination(Shortcut::lockMac));

    // All three stay because the label is part of equality. The lookup below uses a freshly built
    // equal value, so it also needs equal shortcuts to have equal hashes.
    std::unordered_set<Shortcut> set{Shortcut::lockMac, Shortcut::lockApp, other};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.count(Shortcut{37, "L", Modifiers::command}), 1u);
}

TEST(Shortcut, StoredFormGoldenBytes) {
    struct Case {
        const char* name;
        Shortcut shortcut;
        const char* stored;
    };
    // The label comes last and is written without escaping, so its colons and blanks stay as they
    // are. Modifiers are written as a signed decimal, which is why -9 keeps its sign. An empty
    // label can be written here, although the parser refuses to read it back.
    const Case cases[] = {
        {"no modifiers", {0, "A", Modifiers{}}, "0:0:A"},
        {"key with colons", {41, "a:b:", Modifiers::control}, "41:4:a:b:"},
        {"negative raw value", {1, "S", Modifiers(-9)}, "1:-9:S"},
        {"largest values",
         {std::numeric_limits<std::uint32_t>::max(), "É",
          Modifiers(std::numeric_limits<std::int64_t>::min())},
         "4294967295:-9223372036854775808:É"},
        {"label kept as is", {49, " Space ", Modifiers(9)}, "49:9: Space "},
        {"empty key", {5, "", Modifiers::command}, "5:1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shortcut.stored(), c.stored);
    }
}

TEST(Shortcut, StoredFormRoundTripsGeneratedShortcuts) {
    // Labels with colons, non-ASCII text and white space, over the whole range of both numbers.
    const std::vector<std::string> pieces = {"L",     ":",           "::", "ß",  "É",
                                             "→",     "👩‍💻", " ",  "F5", "\n",
                                             "Space", "0",           "-1", "+",  "\t:"};
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937_64 random(20250301);
    std::uniform_int_distribution<std::uint32_t> keyCodes;
    std::uniform_int_distribution<std::int64_t> raws(std::numeric_limits<std::int64_t>::min(),
                                                     std::numeric_limits<std::int64_t>::max());
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    // At least one piece is needed, since an empty label is rejected on parsing and could not make
    // the round trip.
    std::uniform_int_distribution<int> lengths(1, 4);
    for (int i = 0; i < 2000; ++i) {
        Shortcut shortcut;
        // Every third shortcut uses small numbers, key codes 0 to 129 and modifiers 0 to 15, which
        // the full-range draw would hardly ever hit. For example, i = 132 gives key code 2 and
        // modifiers 4.
        shortcut.keyCode = i % 3 == 0 ? static_cast<std::uint32_t>(i % 130) : keyCodes(random);
        shortcut.modifiers = i % 3 == 0 ? Modifiers(i % 16) : Modifiers(raws(random));
        for (int n = lengths(random); n > 0; --n) {
            shortcut.key += pieces[pick(random)];
        }
        SCOPED_TRACE(shortcut.stored());
        const auto parsed = Shortcut::fromStored(shortcut.stored());
        // A fatal check, because the next line dereferences the result.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, shortcut);
    }
}

TEST(Shortcut, ParsesStoredText) {
    struct Case {
        const char* text;
        std::uint32_t keyCode;
        std::int64_t raw;
        const char* key;
    };
    // Only the first two colons separate fields, so "12:5:::" leaves "::" as the label. Signs and
    // leading zeros are accepted however long the digits run, as long as the value fits: unsigned
    // 32 bits for the key code, signed 64 bits for the modifiers. "-0" passes for the key code
    // because its value is zero.
    const Case cases[] = {
        {"37:1:L", 37, 1, "L"},
        {"37:1:a:b", 37, 1, "a:b"},
        {"37:+1:L", 37, 1, "L"},
        {"0037:-0:L", 37, 0, "L"},
        {"-0:0:X", 0, 0, "X"},
        {"4294967295:0:X", 4294967295u, 0, "X"},
        {"37:255:L", 37, 255, "L"},
        {"1:9223372036854775807:K", 1, std::numeric_limits<std::int64_t>::max(), "K"},
        {"1:-9223372036854775808:K", 1, std::numeric_limits<std::int64_t>::min(), "K"},
        {"1:000000000000000000000000000002:K", 1, 2, "K"},
        {"49:4: ", 49, 4, " "},
        {"12:5:::", 12, 5, "::"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = Shortcut::fromStored(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, (Shortcut{c.keyCode, c.key, Modifiers(c.raw)}));
    }
    // Reading accepts the plus sign but writing does not reproduce it, so stored text comes out in
    // one normal form.
    EXPECT_EQ(Shortcut::fromStored("37:+1:L")->stored(), "37:1:L");
}

TEST(Shortcut, RejectsTextThatIsNotAStoredShortcut) {
    // Each entry breaks one or more parts of the format: a missing field or label, blanks around a
    // number, a sign without digits or two signs, or something other than ASCII decimal digits.
    // The out-of-range numbers sit just past the limits, such as 4294967296 for the key code, and
    // must be rejected rather than wrapped or clamped.
    const char* const cases[] = {
        "",
        "37",
        "37:1",
        "37:1:",
        "37::L",
        ":1:L",
        "::",
        " 37:1:L",
        "37 :1:L",
        "37: 1:L",
        "37:x:L",
        "x:1:L",
        "4294967296:0:X",
        "-1:0:X",
        "99999999999999999999999:0:X",
        "1:9223372036854775808:K",
        "1:-9223372036854775809:K",
        "1:18446744073709551616:K",
        "+:1:L",
        "-:1:L",
        "37:+:L",
        "37:--1:L",
        "37:+-1:L",
        "37:1.0:L",
        "37:0x1:L",
        "3\xd9\xa3:1:L",  // an Arabic-Indic digit is not an ASCII digit
        "37:١:L",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Shortcut::fromStored(text), std::nullopt);
    }
    // Text with an embedded NUL is still just text: the key keeps it.
    const std::string withNul{"37:1:\0", 6};
    // The explicit length of 6 keeps the NUL in the string, which a plain C string conversion
    // would cut off, leaving an empty label and a rejection.
    ASSERT_TRUE(Shortcut::fromStored(withNul).has_value());
    EXPECT_EQ(Shortcut::fromStored(withNul)->key, std::string(1, '\0'));
    // In a number field the NUL is an invalid character, not the end of the digits, so the text is
    // refused instead of being read as key code 3.
    EXPECT_EQ(Shortcut::fromStored(std::string{"3\0:1:L", 6}), std::nullopt);
}

TEST(Shortcut, Keycaps) {
    struct Case {
        const char* name;
        Shortcut shortcut;
        std::vector<std::string> keycaps;
        const char* display;
        const char* keyboardText;
    };
    // The order is control, option, shift, command and then the label, whatever the numeric order
    // of the bits. Raw value 12 is 4 + 8, hence control and shift. 255 shows the same as 15, and
    // -16 has its low four bits clear, so just the label remains. The keyboard text joins words
    // with plus signs, while the display form joins symbols with nothing between them.
    const Case cases[] = {
        {"no modifiers", {0, "A", Modifiers{}}, {"A"}, "A", "A"},
        {"control shift F5", {96, "F5", Modifiers(12)}, {"⌃", "⇧", "F5"}, "⌃⇧F5", "Ctrl+Shift+F5"},
        {"all four in fixed order",
         {37, "L", Modifiers(15)},
         {"⌃", "⌥", "⇧", "⌘", "L"},
         "⌃⌥⇧⌘L",
         "Ctrl+Alt+Shift+Super+L"},
        {"other bits show nothing",
         {37, "L", Modifiers(255)},
         {"⌃", "⌥", "⇧", "⌘", "L"},
         "⌃⌥⇧⌘L",
         "Ctrl+Alt+Shift+Super+L"},
        {"only other bits", {37, "L", Modifiers(16)}, {"L"}, "L", "L"},
        {"negative raw value", {37, "L", Modifiers(-16)}, {"L"}, "L", "L"},
        {"command option", {37, "L", Modifiers(3)}, {"⌥", "⌘", "L"}, "⌥⌘L", "Alt+Super+L"},
        {"key name", {49, "Space", Modifiers::control}, {"⌃", "Space"}, "⌃Space", "Ctrl+Space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shortcut.keycaps(), c.keycaps);
        EXPECT_EQ(c.shortcut.display(), c.display);
        EXPECT_EQ(c.shortcut.keyboardText(), c.keyboardText);
    }
}

TEST(ShortcutSet, Defaults) {
    const ShortcutSet set;
    EXPECT_EQ(set.lockMac, Shortcut::lockMac);
    EXPECT_EQ(set.lockApp, Shortcut::lockApp);
    EXPECT_EQ(set.quickBlur, std::nullopt);
    EXPECT_EQ(set.focusBlur, std::nullopt);
}

TEST(ShortcutSet, SubscriptReadsAndWritesTheActionsField) {
    ShortcutSet set;
    EXPECT_EQ(set[ShortcutSet::Action::lockMac], Shortcut::lockMac);
    EXPECT_EQ(set[ShortcutSet::Action::lockApp], Shortcut::lockApp);

    // Clearing an action that has no shortcut by default changes nothing, so the set still equals
    // a fresh one.
    set[ShortcutSet::Action::quickBlur] = std::nullopt;
    EXPECT_EQ(set, ShortcutSet());

    const Shortcut blur{11, "B", Modifiers(5)};
    set[ShortcutSet::Action::quickBlur] = blur;
    EXPECT_EQ(set.quickBlur, blur);
    EXPECT_NE(set, ShortcutSet());
    set[ShortcutSet::Action::focusBlur] = blur;
    EXPECT_EQ(set.focusBlur, blur);
    // A default can be cleared too, and clearing one action leaves the others alone.
    set[ShortcutSet::Action::lockMac] = std::nullopt;
    EXPECT_EQ(set.lockMac, std::nullopt);
    EXPECT_EQ(set.lockApp, Shortcut::lockApp);

    // Reading through a const reference makes sure the subscript can also be used on a set that
    // must not change.
    const ShortcutSet& view = set;
    EXPECT_EQ(view[ShortcutSet::Action::focusBlur], blur);

    ShortcutSet relabelled;
    // The arrow needs a value in lockMac, which a default set has. Changing only the label is
    // enough to make the sets unequal.
    relabelled.lockMac->key = "l";
    EXPECT_NE(relabelled, ShortcutSet());
}

TEST(ShortcutSet, Actions) {
    using Action = ShortcutSet::Action;
    // The order is part of the check, not just the membership.
    const std::array expected{Action::lockMac, Action::lockApp, Action::quickBlur,
                              Action::focusBlur};
    EXPECT_EQ(allCases<Action>, expected);
    EXPECT_EQ(rawValue(Action::quickBlur), "quickBlur");
    EXPECT_EQ(fromRawValue<Action>("focusBlur"), Action::focusBlur);
    // Names must match exactly, including case, and an unknown or empty name gives no action.
    EXPECT_EQ(fromRawValue<Action>("LockMac"), std::nullopt);
    EXPECT_EQ(fromRawValue<Action>(""), std::nullopt);
    EXPECT_EQ(ShortcutSet::title(Action::lockMac), "Lock Mac");
    EXPECT_EQ(ShortcutSet::title(Action::lockApp), "Lock the app in front");
    EXPECT_EQ(ShortcutSet::title(Action::quickBlur), "Blur Screen");
    EXPECT_EQ(ShortcutSet::title(Action::focusBlur), "Focus Blur");
}

TEST(Shortcut, PrintsReadably) {
    std::ostringstream out;
    // 0x103 is 1 + 2 + 0x100: the two named bits are printed by name and the remainder in
    // hexadecimal, so unnamed bits are visible here though keycaps hide them.
    out << Shortcut{37, "L", Modifiers(0x103)} << " " << ShortcutSet();
    EXPECT_EQ(out.str(),
              "Shortcut(37, \"L\", [command, option, +0x100]) "
              "ShortcutSet(lockMac: ⌘L, lockApp: ⌥⌘L, quickBlur: none, focusBlur: none)");
}

}  // namespace
}  // namespace torva
