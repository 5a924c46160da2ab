#pragma once
// The shortcut vocabulary shared by the settings, the rules, the recorder and the hot keys.
//
// `Shortcut` is one key combination: a macOS virtual key code (layout-independent), the label
// shown for the key, and the modifier keys held with it. Whether two shortcuts are the same key
// combination is decided by `keyCode` and `modifiers` alone (`sameCombination`); `key` is only for
// showing, although `==` compares all three fields.
//
// Stored text form (`stored()`, read back by `Shortcut::fromStored`), written into the settings:
//   <keyCode in decimal>:<modifiers raw value in decimal>:<key unchanged>
// e.g. "37:1:L" for ⌘L. Only the first two colons separate, so a key may itself hold colons.
// The reader accepts per number an optional "+" or "-" and one or more ASCII digits, nothing
// else, within the field's range; the key must be non-empty. Modifier bits outside the four
// members are kept as they are.
//
// `ShortcutSet` holds the four configurable shortcuts, one per `ShortcutSet::Action`; none means
// the action has no shortcut.
//
// Plain values and pure functions: any thread. Nothing here throws except on memory exhaustion;
// `fromStored` gives nothing for text that is not a stored shortcut.

#include <TorvaCore/foundation/RawValue.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torva {

struct Shortcut {
    /// A bit set over a signed 64-bit raw value: command 1, option 2, control 4, shift 8. Any raw
    /// value is accepted and kept; bits outside the four members mean nothing here.
    class Modifiers {
      public:
        static const Modifiers command;
        static const Modifiers option;
        static const Modifiers control;
        static const Modifiers shift;

        /// The empty set (raw value 0).
        constexpr Modifiers() = default;
        constexpr explicit Modifiers(std::int64_t rawValue) : rawValue_(rawValue) {}
        /// The union of the members listed: `Modifiers{Modifiers::command, Modifiers::option}`.
        constexpr Modifiers(std::initializer_list<Modifiers> members) {
            for (const Modifiers member : members) {
                rawValue_ |= member.rawValue_;
            }
        }

        constexpr std::int64_t rawValue() const { return rawValue_; }

        /// True when the raw value is 0.
        constexpr bool isEmpty() const { return rawValue_ == 0; }
        /// True when every bit of `other` is set here (the empty set is contained in any set).
        constexpr bool contains(Modifiers other) const {
            return (rawValue_ & other.rawValue_) == other.rawValue_;
        }
        constexpr bool isSubset(Modifiers of) const { return of.contains(*this); }
        constexpr bool isSuperset(Modifiers of) const { return contains(of); }
        constexpr bool isDisjoint(Modifiers with) const {
            return (rawValue_ & with.rawValue_) == 0;
        }

        constexpr Modifiers unionWith(Modifiers other) const {
            return Modifiers(rawValue_ | other.rawValue_);
        }
        constexpr Modifiers intersection(Modifiers other) const {
            return Modifiers(rawValue_ & other.rawValue_);
        }
        constexpr Modifiers subtracting(Modifiers other) const {
            return Modifiers(rawValue_ & ~other.rawValue_);
        }
        constexpr Modifiers symmetricDifference(Modifiers other) const {
            return Modifiers(rawValue_ ^ other.rawValue_);
        }

        /// Adds the bits of `member`; true when any of them was not set before.
        constexpr bool insert(Modifiers member) {
            const bool added = !contains(member);
            rawValue_ |= member.rawValue_;
            return added;
        }
        /// Removes the bits of `member`; true when any of them was set before.
        constexpr bool remove(Modifiers member) {
            const bool removed = !isDisjoint(member);
            rawValue_ &= ~member.rawValue_;
            return removed;
        }

        constexpr Modifiers operator|(Modifiers other) const { return unionWith(other); }
        constexpr Modifiers operator&(Modifiers other) const { return intersection(other); }
        constexpr Modifiers operator-(Modifiers other) const { return subtracting(other); }
        constexpr Modifiers operator^(Modifiers other) const { return symmetricDifference(other); }

        constexpr bool operator==(const Modifiers&) const = default;

      private:
        std::int64_t rawValue_ = 0;
    };

