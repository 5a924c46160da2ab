/*
 * Pins the verdicts that ShortcutRules::check gives for a shortcut and the key names that
 * ShortcutRules::label makes. The check asks its questions in a fixed order: a missing modifier,
 * the Option-only block, a conflict inside the ShortcutSet, then a warning about a widely known
 * shortcut. The first one that applies gives the answer, so several tests build input that would
 * trip more than one. Verdicts are compared whole, with their text, which means that rewording a
 * message breaks these tests. The last test covers ShortcutCheck, the value that carries the
 * verdict.
 */
#include <TorvaCore/shortcuts/ShortcutRules.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace torva {
namespace {

using Modifiers = Shortcut::Modifiers;
using Action = ShortcutSet::Action;

// The expected text is written out here instead of being read from the library, so a change of
// wording has to be made in both places. A string_view does not convert to std::string by itself,
// hence the explicit std::string{...} where it is used.
constexpr std::string_view needsModifier =
    "Add Command, Control or Option, so the shortcut never takes a key from your typing.";
constexpr std::string_view optionOnly =
    "macOS 15.0 and 15.1 block shortcuts that use only Option. Add Command or Control.";

// A version the Option-only block does not cover, so tests that use it get past that rule to the
// conflicts and warnings.
const OperatingSystemVersion sonoma{14, 6, 0};

// Takes the raw number so that a case can set bits that no named modifier has. The bits are
// command 1, option 2, control 4 and shift 8.
Shortcut keyK(std::int64_t modifiers) {
    return Shortcut{40, "K", Modifiers(modifiers)};
}

TEST(ShortcutRules, RefusesShortcutsWithoutCommandControlOrOption) {
    // Even where every later test would object too, this one speaks first.
    ShortcutSet set;
    // These two fields hold the very combinations of the "shift only" and "bare space" cases.
    // Since the check is made for lockMac, both would count as conflicts if the modifier rule did
    // not answer first.
    set.quickBlur = Shortcut{40, "K", Modifiers::shift};
    set.focusBlur = Shortcut{49, "Space", Modifiers{}};
    struct Case {
        const char* name;
        Shortcut shortcut;
    };
    // In the last case 16 | 8 is shift plus an unnamed bit. The raw value is not zero, yet it has
    // none of the bits 1, 2 and 4, so the rule has to look for those bits and not merely for an
    // empty set.
    const Case cases[] = {
        {"shift only", Shortcut{40, "K", Modifiers::shift}},
        {"no modifier", Shortcut{40, "K", Modifiers{}}},
        {"bare space", Shortcut{49, "Space", Modifiers{}}},
        {"only bits outside the members", Shortcut{40, "K", Modifiers(16 | 8)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShortcutRules::check(c.shortcut, Action::lockMac, set, {15, 0, 0}),
                  ShortcutCheck::refused(std::string{needsModifier}));
    }
}

// The block covers the whole of 15.0 and 15.1, patch releases included, and ends with 15.2. Shift
// or an unnamed bit beside Option does not lift it; Command or Control does.
TEST(ShortcutRules, OptionOnlyOnMacOS15EarlyReleases) {
    const ShortcutSet set;
    struct Case {
        const char* name;
        std::int64_t modifiers;
        OperatingSystemVersion os;
        bool refused;
    };
    // The versions sit on both sides of each edge: 14.6 and 15.2 pass, while 15.1.1 is refused, so
    // the patch number must not end the block early. Version 0.0.0 counts as outside the range.
    const Case cases[] = {
        {"option on 15.0.0", 2, {15, 0, 0}, true},
        {"option on 15.1", 2, {15, 1, 0}, true},
        {"option on 15.1.1", 2, {15, 1, 1}, true},
        {"option shift on 15.1", 2 | 8, {15, 1, 0}, true},
        {"option and another bit on 15.0", 2 | 64, {15, 0, 0}, true},
        {"option on 14.6", 2, {14, 6, 0}, false},
        {"option on 15.2", 2, {15, 2, 0}, false},
        {"option on 16.0", 2, {16, 0, 0}, false},
        {"option on 0.0.0", 2, {0, 0, 0}, false},
        {"control option on 15.0", 4 | 2, {15, 0, 0}, false},
        {"command option on 15.1", 1 | 2, {15, 1, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The default set only uses key code 37, so key code 40 cannot conflict. That leaves ok as
        // the answer wherever the Option rule stays silent.
        const auto verdict = ShortcutRules::check(keyK(c.modifiers), Action::focusBlur, set, c.os);
        EXPECT_EQ(verdict, c.refused ? ShortcutCheck::refused(std::string{optionOnly})
                                     : ShortcutCheck::ok());
    }
}

TEST(ShortcutRules, ConflictsWithAnotherActionOfTheSet) {
    // The defaults fill lockMac with ⌘L and lockApp with ⌥⌘L and leave both blur actions empty.
    const ShortcutSet defaults;
    EXPECT_EQ(ShortcutRules::check(Shortcut::lockMac, Action::lockApp, defaults, sonoma),
              ShortcutCheck::refused("Already used for Lock Mac."));
    EXPECT_EQ(ShortcutRules::check(Shortcut::lockApp, Action::quickBlur, defaults, sonoma),
              ShortcutCheck::refused("Already used for Lock the app in front."));
    // The action's own shortcut is not a conflict; ⌘L then meets the browser warning.
    EXPECT_EQ(ShortcutRules::check(Shortcut::lockMac, Action::lockMac, defaults, sonoma),
              ShortcutCheck::warning("Browsers use this for the address bar."));
    // Holds the same key as ⌘L but gets no browser warning, because Option makes it a different
    // modifier set.
    EXPECT_EQ(ShortcutRules::check(Shortcut::lockApp, Action::lockApp, defaults, sonoma),
              ShortcutCheck::ok());

    // A conflict wins over a known-shortcut warning, and the label plays no part.
    ShortcutSet copying;
    // ⌘C on its own would bring the warning about copying. The probe below has the label "Ç" but
    // the same key code 8, so it must be reported as a conflict.
    copying.lockApp = Shortcut{8, "C", Modifiers::command};
    EXPECT_EQ(ShortcutRules::check(Shortcut{8, "Ç", Modifiers::command}, Action::focusBlur, copying,
                                   sonoma),
              ShortcutCheck::refused("Already used for Lock the app in front."));
    // A modifier more or less is another combination.
    EXPECT_EQ(ShortcutRules::check(Shortcut{37, "L", Modifiers(1 | 8)}, Action::lockApp, defaults,
                                   sonoma),
              ShortcutCheck::ok());

    // With several matches the first other action in order is named; empty actions are passed.
    ShortcutSet crowded;
    // The action asked about is skipped along with the empty ones. Asked for lockMac, the search
    // meets quickBlur first and names Blur Screen; asked for quickBlur, it passes over that field
    // and ends at focusBlur.
    crowded.lockMac = std::nullopt;
    const Shortcut shared{11, "B", Modifiers(5)};
    crowded.quickBlur = shared;
    crowded.focusBlur = shared;
    crowded.lockApp = std::nullopt;
    EXPECT_EQ(ShortcutRules::check(shared, Action::lockMac, crowded, sonoma),
              ShortcutCheck::refused("Already used for Blur Screen."));
    EXPECT_EQ(ShortcutRules::check(shared, Action::quickBlur, crowded, sonoma),
              ShortcutCheck::refused("Already used for Focus Blur."));
}

// One shortcut, ⌥K, is both blocked by the system and taken by lockApp. On 15.1 the block is
// reported; on 15.2 that rule falls away and the conflict behind it shows.
TEST(ShortcutRules, RefusalsComeBeforeConflicts) {
    ShortcutSet set;
    set.lockApp = Shortcut{40, "K", Modifiers::option};
    EXPECT_EQ(ShortcutRules::check(keyK(2), Action::focusBlur, set, {15, 1, 0}),
              ShortcutCheck::refused(std::string{optionOnly}));
    EXPECT_EQ(ShortcutRules::check(keyK(2), Action::focusBlur, set, {15, 2, 0}),
              ShortcutCheck::refused("Already used for Lock the app in front."));
}

// Known shortcuts are looked up by key code and the complete raw modifier value, so one bit more
// or less means no warning.
TEST(ShortcutRules, WarnsAboutKnownShortcutsOnTheExactModifierSet) {
    const ShortcutSet set;
    struct Case {
        const char* name;
        std::uint32_t keyCode;
        std::int64_t modifiers;
        // Empty means that the check must answer ok.
        std::optional<std::string> warning;
    };
    // The raw values are sums of the modifier bits: 5 is control and command, 9 is shift and
    // command, 11 adds option to that. ⇧⌘3 warns with 9 but not with 1 or 11, and ⌘C stops warning
    // once bit 256 makes its value 257.
    const Case cases[] = {
        {"⌘Space", 49, 1, "macOS uses this for Spotlight."},
        {"⌃Space", 49, 4, "macOS uses this to switch input sources."},
        {"⌥⌘Space", 49, 1 | 2, std::nullopt},
        {"⌃⌘Q", 12, 5, "macOS uses this to lock the screen."},
        {"⌃⌘F", 3, 5, "macOS uses this for full screen."},
        {"⌘Tab", 48, 1, "macOS uses this to switch apps."},
        {"⌘`", 50, 1, "macOS uses this to switch windows."},
        {"⇧⌘3", 20, 9, "macOS uses this for screenshots."},
        {"⇧⌘4", 21, 9, "macOS uses this for screenshots."},
        {"⇧⌘5", 23, 9, "macOS uses this for screenshots."},
        {"⌘3", 20, 1, std::nullopt},
        {"⌥⇧⌘3", 20, 11, std::nullopt},
        {"⌘B", 11, 1, "Many apps use this for bold."},
        {"⌘Q", 12, 1, "Every app uses this to quit."},
        {"⌘W", 13, 1, "Every app uses this to close a window."},
        {"⌘H", 4, 1, "Every app uses this to hide."},
        {"⌘M", 46, 1, "Every app uses this to minimize."},
        {"⌘C", 8, 1, "Every app uses this to copy."},
        {"⌘V", 9, 1, "Every app uses this to paste."},
        {"⌘X", 7, 1, "Every app uses this to cut."},
        {"⌘Z", 6, 1, "Every app uses this to undo."},
        {"⌘A", 0, 1, "Every app uses this to select all."},
        {"⌘S", 1, 1, "Every app uses this to save."},
        {"⌘P", 35, 1, "Every app uses this to print."},
        {"⌘N", 45, 1, "Every app uses this for a new window."},
        {"⌘T", 17, 1, "Many apps use this for a new tab."},
        {"⌘O", 31, 1, "Every app uses this to open a file."},
        {"⌘F", 3, 1, "Every app uses this to find."},
        {"⌘,", 43, 1, "Every app uses this for its settings."},
        {"⌘C with an unknown bit", 8, 1 | 256, std::nullopt},
        {"⌃C", 8, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The label "?" fits none of the keys, which shows that the lookup goes by key code alone.
        const Shortcut shortcut{c.keyCode, "?", Modifiers(c.modifiers)};
        EXPECT_EQ(ShortcutRules::check(shortcut, Action::quickBlur, set, sonoma),
                  c.warning ? ShortcutCheck::warning(*c.warning) : ShortcutCheck::ok());
    }
}

// For these codes the fixed name wins over the typed text, since keys such as Return and Space
// type only white space or nothing readable.
TEST(ShortcutRules, NamesEveryNamedKeyWhateverItTypes) {
    const std::pair<std::uint32_t, const char*> names[] = {
        {49, "Space"}, {36, "Return"}, {48, "Tab"},  {51, "Delete"}, {53, "Esc"}, {123, "←"},
        {124, "→"},    {125, "↓"},     {126, "↑"},   {122, "F1"},    {120, "F2"}, {99, "F3"},
        {118, "F4"},   {96, "F5"},     {97, "F6"},   {98, "F7"},     {100, "F8"}, {101, "F9"},
        {109, "F10"},  {103, "F11"},   {111, "F12"},
    };
    // The blank is the telling input: as plain text it would be trimmed to nothing and give no
    // label, so a name here can only come from the key code.
    for (const auto& [keyCode, name] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ShortcutRules::label(keyCode, std::nullopt), name);
        EXPECT_EQ(ShortcutRules::label(keyCode, "x"), name);
        EXPECT_EQ(ShortcutRules::label(keyCode, " "), name);
    }
    // Keys next to the named ones are not named.
    for (const std::uint32_t keyCode : {50u, 52u, 54u, 117u, 119u, 121u, 127u}) {
        SCOPED_TRACE(keyCode);
        EXPECT_EQ(ShortcutRules::label(keyCode, std::nullopt), std::nullopt);
    }
}

// White space is stripped from both ends and the rest is upper-cased; a label results only if
// exactly one character as a reader sees it is left. " a\n" becomes "A", whereas "ß" becomes "SS"
// and gives none.
TEST(ShortcutRules, LabelsTypedText) {
    struct Case {
        const char* name;
        std::optional<std::string> characters;
        std::optional<std::string> label;
    };
    // Characters are counted as grapheme clusters, not as bytes or code points: a flag is two code
    // points and an emoji with a joiner is three, yet each is one label. Bytes that are not valid
    // UTF-8 give no label, be it a lead byte with nothing after it or an encoded surrogate.
    const Case cases[] = {
        {"letter", "a", "A"},
        {"no text", std::nullopt, std::nullopt},
        {"empty text", "", std::nullopt},
        {"blank, letter, newline", " a\n", "A"},
        {"only white space", " \t\r\n", std::nullopt},
        {"unicode spaces and separators", "\u00a0\u2028\u3000é\u2029\u0085\u202f", "É"},
        {"sharp s upper-cases to two letters", "ß", std::nullopt},
        {"e acute", "é", "É"},
        {"decomposed e acute is one character", "e\u0301", "E\u0301"},
        {"digit", "3", "3"},
        {"punctuation", ",", ","},
        {"greek final sigma", "ς", "Σ"},
        {"emoji with joiners", "👩‍💻", "👩‍💻"},
        {"flag", "🇩🇪", "🇩🇪"},
        {"two letters", "ab", std::nullopt},
        {"inner space", "a b", std::nullopt},
        {"ligature upper-cases to two letters", "ﬁ", std::nullopt},
        {"malformed UTF-8", "\xc3", std::nullopt},
        {"encoded surrogate", "\xed\xa0\x80", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Key code 0 has no fixed name, so the text alone decides.
        EXPECT_EQ(ShortcutRules::label(0, c.characters), c.label);
    }
}

TEST(ShortcutCheck, MessagesAndPrinting) {
    EXPECT_EQ(ShortcutCheck::ok().message(), std::nullopt);
    EXPECT_EQ(ShortcutCheck::warning("w").kind(), ShortcutCheck::Kind::warning);
    EXPECT_EQ(ShortcutCheck::refused("r").message(), "r");
    // Kind and message both take part in equality; without the kind, a warning could pass for a
    // refusal in the tests above.
    EXPECT_NE(ShortcutCheck::warning("m"), ShortcutCheck::refused("m"));
    EXPECT_NE(ShortcutCheck::warning("m"), ShortcutCheck::warning("n"));
    std::ostringstream out;
    out << ShortcutCheck::ok() << " " << ShortcutCheck::refused("No \"way\".");
    // An ok prints bare, having no message. Quotes inside a message come out with a backslash, so
    // the end of the text stays clear in a failure report.
    EXPECT_EQ(out.str(), "ok refused(\"No \\\"way\\\".\")");
}

}  // namespace
}  // namespace torva
