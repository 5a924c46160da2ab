#pragma once
// Whether a shortcut may be given to one action of a shortcut set, and the label under which a
// pressed key is shown and stored.
//
// `ShortcutRules::check` refuses shortcuts that could take a key from ordinary typing (no Command,
// Control or Option), shortcuts that macOS 15.0 and 15.1 block (Option without Command or
// Control), and shortcuts that another action of the set already uses (same key code and exactly
// the same modifiers); it accepts with a warning the shortcuts that macOS itself or common app
// commands use (a fixed table matched on key code and the whole modifier set); anything else is
// ok. The tests run in that order and the first that applies decides. Only `keyCode` and
// `modifiers` take part; the key label is ignored.
//
// `ShortcutRules::label` names the keys whose typed text can't serve as a label (Space, Return,
// Tab, Delete, Esc, the arrows, F1 to F12) and otherwise shows the typed text trimmed of Unicode
// white space and line separators and upper-cased, when that is exactly one user-perceived
// character (an extended grapheme cluster).
//
// Pure functions over constant tables; any thread; neither fails.

#include <TorvaCore/foundation/OperatingSystemVersion.hpp>
#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaCore/shortcuts/Shortcut.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace torva {

/// The verdict on a shortcut: ok, accepted with a warning, or refused; the last two carry the
/// message for the user.
class ShortcutCheck {
  public:
    enum class Kind { ok, warning, refused };

    struct Ok {
        bool operator==(const Ok&) const = default;
    };
    struct Warning {
        std::string message;
        bool operator==(const Warning&) const = default;
    };
    struct Refused {
        std::string message;
        bool operator==(const Refused&) const = default;
    };

    static ShortcutCheck ok() { return ShortcutCheck{Ok{}}; }
    static ShortcutCheck warning(std::string message) {
        return ShortcutCheck{Warning{std::move(message)}};
    }
    static ShortcutCheck refused(std::string message) {
        return ShortcutCheck{Refused{std::move(message)}};
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    /// The message of a warning or a refusal; nothing for ok.
    std::optional<std::string> message() const;
    const std::variant<Ok, Warning, Refused>& value() const { return value_; }

    bool operator==(const ShortcutCheck&) const = default;

  private:
    explicit ShortcutCheck(std::variant<Ok, Warning, Refused> value) : value_(std::move(value)) {}

    std::variant<Ok, Warning, Refused> value_;
};

template <>
struct EnumCases<ShortcutCheck::Kind> {
    static constexpr std::array values{
        std::pair{ShortcutCheck::Kind::ok, std::string_view{"ok"}},
        std::pair{ShortcutCheck::Kind::warning, std::string_view{"warning"}},
        std::pair{ShortcutCheck::Kind::refused, std::string_view{"refused"}},
    };
};

/// Prints "ok", "warning(\"...\")" or "refused(\"...\")".
std::ostream& operator<<(std::ostream& out, const ShortcutCheck& check);

namespace ShortcutRules {

/// The verdict for giving `shortcut` to `action` in `set` on the system release `osVersion`.
/// The set is not changed; the action's own current shortcut never conflicts with it.
ShortcutCheck check(const Shortcut& shortcut, ShortcutSet::Action action, const ShortcutSet& set,
                    const OperatingSystemVersion& osVersion);

/// The label for a pressed key: the key's fixed name if it has one, whatever `characters` holds;
/// otherwise the typed text, trimmed and upper-cased, when it is one user-perceived character;
/// otherwise nothing. `characters` is the text the key press produced, nothing when it produced
/// none. Text that is not valid UTF-8 gives nothing.
std::optional<std::string> label(std::uint32_t keyCode, std::optional<std::string_view> characters);

}  // namespace ShortcutRules

}  // namespace torva
