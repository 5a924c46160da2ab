// kavractl prefs [--domain DOMAIN]: the settings of a user-defaults domain as the main app loads
// them: preferences, trigger settings, private apps and whether onboarding is done. Reads only.
// `--json` prints {"preferences": {...}, "triggers": {...}, "privateApps": {...},
// "onboardingDone": bool}: fields under their own names, enumerations as their raw values,
// shortcuts in their stored text form, none as null.

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/settings/OnboardingRecord.hpp>
#include <TorvaCore/settings/Preferences.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>
#include <TorvaCore/settings/TriggerSettings.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>

#include <nlohmann/json.hpp>

#include <iomanip>
#include <iostream>
#include <memory>

#include "Command.hpp"

namespace kavractl {
namespace {

// Checks the domain name, loads four values from one store, then prints them either as a single
// JSON line or as aligned text. The callback set up in registerPrefs drives this: the toJSON
// overloads each build one part of the JSON object, while printText writes the same values as
// rows. An absent value has a form in both outputs: null in JSON, "off" or "none" in text. The
// parser and the callback share the domain string, which is read once parsing has filled it.
template <typename T>
nlohmann::json optional(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Gives an owning string, so that the result can be joined to "shortcut." in printText and used as
// an object key in toJSON.
std::string raw(auto value) {
    return std::string{torva::rawValue(value)};
}

nlohmann::json toJSON(const torva::Preferences& p) {
    nlohmann::json shortcuts = nlohmann::json::object();
    for (const auto action : torva::allCases<torva::ShortcutSet::Action>) {
        const auto& member = p.shortcuts[action];
        // An action without a shortcut still gets its key, with null. Both branches are spelled as
        // json because a string and nullptr have no common type for the conditional.
        shortcuts[raw(action)] =
            member ? nlohmann::json(member->stored()) : nlohmann::json(nullptr);
    }
    // The library turns this list into an object because each element is a pair that starts with a
    // string; one element of another shape would make the whole an array. Keys are printed sorted,
    // not in this order, so awayMessage comes first.
    return {
        {"lockStyle", raw(p.lockStyle)},
        {"lockIntensity", p.lockIntensity},
        {"quickBlurIntensity", p.quickBlurIntensity},
        {"focusBlurIntensity", p.focusBlurIntensity},
        {"tint", raw(p.tint)},
        {"showsClock", p.showsClock},
        {"awayMessage", p.awayMessage},
        {"unlocksWithMacOS", p.unlocksWithMacOS},
        {"keepsDisplaysAwake", p.keepsDisplaysAwake},
        {"peekWithOption", p.peekWithOption},
        {"showsMenuBarIcon", p.showsMenuBarIcon},
        {"soundsOn", p.soundsOn},
        {"shortcuts", shortcuts},
    };
}

// A delay becomes null when it is absent, not when it is zero, so a stored 0 stays a number.
nlohmann::json toJSON(const torva::TriggerSettings& t) {
    return {
        {"hotCorner", t.hotCorner ? nlohmann::json(raw(*t.hotCorner)) : nlohmann::json(nullptr)},
        {"hotCornerAction", raw(t.hotCornerAction)},
        {"idleBlurAfter", optional(t.idleBlurAfter)},
        {"idleLockAfter", optional(t.idleLockAfter)},
        {"handOffAfter", optional(t.handOffAfter)},
    };
}

nlohmann::json toJSON(const torva::PrivateAppList& list) {
    return {{"bundleIDs", list.bundleIDs()}, {"enabled", list.enabled}};
}

// Tests for presence, not for zero: no value gives "off", 0 gives "0 s" and 300 gives "300 s". The
// stream's default format keeps six significant digits.
std::string seconds(const std::optional<double>& value) {
    if (!value) {
        return "off";
    }
    std::ostringstream out;
    out << *value << " s";
    return out.str();
}

// Names its fields by hand, as the toJSON overloads do, so a new setting has to be added in both
// places to show in both outputs.
void printText(const torva::Preferences& p, const torva::TriggerSettings& t,
               const torva::PrivateAppList& apps, bool onboardingDone) {
    const auto yes = [](bool value) { return value ? "yes" : "no"; };
    // Pads the name to 22 columns and returns the stream for the value: "focusBlurIntensity" has
    // 18 characters and gets 4 spaces. A longer name is not cut. The reference return type is
    // needed, as a stream cannot be copied.
    const auto row = [](std::string_view name) -> std::ostream& {
        return std::cout << "  " << std::left << std::setw(22) << name;
    };
    std::cout << "Preferences\n";
    row("lockStyle") << p.lockStyle << "\n";
    row("lockIntensity") << p.lockIntensity << "\n";
    row("quickBlurIntensity") << p.quickBlurIntensity << "\n";
    row("focusBlurIntensity") << p.focusBlurIntensity << "\n";
    row("tint") << p.tint << "\n";
    row("showsClock") << yes(p.showsClock) << "\n";
    // The quotes make an empty message visible as "" and show spaces at its ends.
    row("awayMessage") << std::quoted(p.awayMessage) << "\n";
    // Keys named in macOS words keep their stored names; the line says what they mean here.
    row("unlocksWithMacOS") << yes(p.unlocksWithMacOS)
                            << "  (ends when the session's own lock is unlocked)\n";
    row("keepsDisplaysAwake") << yes(p.keepsDisplaysAwake) << "\n";
    row("peekWithOption") << yes(p.peekWithOption) << "  (holding Alt shows private apps)\n";
    row("showsMenuBarIcon") << yes(p.showsMenuBarIcon) << "  (status icon)\n";
    row("soundsOn") << yes(p.soundsOn) << "\n";
    for (const auto action : torva::allCases<torva::ShortcutSet::Action>) {
        const auto& member = p.shortcuts[action];
        // Writes the label alone; whichever branch follows adds the value and ends the line.
        row("shortcut." + raw(action));
        if (member) {
            std::cout << member->keyboardText() << " (" << member->stored() << ")\n";
        } else {
            std::cout << "none\n";
        }
    }
    std::cout << "Triggers\n";
    if (t.hotCorner) {
        row("hotCorner") << *t.hotCorner << "\n";
    } else {
        row("hotCorner") << "none\n";
    }
    row("hotCornerAction") << t.hotCornerAction << "\n";
    row("idleBlurAfter") << seconds(t.idleBlurAfter) << "\n";
    row("idleLockAfter") << seconds(t.idleLockAfter) << "\n";
    row("handOffAfter") << seconds(t.handOffAfter) << "\n";
    // The identifiers are listed even when the feature is disabled.
    std::cout << "Private apps (" << (apps.enabled ? "enabled" : "disabled") << ")\n";
    for (const auto& id : apps.bundleIDs()) {
        std::cout << "  " << id << "\n";
    }
    std::cout << "Onboarding done: " << yes(onboardingDone) << "\n";
}

void registerPrefs(CLI::App& app, Context& ctx) {
    // The option is bound to this string by reference and is parsed after this function has
    // returned, so the callback's shared pointer keeps it alive.
    auto domain = std::make_shared<std::string>(torva::Brand::bundleIdentifier);
    CLI::App* prefs = app.add_subcommand("prefs", "Print the settings a domain holds, as loaded");
    prefs->add_option("--domain", *domain, "Domain name (default: the main app's)");
    prefs->callback([domain, &ctx] {
        // Comes before the store is made, so a refused name loads nothing.
        if (!torva::PersistentUserDefaults::isValidDomainName(*domain)) {
            throw UsageError(
                "not a valid domain name (one file name, no '/', not starting with "
                "'.'): " +
                *domain);
        }
        // The four loads finish before either form of output begins, so one that throws leaves no
        // partial result on standard output.
        const torva::PersistentUserDefaults store{*domain};
        const auto preferences = torva::Preferences::load(store);
        const auto triggers = torva::TriggerSettings::load(store);
        const auto apps = torva::PrivateAppList::load(store);
        const bool done = torva::OnboardingRecord::isDone(store);
        if (ctx.json) {
            const nlohmann::json out{{"preferences", toJSON(preferences)},
                                     {"triggers", toJSON(triggers)},
                                     {"privateApps", toJSON(apps)},
                                     {"onboardingDone", done}};
            std::cout << out.dump() << "\n";
            return;
        }
        printText(preferences, triggers, apps, done);
    });
}

const CommandGroup group{"prefs", registerPrefs};

}  // namespace
}  // namespace kavractl
