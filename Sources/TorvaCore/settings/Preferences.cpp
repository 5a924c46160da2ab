/*
 * Moves the preferences record between a key-value store and memory. Loading goes through small
 * typed readers that supply the fallback for missing or unknown values, then clamps the
 * intensities and cleans the away message. Saving writes the fields as held, so an out-of-range
 * value assigned in memory is corrected only by the next load. Both directions share the same key
 * names.
 */
#include <TorvaCore/foundation/UnicodeText.hpp>
#include <TorvaCore/settings/Preferences.hpp>

#include <unicode/unistr.h>

#include <iomanip>

namespace torva {

namespace {

// These strings are the stored format: after a change to one, `load` finds nothing under the new
// name and uses the default.
constexpr std::string_view lockStyleKey = "lockStyle";
constexpr std::string_view tintKey = "overlayTint";
constexpr std::string_view lockIntensityKey = "lockIntensity";
constexpr std::string_view quickBlurIntensityKey = "quickBlurIntensity";
constexpr std::string_view focusBlurIntensityKey = "focusBlurIntensity";
constexpr std::string_view showsClockKey = "showsClock";
constexpr std::string_view awayMessageKey = "awayMessage";
constexpr std::string_view unlocksWithMacOSKey = "unlocksWithMacOS";
constexpr std::string_view keepsDisplaysAwakeKey = "keepsDisplaysAwake";
constexpr std::string_view peekWithOptionKey = "peekWithOption";
constexpr std::string_view showsMenuBarIconKey = "showsMenuBarIcon";
constexpr std::string_view soundsOnKey = "soundsOn";

// The action's raw value becomes part of the key, so renaming a case's raw value would orphan the
// shortcut saved under the old one.
std::string shortcutKey(ShortcutSet::Action action) {
    return "shortcut." + std::string{rawValue(action)};
}

// Falls back twice: when there is no string under the key, and when the string names no case of
// `E`, such as "blue" for the tint.
template <typename E>
E enumeration(const UserDefaults& defaults, std::string_view key, E fallback) {
    if (const auto text = defaults.stringForKey(key)) {
        return fromRawValue<E>(*text).value_or(fallback);
    }
    return fallback;
}

// Keeps a missing key apart from a stored 0. For the focus blur, a stored 0 is clamped to 8 while
// a missing key gives 28.
std::optional<std::int64_t> integer(const UserDefaults& defaults, std::string_view key) {
    if (!defaults.objectForKey(key)) {
        return std::nullopt;
    }
    return defaults.integerForKey(key);
}

// Without the presence test, settings whose default is true, such as the clock, would be off until
// first saved.
bool boolean(const UserDefaults& defaults, std::string_view key, bool fallback) {
    if (!defaults.objectForKey(key)) {
        return fallback;
    }
    return defaults.boolForKey(key);
}

std::optional<Shortcut> shortcut(const UserDefaults& defaults, ShortcutSet::Action action,
                                 const std::optional<Shortcut>& fallback) {
    const auto text = defaults.stringForKey(shortcutKey(action));
    if (!text) {
        return fallback;
    }
    // `save` writes "" for a shortcut that is none. It has to be caught before the fallback below,
    // or a cleared lockMac would return as its default on the next load.
    if (text->empty()) {
        return std::nullopt;
    }
    if (auto parsed = Shortcut::fromStored(*text)) {
        return parsed;
    }
    if (action == ShortcutSet::Action::lockMac || action == ShortcutSet::Action::lockApp) {
        return fallback;
    }
    return std::nullopt;
}

}  // namespace

// Trims, cuts, then trims once more. The cut is an index into UTF-16 units, found by counting
// graphemes; the code-point fallback stops at the end of a shorter text, but may split a character
// made of several code points.
std::string Preferences::cleanedAwayMessage(std::string_view text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece{text.data(), static_cast<std::int32_t>(text.size())});
    // Trimming before the count keeps leading white space from using up part of the 60 characters.
    const icu::UnicodeString trimmed = UnicodeText::trimmed(unicode);
    // Without the break rules, keep whole code points at least.
    const std::int32_t cut =
        UnicodeText::afterGraphemes(trimmed, awayMessageLimit)
            .value_or(trimmed.moveIndex32(0, static_cast<std::int32_t>(awayMessageLimit)));
    // Trimmed again: a cut just after white space would leave it at the end, and the message
    // would then change on every save and load.
    std::string result;
    // With 59 letters, a space and more text, the cut at 60 ends on the space, and this trim
    // leaves the 59 letters.
    UnicodeText::trimmed(icu::UnicodeString{trimmed, 0, cut}).toUTF8String(result);
    return result;
}

