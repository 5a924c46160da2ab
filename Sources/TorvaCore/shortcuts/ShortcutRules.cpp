/*
 * Judges whether a shortcut may be assigned to an action, and finds the label to show for a key.
 * The check runs from refusals to warnings and returns at the first match, so a combination that
 * is both taken and well known is refused, not just warned about. Labels come from a fixed table
 * first and from the typed text only when the table has no entry. Typed text must be valid UTF-8
 * and come down to a single visible character, or there is no label.
 */
#include <TorvaCore/foundation/UnicodeText.hpp>
#include <TorvaCore/shortcuts/ShortcutRules.hpp>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <iomanip>

namespace torva {

namespace {

using Modifiers = Shortcut::Modifiers;
using Action = ShortcutSet::Action;

constexpr std::string_view needsModifierMessage =
    "Add Command, Control or Option, so the shortcut never takes a key from your typing.";
constexpr std::string_view optionOnlyBlockedMessage =
    "macOS 15.0 and 15.1 block shortcuts that use only Option. Add Command or Control.";

/// Keys whose typed text can't serve as a label, by macOS virtual key code.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 21> named{{
    {49, "Space"}, {36, "Return"}, {48, "Tab"}, {51, "Delete"}, {53, "Esc"},   //
    {123, "←"},    {124, "→"},     {125, "↓"},  {126, "↑"},                    //
    {122, "F1"},   {120, "F2"},    {99, "F3"},  {118, "F4"},    {96, "F5"},    //
    {97, "F6"},    {98, "F7"},     {100, "F8"}, {101, "F9"},    {109, "F10"},  //
    {103, "F11"},  {111, "F12"},
}};

// One row of the warning table. `modifiers` is a raw value compared for equality, not a set of
// bits that must be included.
struct KnownShortcut {
    std::uint32_t keyCode;
    std::int64_t modifiers;
    std::string_view message;
};

// Plain copies of the raw values in `Shortcut::Modifiers`, so that rows can combine them with `|`:
// control and command give 5, shift and command give 9. They must stay equal to the members'
// values, or the rows stop matching.
constexpr std::int64_t command = 1;
constexpr std::int64_t control = 4;
constexpr std::int64_t shift = 8;

/// Shortcuts that macOS or common app commands use, matched on key code and the whole modifier
/// set. The key named in each comment is the ANSI layout's; matching is by key code.
constexpr std::array<KnownShortcut, 27> known{{
    {49, command, "macOS uses this for Spotlight."},                 // Space
    {49, control, "macOS uses this to switch input sources."},       // Space
    {12, control | command, "macOS uses this to lock the screen."},  // Q
    {3, control | command, "macOS uses this for full screen."},      // F
    {48, command, "macOS uses this to switch apps."},                // Tab
    {50, command, "macOS uses this to switch windows."},             // `
    {20, shift | command, "macOS uses this for screenshots."},       // 3
    {21, shift | command, "macOS uses this for screenshots."},       // 4
    {23, shift | command, "macOS uses this for screenshots."},       // 5
    {37, command, "Browsers use this for the address bar."},         // L
    {11, command, "Many apps use this for bold."},                   // B
    {12, command, "Every app uses this to quit."},                   // Q
    {13, command, "Every app uses this to close a window."},         // W
    {4, command, "Every app uses this to hide."},                    // H
    {46, command, "Every app uses this to minimize."},               // M
    {8, command, "Every app uses this to copy."},                    // C
    {9, command, "Every app uses this to paste."},                   // V
    {7, command, "Every app uses this to cut."},                     // X
    {6, command, "Every app uses this to undo."},                    // Z
    {0, command, "Every app uses this to select all."},              // A
    {1, command, "Every app uses this to save."},                    // S
    {35, command, "Every app uses this to print."},                  // P
    {45, command, "Every app uses this for a new window."},          // N
    {17, command, "Many apps use this for a new tab."},              // T
    {31, command, "Every app uses this to open a file."},            // O
    {3, command, "Every app uses this to find."},                    // F
    {43, command, "Every app uses this for its settings."},          // ,
}};

