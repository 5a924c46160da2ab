/*
 * Follows a shortcut from key press to saved set. ShortcutRecording::decide turns a key code,
 * modifiers and text into a decision to cancel, clear, ignore or record, and ShortcutEditor::apply
 * carries that decision out for one action. The result holds the set, an optional note and a saved
 * flag, and the note alone does not mean refusal: a warning comes with saved true. Whether a
 * shortcut is acceptable is judged in apply, so decide may record one that is later refused.
 */
#include <TorvaCore/shortcuts/ShortcutEditor.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace torva {
namespace {

using Modifiers = Shortcut::Modifiers;
using Action = ShortcutSet::Action;

// The expected wording is spelled out here, so a change to the message shown to the user fails
// these tests.
constexpr std::string_view needsModifier =
    "Add Command, Control or Option, so the shortcut never takes a key from your typing.";
constexpr std::string_view optionOnly =
    "macOS 15.0 and 15.1 block shortcuts that use only Option. Add Command or Control.";

// Used where the system version should not matter; it lies outside the releases that refuse
// shortcuts using Option alone.
const OperatingSystemVersion sonoma{14, 6, 0};

TEST(ShortcutRecording, Decide) {
    struct Case {
        const char* name;
        std::uint32_t keyCode;
        std::int64_t modifiers;
        std::optional<std::string> characters;
        RecorderDecision expected;
    };
    // Escape cancels and the two delete keys clear when no modifier is held; any modifier bit,
    // even the unknown 16, turns them into keys to record. Key 53, 51 and 49 have fixed labels,
    // while others need text of one visible character, which is upper-cased: "k" gives "K". Blank
    // text or "ss" gives ignore. The bits are kept as they come, so 2 | 8 | 1 is recorded as 11.
    const Case cases[] = {
        {"escape alone cancels", 53, 0, "\x1b", RecorderDecision::cancel()},
        {"escape alone without text cancels", 53, 0, std::nullopt, RecorderDecision::cancel()},
        {"command escape is recorded", 53, 1, std::nullopt,
         RecorderDecision::record(Shortcut{53, "Esc", Modifiers::command})},
        {"delete alone clears", 51, 0, "\x7f", RecorderDecision::clear()},
        {"forward delete alone clears", 117, 0, std::nullopt, RecorderDecision::clear()},
        {"forward delete alone with text clears", 117, 0, "x", RecorderDecision::clear()},
        {"option delete is recorded", 51, 2, std::nullopt,
         RecorderDecision::record(Shortcut{51, "Delete", Modifiers::option})},
        {"control forward delete without text is ignored", 117, 4, std::nullopt,
         RecorderDecision::ignore()},
        {"control forward delete with text is recorded", 117, 4, "\u2326",
         RecorderDecision::record(Shortcut{117, "\u2326", Modifiers::control})},
        {"escape with a bit outside the members is recorded", 53, 16, std::nullopt,
         RecorderDecision::record(Shortcut{53, "Esc", Modifiers(16)})},
        {"plain letter is recorded", 0, 0, "a",
         RecorderDecision::record(Shortcut{0, "A", Modifiers{}})},
        {"control space", 49, 4, " ",
         RecorderDecision::record(Shortcut{49, "Space", Modifiers::control})},
        {"plain space is recorded", 49, 0, " ",
         RecorderDecision::record(Shortcut{49, "Space", Modifiers{}})},
        {"modifiers pass through", 40, 2 | 8 | 1, "k",
         RecorderDecision::record(Shortcut{40, "K", Modifiers(11)})},
        {"unnamed key without text", 40, 1, std::nullopt, RecorderDecision::ignore()},
        {"unnamed key with blank text", 40, 5, " \n", RecorderDecision::ignore()},
        {"unnamed key with two letters", 40, 1, "ss", RecorderDecision::ignore()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShortcutRecording::decide(c.keyCode, Modifiers(c.modifiers), c.characters),
                  c.expected);
    }
}

TEST(ShortcutEditor, CancelAndIgnoreChangeNothing) {
    ShortcutSet set;
    set.focusBlur = Shortcut{40, "K", Modifiers(5)};
    for (const auto& decision : {RecorderDecision::cancel(), RecorderDecision::ignore()}) {
        // Runs through each action, including those with no shortcut, since neither decision may
        // depend on the action's current state.
        for (const Action action : allCases<Action>) {
            SCOPED_TRACE(::testing::Message() << decision << " " << action);
            // The set comes back as it was, with no note and nothing to save.
            EXPECT_EQ(ShortcutEditor::apply(decision, action, set, sonoma),
                      (ShortcutEditor::Result{set, std::nullopt, false}));
        }
    }
}

TEST(ShortcutEditor, ClearRemovesTheActionsShortcut) {
    const ShortcutSet defaults;
    // Quick blur has no shortcut by default, so the set does not change, yet clearing still
    // reports saved.
    EXPECT_EQ(ShortcutEditor::apply(RecorderDecision::clear(), Action::quickBlur, defaults, sonoma),
              (ShortcutEditor::Result{defaults, std::nullopt, true}));

    ShortcutSet expected;
    expected.lockMac = std::nullopt;
    EXPECT_EQ(ShortcutEditor::apply(RecorderDecision::clear(), Action::lockMac, defaults, sonoma),
              (ShortcutEditor::Result{expected, std::nullopt, true}));
}

TEST(ShortcutEditor, RecordIsJudgedByTheRules) {
    const ShortcutSet defaults;
    // Copies the defaults and changes one action, so an expected set also proves that the other
    // actions were left alone.
    const auto with = [&defaults](Action action, const Shortcut& shortcut) {
        ShortcutSet edited = defaults;
        edited[action] = shortcut;
        return edited;
    };
    const Shortcut plainA{0, "A", Modifiers{}};
    const Shortcut commandL{37, "L", Modifiers::command};
    const Shortcut optionK{40, "K", Modifiers::option};
    const Shortcut controlB{11, "B", Modifiers::control};
    struct Case {
        const char* name;
        Shortcut shortcut;
        Action action;
        OperatingSystemVersion os;
        ShortcutEditor::Result expected;
    };
    // A refusal returns the old set with a note and saved false. Command-L conflicts when given to
    // Lock App, because Lock Mac holds it, but giving it to Lock Mac again is no conflict and
    // brings just a warning. The pair at 15.1 and 15.2 marks the upper edge of the Option rule.
    const Case cases[] = {
        {"plain letter refused",
         plainA,
         Action::quickBlur,
         sonoma,
         {defaults, std::string{needsModifier}, false}},
        {"own shortcut with a warning",
         commandL,
         Action::lockMac,
         sonoma,
         {defaults, "Browsers use this for the address bar.", true}},
        {"conflict refused",
         commandL,
         Action::lockApp,
         sonoma,
         {defaults, "Already used for Lock Mac.", false}},
        {"option only on 15.1 refused",
         optionK,
         Action::focusBlur,
         {15, 1, 0},
         {defaults, std::string{optionOnly}, false}},
        {"option only on 15.2 taken",
         optionK,
         Action::focusBlur,
         {15, 2, 0},
         {with(Action::focusBlur, optionK), std::nullopt, true}},
        {"ok replaces an existing shortcut",
         controlB,
         Action::lockApp,
         sonoma,
         {with(Action::lockApp, controlB), std::nullopt, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            ShortcutEditor::apply(RecorderDecision::record(c.shortcut), c.action, defaults, c.os),
            c.expected);
    }
}

TEST(ShortcutEditor, WarningKeepsTheRecordedLabel) {
    // The recorded shortcut replaces the old one whole, label included.
    ShortcutSet set;
    // Same key and modifiers as the default for Lock Mac, but with a lower-case label to tell the
    // new shortcut from the old.
    const Shortcut relabelled{37, "l", Modifiers::command};
    const auto result =
        ShortcutEditor::apply(RecorderDecision::record(relabelled), Action::lockMac, set, sonoma);
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.set.lockMac, relabelled);
    // The warning appears although the label is "l", so it does not hang on the label's case.
    EXPECT_EQ(result.note, "Browsers use this for the address bar.");
}

TEST(ShortcutEditor, RecordingFlowFromKeyPress) {
    const ShortcutSet defaults;
    // A bare letter is recorded at this stage; the refusal comes from apply below.
    const auto decision = ShortcutRecording::decide(0, Modifiers{}, "a");
    const auto result = ShortcutEditor::apply(decision, Action::focusBlur, defaults, sonoma);
    EXPECT_EQ(result, (ShortcutEditor::Result{defaults, std::string{needsModifier}, false}));

    std::ostringstream out;
    out << decision << " " << result;
    // Pins the printed form that failure messages rely on: modifiers as symbols, "none" for an
    // action without a shortcut, and the note in quotes.
    EXPECT_EQ(out.str(),
              "record(Shortcut(0, \"A\", [])) Result(ShortcutSet(lockMac: ⌘L, lockApp: ⌥⌘L, "
              "quickBlur: none, focusBlur: none), note: \"" +
                  std::string{needsModifier} + "\", saved: false)");
}

}  // namespace
}  // namespace torva
