/*
 * Turns a key press into a decision, and a decision into an edited copy of a shortcut set.
 * Recording settles only what the press means and which label it gets; whether the combination is
 * allowed is asked later, when the decision is applied. The input set is never modified, so the
 * caller must keep the returned one.
 */
#include <TorvaCore/shortcuts/ShortcutEditor.hpp>
#include <TorvaCore/shortcuts/ShortcutRules.hpp>

#include <iomanip>

namespace torva {

// The pointer leads into this decision's own storage, so it must not outlive the decision.
const Shortcut* RecorderDecision::shortcut() const {
    const auto* record = std::get_if<Record>(&value_);
    return record ? &record->shortcut : nullptr;
}

std::ostream& operator<<(std::ostream& out, const RecorderDecision& decision) {
    out << decision.kind();
    if (const Shortcut* shortcut = decision.shortcut()) {
        out << "(" << *shortcut << ")";
    }
    return out;
}

namespace ShortcutRecording {

RecorderDecision decide(std::uint32_t keyCode, Shortcut::Modifiers modifiers,
                        std::optional<std::string_view> characters) {
    // Tests the whole raw value, so even a bit outside the four members stops Escape from
    // cancelling.
    if (modifiers.isEmpty()) {
        if (keyCode == escapeKeyCode) {
            return RecorderDecision::cancel();
        }
        if (keyCode == deleteKeyCode || keyCode == forwardDeleteKeyCode) {
            return RecorderDecision::clear();
        }
    }
    auto label = ShortcutRules::label(keyCode, characters);
    if (!label) {
        return RecorderDecision::ignore();
    }
    return RecorderDecision::record(Shortcut{keyCode, std::move(*label), modifiers});
}

}  // namespace ShortcutRecording

namespace ShortcutEditor {

std::ostream& operator<<(std::ostream& out, const Result& result) {
    out << "Result(" << result.set << ", note: ";
    if (result.note) {
        out << std::quoted(*result.note);
    } else {
        out << "none";
    }
    return out << ", saved: " << (result.saved ? "true" : "false") << ")";
}

Result apply(const RecorderDecision& decision, ShortcutSet::Action action, const ShortcutSet& set,
             const OperatingSystemVersion& osVersion) {
    switch (decision.kind()) {
        case RecorderDecision::Kind::cancel:
        case RecorderDecision::Kind::ignore:
            return Result{set, std::nullopt, false};
        case RecorderDecision::Kind::clear: {
            ShortcutSet edited = set;
            edited[action] = std::nullopt;
            return Result{std::move(edited), std::nullopt, true};
        }
        case RecorderDecision::Kind::record:
            break;
    }
    // Only `record` leaves the switch, so the pointer can't be null here.
    const Shortcut& shortcut = *decision.shortcut();
    // Judged against the unedited set. With the default set, ⌘L for `quickBlur` is refused because
    // `lockMac` holds it; for `lockMac` itself it is saved, with the address bar warning as its
    // note.
    const ShortcutCheck verdict = ShortcutRules::check(shortcut, action, set, osVersion);
    if (verdict.kind() == ShortcutCheck::Kind::refused) {
        return Result{set, verdict.message(), false};
    }
    ShortcutSet edited = set;
    edited[action] = shortcut;
    return Result{std::move(edited), verdict.message(), true};
}

}  // namespace ShortcutEditor

}  // namespace torva