/// The code points of valid UTF-8 text as UTF-16, or nothing for malformed text.
std::optional<icu::UnicodeString> decodeUTF8(std::string_view text) {
    // U8_NEXT works on unsigned bytes; as plain `char`, bytes from 0x80 up could be negative.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // ICU indexes with 32-bit signed integers. Converting back shows whether the length survived:
    // a size of 2147483648 turns negative and no longer compares equal, so the text is refused.
    if (static_cast<std::size_t>(length) != text.size()) {
        return std::nullopt;
    }
    icu::UnicodeString decoded;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // Moves `i` past the sequence it reads, which is why the loop header has no increment, and
        // sets `c` negative for a malformed one.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return std::nullopt;
        }
        decoded.append(c);
    }
    return decoded;
}

/// True when `text` is exactly one extended grapheme cluster.
bool isOneCharacter(const icu::UnicodeString& text) {
    // The end of the first cluster must be the end of the text. Counting clusters instead of
    // UTF-16 units lets a letter with a combining accent pass as one character.
    return !text.isEmpty() && UnicodeText::afterGraphemes(text, 1) == text.length();
}

}  // namespace

// Warnings and refusals both carry text, so a caller needs `kind()` to tell them apart; an
// accepted shortcut without remarks gives none.
std::optional<std::string> ShortcutCheck::message() const {
    if (const auto* warning = std::get_if<Warning>(&value_)) {
        return warning->message;
    }
    if (const auto* refused = std::get_if<Refused>(&value_)) {
        return refused->message;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const ShortcutCheck& check) {
    out << check.kind();
    if (const auto message = check.message()) {
        out << "(" << std::quoted(*message) << ")";
    }
    return out;
}

namespace ShortcutRules {

ShortcutCheck check(const Shortcut& shortcut, Action action, const ShortcutSet& set,
                    const OperatingSystemVersion& osVersion) {
    const Modifiers modifiers = shortcut.modifiers;
    const bool hasCommand = modifiers.contains(Modifiers::command);
    const bool hasControl = modifiers.contains(Modifiers::control);
    const bool hasOption = modifiers.contains(Modifiers::option);

    // Shift alone doesn't count as a modifier here, so raw value 8 is refused just like 0.
    if (!hasCommand && !hasControl && !hasOption) {
        return ShortcutCheck::refused(std::string{needsModifierMessage});
    }
    // Shift isn't looked at, so Option with Shift (raw value 10) is refused as well on 15.0 and
    // 15.1. From 15.2 on it passes this step.
    if (hasOption && !hasCommand && !hasControl && osVersion.major == 15 &&
        (osVersion.minor == 0 || osVersion.minor == 1)) {
        return ShortcutCheck::refused(std::string{optionOnlyBlockedMessage});
    }
    for (const Action other : allCases<Action>) {
        // The action's own current shortcut is no conflict; without this skip, recording the same
        // combination again would be refused.
        if (other == action) {
            continue;
        }
        const auto& taken = set[other];
        if (taken && taken->sameCombination(shortcut)) {
            return ShortcutCheck::refused("Already used for " +
                                          std::string{ShortcutSet::title(other)} + ".");
        }
    }
    // The whole modifier value must match: key code 37 with raw value 1 gives the address bar
    // warning, while 37 with 3 matches no row and is accepted without a message.
    for (const KnownShortcut& row : known) {
        if (row.keyCode == shortcut.keyCode && row.modifiers == modifiers.rawValue()) {
            return ShortcutCheck::warning(std::string{row.message});
        }
    }
    return ShortcutCheck::ok();
}

std::optional<std::string> label(std::uint32_t keyCode,
                                 std::optional<std::string_view> characters) {
    // Goes before the typed text because these keys type nothing usable: Space would be trimmed
    // away to nothing.
    for (const auto& [code, name] : named) {
        if (code == keyCode) {
            return std::string{name};
        }
    }
    if (!characters) {
        return std::nullopt;
    }
    const auto decoded = decodeUTF8(*characters);
    if (!decoded) {
        return std::nullopt;
    }
    icu::UnicodeString text = UnicodeText::trimmed(*decoded);
    // The root locale keeps labels the same for all users; Turkish rules would turn "i" into "İ".
    text.toUpper(icu::Locale::getRoot());
    // Tested after trimming and uppercasing because both can change the length: " l " becomes "L"
    // and passes, while "ß" becomes "SS" and gets no label.
    if (!isOneCharacter(text)) {
        return std::nullopt;
    }
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace ShortcutRules

}  // namespace torva