    static const Shortcut lockMac;  ///< ⌘L: key code 37, "L", [command]
    static const Shortcut lockApp;  ///< ⌥⌘L: key code 37, "L", [command, option]

    std::uint32_t keyCode = 0;
    std::string key;
    Modifiers modifiers;

    bool operator==(const Shortcut&) const = default;

    /// Same key code and same modifier raw value; the labels play no part.
    bool sameCombination(const Shortcut& other) const {
        return keyCode == other.keyCode && modifiers == other.modifiers;
    }

    /// The stored text form, "keyCode:modifiers:key".
    std::string stored() const;
    /// The shortcut a stored text form describes, or nothing when the text is not one.
    static std::optional<Shortcut> fromStored(std::string_view text);

    /// The symbols in display order: ⌃ ⌥ ⇧ ⌘ for the members held, then the key.
    std::vector<std::string> keycaps() const;
    /// The keycaps joined without separator, e.g. "⌥⌘L".
    std::string display() const;
    /// The combination in the words a PC keyboard and Linux desktops use: the modifiers held as
    /// Ctrl, Alt, Shift and Super (command's key), in that order, then the key, joined by "+":
    /// "Alt+Super+L".
    std::string keyboardText() const;
};

inline constexpr Shortcut::Modifiers Shortcut::Modifiers::command(1);
inline constexpr Shortcut::Modifiers Shortcut::Modifiers::option(2);
inline constexpr Shortcut::Modifiers Shortcut::Modifiers::control(4);
inline constexpr Shortcut::Modifiers Shortcut::Modifiers::shift(8);

// Inline so that every translation unit that uses them sees them initialised first.
inline const Shortcut Shortcut::lockMac{37, "L", Shortcut::Modifiers::command};
inline const Shortcut Shortcut::lockApp{
    37, "L", Shortcut::Modifiers{Shortcut::Modifiers::command, Shortcut::Modifiers::option}};

/// Prints the member names, e.g. "[command, option]", and any other bits as "+0x100".
std::ostream& operator<<(std::ostream& out, Shortcut::Modifiers modifiers);
/// Prints "Shortcut(37, \"L\", [command])".
std::ostream& operator<<(std::ostream& out, const Shortcut& shortcut);

struct ShortcutSet {
    enum class Action {
        lockMac,
        lockApp,
        quickBlur,
        focusBlur,
    };

    std::optional<Shortcut> lockMac = Shortcut::lockMac;
    std::optional<Shortcut> lockApp = Shortcut::lockApp;
    std::optional<Shortcut> quickBlur;
    std::optional<Shortcut> focusBlur;

    bool operator==(const ShortcutSet&) const = default;

    /// The field of `action`; assigning none clears it.
    std::optional<Shortcut>& operator[](Action action);
    const std::optional<Shortcut>& operator[](Action action) const;

    /// The user-visible name of the action: "Lock Mac", "Lock the app in front", "Blur Screen",
    /// "Focus Blur".
    static std::string_view title(Action action);
};

template <>
struct EnumCases<ShortcutSet::Action> {
    static constexpr std::array values{
        std::pair{ShortcutSet::Action::lockMac, std::string_view{"lockMac"}},
        std::pair{ShortcutSet::Action::lockApp, std::string_view{"lockApp"}},
        std::pair{ShortcutSet::Action::quickBlur, std::string_view{"quickBlur"}},
        std::pair{ShortcutSet::Action::focusBlur, std::string_view{"focusBlur"}},
    };
};

/// Prints "ShortcutSet(lockMac: ⌘L, lockApp: ⌥⌘L, quickBlur: none, focusBlur: none)".
std::ostream& operator<<(std::ostream& out, const ShortcutSet& set);

}  // namespace torva

template <>
struct std::hash<torva::Shortcut::Modifiers> {
    std::size_t operator()(torva::Shortcut::Modifiers modifiers) const noexcept {
        return std::hash<std::int64_t>{}(modifiers.rawValue());
    }
};

/// Combines keyCode, key and modifiers, in that order.
template <>
struct std::hash<torva::Shortcut> {
    std::size_t operator()(const torva::Shortcut& shortcut) const noexcept;
};
