/*
 * Turns shortcuts into text for storage, display, keyboard hints and logs, reads the stored form
 * back, and maps actions to the fields of a shortcut set. Reading splits the text at two colons
 * and passes both numbers through one strict decimal parser, so a malformed field yields nothing
 * instead of a partly filled shortcut. The symbol list feeds both the joined display text and the
 * printed set. Apart from the mutable subscript, which hands out a reference into the set, nothing
 * here changes a shortcut or a set.
 */
#include <TorvaCore/shortcuts/Shortcut.hpp>

#include <iomanip>
#include <limits>

namespace torva {

namespace {

using Modifiers = Shortcut::Modifiers;

/// One of the stored form's decimal numbers: an optional "+" or "-", then one or more ASCII
/// digits and nothing else, within [min, max].
template <typename Int>
std::optional<Int> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches an empty field, as in ":1:L", and a lone sign. A second sign, as in "+-5", fails the
    // digit test below.
    if (text.empty()) {
        return std::nullopt;
    }
    // The magnitude, in 64 bits; anything wider is out of range for both fields.
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently to a small,
        // plausible number. With 1844674407370955161 read so far, a next digit 5 still fits 64
        // bits and a 6 is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    if (!negative) {
        if (magnitude > max) {
            return std::nullopt;
        }
        return static_cast<Int>(magnitude);
    }
    // "-0" is accepted as zero for the unsigned key code too; any other negative key code is
    // refused below.
    if (magnitude == 0) {
        return Int{0};
    }
    if constexpr (std::numeric_limits<Int>::is_signed) {
        // The most negative value has a magnitude one greater than the maximum.
        if (magnitude > max + 1) {
            return std::nullopt;
        }
        // Negating the full magnitude could overflow: 9223372036854775808 has no positive signed
        // form. Taking one off first gives 9223372036854775807, which is negated and then lowered
        // by one to reach the minimum.
        return static_cast<Int>(-static_cast<Int>(magnitude - 1) - 1);
    } else {
        return std::nullopt;
    }
}

// The array order is the order on screen, so rearranging entries changes what users see.
constexpr std::array<std::pair<Modifiers, std::string_view>, 4> keycapOrder{{
    {Modifiers::control, "⌃"},
    {Modifiers::option, "⌥"},
    {Modifiers::shift, "⇧"},
    {Modifiers::command, "⌘"},
}};

constexpr std::array<std::pair<Modifiers, std::string_view>, 4> memberNames{{
    {Modifiers::command, "command"},
    {Modifiers::option, "option"},
    {Modifiers::control, "control"},
    {Modifiers::shift, "shift"},
}};

}  // namespace

// A shortcut with an empty key is still written, as "37:1:", but `fromStored` refuses that text.
std::string Shortcut::stored() const {
    return std::to_string(keyCode) + ":" + std::to_string(modifiers.rawValue()) + ":" + key;
}

std::optional<Shortcut> Shortcut::fromStored(std::string_view text) {
    const auto first = text.find(':');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    // For "37:1:L" the colons are at 2 and 4, so the fields are "37", "1" and everything from
    // position 5.
    const auto second = text.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto keyCode = parseDecimal<std::uint32_t>(text.substr(0, first));
    if (!keyCode) {
        return std::nullopt;
    }
    const auto raw = parseDecimal<std::int64_t>(text.substr(first + 1, second - first - 1));
    if (!raw) {
        return std::nullopt;
    }
    // When the second colon ends the text, this starts exactly at the end, which `substr` allows
    // and answers with an empty view.
    const auto key = text.substr(second + 1);
    if (key.empty()) {
        return std::nullopt;
    }
    return Shortcut{*keyCode, std::string{key}, Modifiers(*raw)};
}

std::vector<std::string> Shortcut::keycaps() const {
    std::vector<std::string> caps;
    for (const auto& [member, symbol] : keycapOrder) {
        // Bits outside the four members add no symbol, so shortcuts that compare unequal can look
        // the same.
        if (modifiers.contains(member)) {
            caps.emplace_back(symbol);
        }
    }
    caps.push_back(key);
    return caps;
}

