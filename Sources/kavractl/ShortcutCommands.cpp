// kavractl shortcut parse|check|record: the shortcut model, its rules and the recorder and editor,
// for scripts and black-box tests.
//
// A shortcut is given in its stored text form ("37:1:L"). A shortcut set (--set) is a JSON
// object whose keys are action names and whose values are stored forms, or null or "" for no
// shortcut: {"lockMac":"37:1:L","quickBlur":null}. Actions left out keep their defaults (⌘L,
// ⌥⌘L, none, none); the same form is printed for the set in `record`'s result, so it can be fed
// back in.

#include <TorvaCore/shortcuts/ShortcutEditor.hpp>
#include <TorvaCore/shortcuts/ShortcutRules.hpp>
#include <TorvaSystem/SystemVersion.hpp>

#include <iostream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "Command.hpp"

namespace kavractl {
namespace {

using torva::Shortcut;
using torva::ShortcutSet;
using Action = ShortcutSet::Action;

std::string dump(const nlohmann::ordered_json& value) {
    // A label that is not valid UTF-8 is printed with replacement characters rather than failing.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Shared by parse and record, so both describe a shortcut alike. "37:1:L" gives keyCode 37,
// modifiers 1 and key "L"; ordered_json prints the fields in the order they are added here.
nlohmann::ordered_json shortcutJSON(const Shortcut& shortcut) {
    nlohmann::ordered_json object;
    object["keyCode"] = shortcut.keyCode;
    object["key"] = shortcut.key;
    object["modifiers"] = shortcut.modifiers.rawValue();
    object["display"] = shortcut.display();
    object["stored"] = shortcut.stored();
    return object;
}

// An action without a shortcut is written as null and not left out. setOption gives a missing
// action its default, so leaving it out would bring the default back when the output is used as
// --set.
nlohmann::ordered_json setJSON(const ShortcutSet& set) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const Action action : torva::allCases<Action>) {
        const auto& shortcut = set[action];
        object[std::string{torva::rawValue(action)}] =
            shortcut ? nlohmann::ordered_json(shortcut->stored()) : nlohmann::ordered_json();
    }
    return object;
}

// Treats unreadable text as a usage error. The parse command does not use this, because there "not
// a shortcut" is one of the answers.
Shortcut shortcutArgument(const std::string& text) {
    const auto shortcut = Shortcut::fromStored(text);
    if (!shortcut) {
        throw UsageError("not a shortcut (KEYCODE:MODIFIERS:KEY, like 37:1:L): " + text);
    }
    return *shortcut;
}

ShortcutSet setOption(const std::string& text) {
    // Starts from the defaults, and the entries of the JSON object then replace them one by one;
    // an empty --set leaves them untouched.
    ShortcutSet set;
    if (text.empty()) {
        return set;
    }
    // With exceptions turned off, malformed JSON yields a discarded value, which is not an object.
    // Bad syntax and valid JSON of another kind, such as an array, therefore meet the same error.
    // If a key is repeated, its last value counts.
    const auto object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object()) {
        throw UsageError("--set: not a JSON object of action names and shortcuts");
    }
    for (const auto& [name, value] : object.items()) {
        const auto action = torva::fromRawValue<Action>(name);
        if (!action) {
            throw UsageError("--set: unknown action " + name +
                             " (lockMac, lockApp, quickBlur, focusBlur)");
        }
        if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) {
            // Clearing differs from omitting: {"lockMac":null} leaves lockMac without a shortcut,
            // while {} keeps its default.
            set[*action] = std::nullopt;
        } else if (const auto shortcut = value.is_string()
                                             ? Shortcut::fromStored(value.get<std::string>())
                                             : std::nullopt) {
            set[*action] = *shortcut;
        } else {
            // Reached by strings that fromStored rejects and by values that are neither string nor
            // null, such as numbers.
            throw UsageError("--set: " + name + " is not a shortcut (like \"37:1:L\") or null");
        }
    }
    return set;
}

/// "MAJOR.MINOR" or "MAJOR.MINOR.PATCH", each one or more ASCII digits.
torva::OperatingSystemVersion osOption(const std::string& text) {
    // Always throws; the return type is there so that callers can write "return fail()".
    const auto fail = [&text]() -> torva::OperatingSystemVersion {
        throw UsageError("--os: not a version MAJOR.MINOR[.PATCH]: " + text);
    };
    // A part that is not given stays 0, so "14.2" becomes 14, 2, 0.
    std::int64_t parts[3] = {0, 0, 0};
    // count is the number of dots so far and also the index of the part being read; digits counts
    // the digits of that part alone.
    std::size_t count = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == '.') {
            // No digits before a dot catches ".1" and "14..2". The third dot is refused as count
            // reaches 3, before it could index past the end of parts.
            if (digits == 0 || ++count == 3) {
                return fail();
            }
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            // Tests for overflow before multiplying, since signed overflow is undefined. After
            // 922337203685477580, a 7 still fits and gives the largest 64-bit value, while an 8 is
            // refused.
            if (parts[count] > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
                return fail();
            }
            parts[count] = parts[count] * 10 + (c - '0');
            ++digits;
        } else {
            return fail();
        }
    }
    // The loop checks a part only when a dot follows it, so the last one is checked here: this
    // refuses "" and "14.", and a lone "14" for want of a minor number.
    if (digits == 0 || count == 0) {
        return fail();
    }
    return torva::OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

// One instance is shared by the three subcommands, of which a run takes exactly one. The fields
// hold the text as given; it is converted when a callback asks for it.
struct Options {
    std::string text;
    std::string action;
    std::string set;
    std::string os;
    std::uint32_t keyCode = 0;
    std::int64_t modifiers = 0;
    // Optional so that an option left out can be told from text that was given.
    std::optional<std::string> characters;