Preferences Preferences::load(const UserDefaults& defaults) {
    Preferences loaded;
    loaded.lockStyle = enumeration(defaults, lockStyleKey, LockStyle::frosted);
    loaded.tint = enumeration(defaults, tintKey, OverlayTint::automatic);
    const auto lock = integer(defaults, lockIntensityKey);
    const auto quick = integer(defaults, quickBlurIntensityKey);
    const auto focus = integer(defaults, focusBlurIntensityKey);
    loaded.showsClock = boolean(defaults, showsClockKey, true);
    loaded.unlocksWithMacOS = boolean(defaults, unlocksWithMacOSKey, true);
    loaded.keepsDisplaysAwake = boolean(defaults, keepsDisplaysAwakeKey, false);
    loaded.peekWithOption = boolean(defaults, peekWithOptionKey, true);
    loaded.showsMenuBarIcon = boolean(defaults, showsMenuBarIconKey, true);
    loaded.soundsOn = boolean(defaults, soundsOnKey, false);
    loaded.awayMessage = cleanedAwayMessage(defaults.stringForKey(awayMessageKey).value_or(""));
    // A default-constructed set supplies the fallback for each action.
    const ShortcutSet standard;
    for (const auto action : allCases<ShortcutSet::Action>) {
        loaded.shortcuts[action] = shortcut(defaults, action, standard[action]);
    }
    // A stored 10 becomes 28 for the lock and quick blur but stays 10 for the focus blur; a stored
    // 100 becomes 64 for all three.
    loaded.lockIntensity = lock ? BlurIntensity::clamped(*lock, false) : 28;
    loaded.quickBlurIntensity = quick ? BlurIntensity::clamped(*quick, false) : 28;
    loaded.focusBlurIntensity = focus ? BlurIntensity::clamped(*focus, true) : 28;
    return loaded;
}

// Writes fields that equal their defaults too, so after one save a changed default in the code no
// longer affects that store.
void Preferences::save(UserDefaults& defaults) const {
    defaults.setObject(lockStyleKey, std::string{rawValue(lockStyle)});
    defaults.setObject(tintKey, std::string{rawValue(tint)});
    defaults.setInteger(lockIntensityKey, lockIntensity);
    defaults.setInteger(quickBlurIntensityKey, quickBlurIntensity);
    defaults.setInteger(focusBlurIntensityKey, focusBlurIntensity);
    defaults.setBool(showsClockKey, showsClock);
    defaults.setObject(awayMessageKey, awayMessage);
    defaults.setBool(unlocksWithMacOSKey, unlocksWithMacOS);
    defaults.setBool(keepsDisplaysAwakeKey, keepsDisplaysAwake);
    defaults.setBool(peekWithOptionKey, peekWithOption);
    defaults.setBool(showsMenuBarIconKey, showsMenuBarIcon);
    defaults.setBool(soundsOnKey, soundsOn);
    for (const auto action : allCases<ShortcutSet::Action>) {
        const auto& member = shortcuts[action];
        // None is written as "" and not left out, because a missing key reads as the default
        // shortcut.
        defaults.setObject(shortcutKey(action), member ? member->stored() : std::string{});
    }
}

std::ostream& operator<<(std::ostream& out, const Preferences& p) {
    // Spells the flags out itself, so the caller's stream keeps its own `boolalpha` setting.
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    return out << "Preferences(lockStyle: " << p.lockStyle << ", lockIntensity: " << p.lockIntensity
               << ", quickBlurIntensity: " << p.quickBlurIntensity
               << ", focusBlurIntensity: " << p.focusBlurIntensity << ", tint: " << p.tint
               << ", showsClock: " << flag(p.showsClock)
               << ", awayMessage: " << std::quoted(p.awayMessage)
               << ", unlocksWithMacOS: " << flag(p.unlocksWithMacOS)
               << ", keepsDisplaysAwake: " << flag(p.keepsDisplaysAwake)
               << ", peekWithOption: " << flag(p.peekWithOption)
               << ", showsMenuBarIcon: " << flag(p.showsMenuBarIcon)
               << ", soundsOn: " << flag(p.soundsOn) << ", shortcuts: " << p.shortcuts << ")";
}

}  // namespace torva