std::string Shortcut::display() const {
    std::string text;
    for (const auto& cap : keycaps()) {
        text += cap;
    }
    return text;
}

std::string Shortcut::keyboardText() const {
    static constexpr std::pair<Modifiers, std::string_view> words[] = {
        {Modifiers::control, "Ctrl"},
        {Modifiers::option, "Alt"},
        {Modifiers::shift, "Shift"},
        {Modifiers::command, "Super"},
    };
    std::string text;
    for (const auto& [member, word] : words) {
        if (modifiers.contains(member)) {
            // Each word brings its own "+", so a key without modifiers gets none in front.
            text.append(word).append("+");
        }
    }
    return text + key;
}

std::ostream& operator<<(std::ostream& out, Shortcut::Modifiers modifiers) {
    out << "[";
    const char* separator = "";
    // Holds the bits not yet named. A raw value of -1 prints all four names, then
    // "+0xfffffffffffffff0". Hexadecimal output sticks to a stream, hence the switch back to
    // decimal afterwards.
    Modifiers rest = modifiers;
    for (const auto& [member, name] : memberNames) {
        if (modifiers.contains(member)) {
            out << separator << name;
            separator = ", ";
            rest.remove(member);
        }
    }
    if (!rest.isEmpty()) {
        // Two's complement, so that a negative raw value prints its bits.
        out << separator << "+0x" << std::hex << static_cast<std::uint64_t>(rest.rawValue())
            << std::dec;
    }
    return out << "]";
}

// Quoting escapes quotation marks and backslashes in the key, so its end stays recognizable.
std::ostream& operator<<(std::ostream& out, const Shortcut& shortcut) {
    return out << "Shortcut(" << shortcut.keyCode << ", " << std::quoted(shortcut.key) << ", "
               << shortcut.modifiers << ")";
}

namespace {

/// The field of `action` in `set`, for both the mutable and the const subscript.
template <typename Set>
auto& fieldOf(Set& set, ShortcutSet::Action action) {
    // A const set makes the returned reference const as well, which lets one switch serve both
    // subscripts. The reference points into the set and must not outlive it.
    switch (action) {
        case ShortcutSet::Action::lockMac:
            return set.lockMac;
        case ShortcutSet::Action::lockApp:
            return set.lockApp;
        case ShortcutSet::Action::quickBlur:
            return set.quickBlur;
        case ShortcutSet::Action::focusBlur:
            return set.focusBlur;
    }
    return set.focusBlur;  // not reached: every case returns
}

}  // namespace

std::optional<Shortcut>& ShortcutSet::operator[](Action action) {
    return fieldOf(*this, action);
}

const std::optional<Shortcut>& ShortcutSet::operator[](Action action) const {
    return fieldOf(*this, action);
}

std::string_view ShortcutSet::title(Action action) {
    switch (action) {
        case Action::lockMac:
            return "Lock Mac";
        case Action::lockApp:
            return "Lock the app in front";
        case Action::quickBlur:
            return "Blur Screen";
        case Action::focusBlur:
            return "Focus Blur";
    }
    // Reached only for a value outside the four enumerators, which gets an empty title.
    return {};
}

std::ostream& operator<<(std::ostream& out, const ShortcutSet& set) {
    out << "ShortcutSet(";
    const char* separator = "";
    for (const auto action : allCases<ShortcutSet::Action>) {
        out << separator << action << ": ";
        if (const auto& shortcut = set[action]) {
            out << shortcut->display();
        } else {
            out << "none";
        }
        separator = ", ";
    }
    return out << ")";
}

}  // namespace torva

// The key is hashed because `==` compares it. Shortcuts that merely satisfy `sameCombination` may
// therefore hash differently, so a hashed container doesn't treat them as one.
std::size_t std::hash<torva::Shortcut>::operator()(const torva::Shortcut& shortcut) const noexcept {
    std::size_t seed = std::hash<std::uint32_t>{}(shortcut.keyCode);
    const auto combine = [&seed](std::size_t value) {
        // Mixing in shifted copies of the running seed makes the result depend on the order of the
        // fields.
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(std::hash<std::string>{}(shortcut.key));
    combine(std::hash<torva::Shortcut::Modifiers>{}(shortcut.modifiers));
    return seed;
}