    // Dereferences without a test, relying on the required and checked --for option. Call it only
    // from commands set up with addJudgingOptions; in parse, action stays empty.
    Action forAction() const { return *torva::fromRawValue<Action>(action); }
    torva::OperatingSystemVersion osVersion() const {
        // The version text is read only here, so a malformed --os is reported from the callback.
        return os.empty() ? torva::SystemVersion::running() : osOption(os);
    }
};

// The options are bound to the fields by reference, so the Options object must outlive parsing;
// the callbacks' shared pointers see to that. A new action has to be added to the list of names
// here and to the message in setOption.
void addJudgingOptions(CLI::App* command, Options& options) {
    command
        ->add_option("--for", options.action, "The action: lockMac, lockApp, quickBlur, focusBlur")
        ->required()
        ->check(CLI::IsMember({"lockMac", "lockApp", "quickBlur", "focusBlur"}));
    command->add_option("--set", options.set,
                        "The shortcut set as JSON, e.g. {\"quickBlur\":\"11:5:B\"} (default: "
                        "lockMac 37:1:L, lockApp 37:3:L)");
    command->add_option("--os", options.os,
                        "System release MAJOR.MINOR[.PATCH] (default: the running macOS, 0.0.0 "
                        "elsewhere)");
}

void registerShortcut(CLI::App& app, Context& ctx) {
    CLI::App& shortcut =
        subcommand(app, "shortcut", "Parse, check and record shortcuts (stored form 37:1:L)");
    shortcut.require_subcommand(1);
    auto options = std::make_shared<Options>();

    CLI::App* parse = shortcut.add_subcommand("parse", "Print a stored shortcut as JSON");
    parse->add_option("TEXT", options->text, "The stored form, KEYCODE:MODIFIERS:KEY")->required();
    parse->callback([options, &ctx] {
        const auto parsed = Shortcut::fromStored(options->text);
        if (!parsed) {
            // Reported through exit code 1 and stderr, with nothing on stdout, so a script can
            // test whether a text is a shortcut.
            std::cerr << "not a shortcut\n";
            ctx.exitCode = 1;
            return;
        }
        std::cout << dump(shortcutJSON(*parsed)) << "\n";
    });

    CLI::App* check = shortcut.add_subcommand(
        "check", "Whether a shortcut may be given to an action: ok, warning or refused");
    check->add_option("TEXT", options->text, "The stored form, KEYCODE:MODIFIERS:KEY")->required();
    addJudgingOptions(check, *options);
    check->callback([options, &ctx] {
        const Shortcut candidate = shortcutArgument(options->text);
        // The candidate is passed beside the set and not placed in it, so the rules can compare it
        // with what the other actions hold.
        const auto verdict = torva::ShortcutRules::check(
            candidate, options->forAction(), setOption(options->set), options->osVersion());
        const auto message = verdict.message();
        // The verdict does not touch ctx.exitCode, even when it is "refused"; a script has to read
        // the printed kind.
        if (ctx.json) {
            nlohmann::ordered_json object;
            object["verdict"] = std::string{torva::rawValue(verdict.kind())};
            object["message"] = message ? nlohmann::ordered_json(*message) : nullptr;
            std::cout << dump(object) << "\n";
            return;
        }
        // The message follows the kind after a colon when there is one; otherwise the kind stands
        // alone on the line.
        std::cout << torva::rawValue(verdict.kind());
        if (message) {
            std::cout << ": " << *message;
        }
        std::cout << "\n";
    });

    CLI::App* record = shortcut.add_subcommand(
        "record", "What a key press means to the recorder and what it does to the set, as JSON");
    record->add_option("--key-code", options->keyCode, "The macOS virtual key code")->required();
    record->add_option("--modifiers", options->modifiers,
                       "Modifiers raw value: command 1, option 2, control 4, shift 8 (default 0)");
    record->add_option("--characters", options->characters,
                       "The text the key produced (default: none)");
    addJudgingOptions(record, *options);
    record->callback([options] {
        // Both are read first, so a bad --set or --os is reported before the key press is judged
        // or anything is printed.
        const auto set = setOption(options->set);
        const auto os = options->osVersion();
        // Recording takes two steps: decide() looks at the key press alone, and apply() then works
        // out what that decision means for the chosen action, the set and the system version.
        const auto decision = torva::ShortcutRecording::decide(
            options->keyCode, Shortcut::Modifiers(options->modifiers), options->characters);
        const auto result = torva::ShortcutEditor::apply(decision, options->forAction(), set, os);

        nlohmann::ordered_json decisionJSON;
        decisionJSON["kind"] = std::string{torva::rawValue(decision.kind())};
        // A null pointer means the decision carries no shortcut, and the "shortcut" key is then
        // left out instead of being null.
        if (const Shortcut* recorded = decision.shortcut()) {
            decisionJSON["shortcut"] = shortcutJSON(*recorded);
        }
        nlohmann::ordered_json resultJSON;
        // This is the set after the decision was applied, in the form --set accepts, so a script
        // can chain several key presses by passing it to the next call.
        resultJSON["set"] = setJSON(result.set);
        resultJSON["note"] = result.note ? nlohmann::ordered_json(*result.note) : nullptr;
        resultJSON["saved"] = result.saved;
        nlohmann::ordered_json object;
        object["decision"] = decisionJSON;
        object["result"] = resultJSON;
        // Printed as JSON whether or not --json was given; the callback does not look at the
        // context.
        std::cout << dump(object) << "\n";
    });
}

// The unnamed namespace keeps this name local, so other command files can call theirs group as
// well.
const CommandGroup group{"shortcut", registerShortcut};

}  // namespace
}  // namespace kavractl
