#pragma once
// The two pure steps of setting a shortcut in the settings screen: what one key press means to
// the recorder (`ShortcutRecording::decide`), and what that decision does to one action of a
// shortcut set under the shortcut rules (`ShortcutEditor::apply`).
//
// Pressed alone, Escape cancels recording and Delete or Forward Delete clear the shortcut; with
// any modifier they are recorded like other keys. Any other press is recorded under its label
// (ShortcutRules::label) or ignored when it has none. Refusing shortcuts is the editor's job: a
// refused shortcut leaves the set as it was and its message becomes the note for the user; a
// warning is taken with its message as the note.
//
// The caller owns the recorder's interface, turning a keyboard event into `decide`'s arguments,
// and what follows an accepted edit (saving the set, registering hot keys).
//
// Pure functions; any thread; neither fails.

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

/// What one key press means to the recorder.
class RecorderDecision {
  public:
    enum class Kind { record, cancel, clear, ignore };

    struct Record {
        Shortcut shortcut;
        bool operator==(const Record&) const = default;
    };
    struct Cancel {
        bool operator==(const Cancel&) const = default;
    };
    struct Clear {
        bool operator==(const Clear&) const = default;
    };
    struct Ignore {
        bool operator==(const Ignore&) const = default;
    };

    /// The press is a shortcut to assign.
    static RecorderDecision record(Shortcut shortcut) {
        return RecorderDecision{Record{std::move(shortcut)}};
    }
    /// Stop recording and change nothing.
    static RecorderDecision cancel() { return RecorderDecision{Cancel{}}; }
    /// Remove the action's shortcut.
    static RecorderDecision clear() { return RecorderDecision{Clear{}}; }
    /// The press means nothing; keep recording.
    static RecorderDecision ignore() { return RecorderDecision{Ignore{}}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    /// The shortcut of `record`; nothing for the other cases.
    const Shortcut* shortcut() const;
    const std::variant<Record, Cancel, Clear, Ignore>& value() const { return value_; }

    bool operator==(const RecorderDecision&) const = default;

  private:
    explicit RecorderDecision(std::variant<Record, Cancel, Clear, Ignore> value)
        : value_(std::move(value)) {}

    std::variant<Record, Cancel, Clear, Ignore> value_;
};

template <>
struct EnumCases<RecorderDecision::Kind> {
    static constexpr std::array values{
        std::pair{RecorderDecision::Kind::record, std::string_view{"record"}},
        std::pair{RecorderDecision::Kind::cancel, std::string_view{"cancel"}},
        std::pair{RecorderDecision::Kind::clear, std::string_view{"clear"}},
        std::pair{RecorderDecision::Kind::ignore, std::string_view{"ignore"}},
    };
};

/// Prints "record(Shortcut(...))", "cancel", "clear" or "ignore".
std::ostream& operator<<(std::ostream& out, const RecorderDecision& decision);

namespace ShortcutRecording {

/// Key code of Escape, which cancels when pressed alone.
inline constexpr std::uint32_t escapeKeyCode = 53;
/// Key codes of Delete (backspace) and Forward Delete, which clear when pressed alone.
inline constexpr std::uint32_t deleteKeyCode = 51;
inline constexpr std::uint32_t forwardDeleteKeyCode = 117;

/// The meaning of one press: `keyCode` is the macOS virtual key code, `modifiers` the modifier
/// keys held (mapped to the four members), `characters` the text the key produced, if any.
/// Modifiers are passed through to a recorded shortcut unchanged.
RecorderDecision decide(std::uint32_t keyCode, Shortcut::Modifiers modifiers,
                        std::optional<std::string_view> characters);

}  // namespace ShortcutRecording

namespace ShortcutEditor {

struct Result {
    /// The set after the edit; the input set when nothing was taken.
    ShortcutSet set;
    /// The message to show next to the recorder, if any.
    std::optional<std::string> note;
    /// True when the edit was taken and `set` holds it.
    bool saved = false;

    bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Result& result);

/// Applies `decision` to `action` of `set` on the system release `osVersion`: cancel and ignore
/// change nothing; clear removes the action's shortcut (saved even when it had none); record is
/// judged by ShortcutRules::check and taken unless refused.
Result apply(const RecorderDecision& decision, ShortcutSet::Action action, const ShortcutSet& set,
             const OperatingSystemVersion& osVersion);

}  // namespace ShortcutEditor

}  // namespace torva
