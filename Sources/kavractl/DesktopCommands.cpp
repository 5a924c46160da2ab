// kavractl windows | hotkey listen | shortcut doctor: the live desktop of the X server, as the
// main app sees it.
//
// `windows` prints the on-screen windows exactly as the planners get them (front-most first;
// number, owner pid, layer, bounds in window-server space), the displays and the pointer; its
// JSON uses the field names of `plan`'s input, so its "windows" can be fed back in. `--numbers`
// prints the cheap number-only list.
//
// `hotkey listen SHORTCUT...` registers the stored shortcuts as hot keys and prints one line per
// press with the registration's number, until interrupted (SIGINT, SIGTERM); a refused one is
// reported with its reason and the others still work.
//
// `shortcut doctor` loads the shortcut set as the main app does, judges each shortcut by the
// rules for this system and what the desktop binds itself (DesktopShortcuts), tries to register
// it on the live X server and releases it again, and prints per action, in the keyboard's words
// (Super+L): ok, warning, refused (by the rules) or taken (by another program, named when the
// desktop's settings show it); a combination the running Kavra holds itself is ok. The desktop
// the session names comes first. Exit 1 when any is unusable.
//
// Without an X display each says so in one line on stderr and exits 1.

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/settings/Preferences.hpp>
#include <TorvaCore/shortcuts/ShortcutRules.hpp>
#include <TorvaSystem/DesktopShortcuts.hpp>
#include <TorvaSystem/HotkeyCenter.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>
#include <TorvaSystem/PointerState.hpp>
#include <TorvaSystem/StopOnSignal.hpp>
#include <TorvaSystem/WindowServer.hpp>
#include <TorvaSystem/linux/X11Keys.hpp>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "Command.hpp"

namespace kavractl {
namespace {

using torva::Shortcut;
using torva::ShortcutSet;

constexpr const char* noDisplay = "no X display: DISPLAY is unset or its server cannot be reached";

/// The services with their display reached, or nothing after a failure naming the cause (exit 1).
torva::SystemServices* connect(Context& ctx) {
    torva::SystemServices& services = ctx.services();
    if (!services.displayReachable()) {
        std::cerr << "kavractl: " << noDisplay << "\n";
        ctx.exitCode = 1;
        return nullptr;
    }
    return &services;
}

nlohmann::json rectJSON(const torva::Rect& r) {
    return nlohmann::json::array({r.origin.x, r.origin.y, r.size.width, r.size.height});
}

void listWindows(bool numbersOnly, Context& ctx) {
    torva::SystemServices* services = connect(ctx);
    if (services == nullptr) {
        return;
    }
    torva::WindowServer server{*services->windowList, *services->displays};
    if (numbersOnly) {
        const auto numbers = server.onScreenWindowNumbers();
        if (ctx.json) {
            std::cout << nlohmann::json(numbers).dump() << "\n";
            return;
        }
        for (const std::int64_t number : numbers) {
            std::cout << number << "\n";
        }
        return;
    }
    const auto windows = server.onScreenWindows();
    const auto displays = server.displayBounds();
    const auto location = torva::PointerState::location(*services->pointer, *services->displays);
    const bool buttonDown = torva::PointerState::buttonDown(*services->pointer);
    if (ctx.json) {
        nlohmann::json out;
        out["windows"] = nlohmann::json::array();
        for (const auto& w : windows) {
            out["windows"].push_back({{"number", w.number},
                                      {"ownerPID", w.ownerPID},
                                      {"layer", w.layer},
                                      {"bounds", rectJSON(w.bounds)}});
        }
        out["displays"] = nlohmann::json::array();
        for (const auto& d : displays) {
            out["displays"].push_back(rectJSON(d));
        }
        out["pointer"] = {{"location", {location.x, location.y}}, {"buttonDown", buttonDown}};
        std::cout << out.dump() << "\n";
        return;
    }
    std::cout << "Windows, front-most first (" << windows.size() << ")\n";
    std::cout << "  " << std::left << std::setw(12) << "number" << std::setw(9) << "owner"
              << std::setw(7) << "layer"
              << "bounds\n";
    for (const auto& w : windows) {
        std::cout << "  " << std::left << std::setw(12) << w.number << std::setw(9) << w.ownerPID
                  << std::setw(7) << w.layer << w.bounds << "\n";
    }
    std::cout << "Displays (" << displays.size() << ")\n";
    for (const auto& d : displays) {
        std::cout << "  " << d << "\n";
    }
    std::cout << "Pointer at " << location << ", primary button " << (buttonDown ? "down" : "up")
              << "\n";
}

/// Why the platform refused `shortcut`, as far as can be told.
std::string refusalReason(const Shortcut& shortcut, const std::vector<Shortcut>& earlier) {
    if (!torva::X11Keys::keycode(shortcut.keyCode)) {
        return "no such key on this keyboard";
    }
    for (const Shortcut& other : earlier) {
        if (other.sameCombination(shortcut)) {
            return "the same combination is registered above";
        }
    }
    return "taken by another program";
}

void listenForHotkeys(const std::vector<std::string>& texts, Context& ctx) {
    std::vector<Shortcut> shortcuts;
    for (const std::string& text : texts) {
        const auto shortcut = Shortcut::fromStored(text);
        if (!shortcut) {
            throw UsageError("not a shortcut (KEYCODE:MODIFIERS:KEY, like 37:1:L): " + text);
        }
        shortcuts.push_back(*shortcut);
    }
    torva::SystemServices* services = connect(ctx);
    if (services == nullptr) {
        return;
    }
    torva::MainLoop& loop = ctx.loop();
    torva::HotkeyCenter center{*services->hotkeys, loop};
    std::vector<Shortcut> held;
    for (const Shortcut& shortcut : shortcuts) {
        const std::string name = shortcut.keyboardText() + " (" + shortcut.stored() + ")";
        auto number = std::make_shared<std::uint32_t>(0);
        const auto registered = center.registerHotkey(shortcut, [name, number] {
            std::cout << *number << ": " << name << "\n" << std::flush;
        });
        if (!registered) {
            std::cout << "refused " << name << ": " << refusalReason(shortcut, held) << "\n";
            continue;
        }
        *number = *registered;
        std::cout << "registered " << *number << ": " << name << "\n";
        held.push_back(shortcut);
    }
    std::cout << "listening\n" << std::flush;
    // Interrupting ends the loop; the center then releases every grab.
    const torva::StopOnSignal stop{loop, [&loop] { loop.exit(0); }};
    loop.run();
}

/// The stored hot corner against the corners the desktops here use: "none", "ok", or "taken"
/// (exit 1) naming the desktop and what it does there.
void cornerDoctor(const std::string& domain, Context& ctx) {
    if (!torva::PersistentUserDefaults::isValidDomainName(domain)) {
        throw UsageError(
            "not a valid domain name (one file name, no '/', not starting with '.'): " + domain);
    }
    const torva::PersistentUserDefaults store{domain};
    const auto triggers = torva::TriggerSettings::load(store);
    std::string verdict = "none";
    std::optional<std::string> message;
    if (triggers.hotCorner) {
        verdict = "ok";
        for (const auto& use : torva::DesktopShortcuts::readCorners(
                 {torva::DesktopShortcuts::runTool, torva::DesktopShortcuts::configHome()})) {
            if (use.corner == *triggers.hotCorner) {
                verdict = "taken";
                message = use.desktop + " uses this corner itself (" + use.what + ").";
                ctx.exitCode = 1;
                break;
            }
        }
    }
    const std::string corner =
        triggers.hotCorner ? std::string{torva::rawValue(*triggers.hotCorner)} : std::string{};
    if (ctx.json) {
        const nlohmann::ordered_json json = {
            {"hotCorner",
             corner.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(corner)},
            {"action", std::string{torva::rawValue(triggers.hotCornerAction)}},
            {"verdict", verdict},
            {"message", message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json()}};
        std::cout << json.dump() << "\n";
        return;
    }
    std::cout << std::left << std::setw(11) << "hotCorner";
    if (!corner.empty()) {
        std::cout << corner << " (" << torva::rawValue(triggers.hotCornerAction) << ")  ";
    }
    std::cout << verdict;
    if (message) {
        std::cout << ": " << *message;
    }
    std::cout << "\n";
}

/// One action's line of the doctor's report.
struct Diagnosis {
    std::string verdict;  // ok, warning, refused, taken, none
    std::optional<std::string> message;
    bool usable = true;
};

void shortcutDoctor(const std::string& domain, Context& ctx) {
    if (!torva::PersistentUserDefaults::isValidDomainName(domain)) {
        throw UsageError(
            "not a valid domain name (one file name, no '/', not starting with '.'): " + domain);
    }
    const torva::PersistentUserDefaults store{domain};
    const ShortcutSet set = torva::Preferences::load(store).shortcuts;
    torva::SystemServices* services = connect(ctx);
    if (services == nullptr) {
        return;
    }
    torva::MainLoop& loop = ctx.loop();
    torva::HotkeyCenter center{*services->hotkeys, loop};
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    bool allUsable = true;
    // What the desktop binds itself, and what a running Kavra holds (its own grab is no
    // conflict).
    const auto bindings = torva::DesktopShortcuts::read(
        {torva::DesktopShortcuts::runTool, torva::DesktopShortcuts::configHome()});
    std::vector<Shortcut> kavraHolds;
    for (const auto& stored :
         services->appInstance->heldShortcuts().value_or(std::vector<std::string>{})) {
        if (const auto held = Shortcut::fromStored(stored)) {
            kavraHolds.push_back(*held);
        }
    }
    const std::string desktop = torva::DesktopShortcuts::currentDesktop();
    if (ctx.json) {
        json["desktop"] =
            desktop.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(desktop);
    } else if (!desktop.empty()) {
        std::cout << std::left << std::setw(11) << "desktop" << desktop << "\n";
    }
    for (const auto action : torva::allCases<ShortcutSet::Action>) {
        const auto& shortcut = set[action];
        Diagnosis diagnosis{"none", std::nullopt, true};
        if (shortcut) {
            const auto verdict = torva::DesktopShortcuts::check(*shortcut, action, set, bindings);
            diagnosis.verdict = std::string{torva::rawValue(verdict.kind())};
            diagnosis.message = verdict.message();
            if (verdict.kind() == torva::ShortcutCheck::Kind::refused) {
                diagnosis.usable = false;
            } else if (const auto number = center.registerHotkey(*shortcut, {})) {
                center.unregisterHotkey(*number);
            } else if (std::any_of(kavraHolds.begin(), kavraHolds.end(), [&](const Shortcut& held) {
                           return held.sameCombination(*shortcut);
                       })) {
                diagnosis.verdict = "ok";
                diagnosis.message = "Held by the running Kavra.";
            } else {
                diagnosis.verdict = "taken";
                diagnosis.message = "Another program holds this combination.";
                for (const auto& binding : bindings) {
                    if (torva::DesktopShortcuts::sameCombination(binding, *shortcut)) {
                        diagnosis.message =
                            binding.desktop + " holds this combination (" + binding.what + ").";
                        break;
                    }
                }
                if (!torva::X11Keys::keycode(shortcut->keyCode)) {
                    diagnosis.message = "This key does not exist on this keyboard.";
                }
                diagnosis.usable = false;
            }
        }
        allUsable = allUsable && diagnosis.usable;
        const std::string name{torva::rawValue(action)};
        if (ctx.json) {
            json[name] = {{"shortcut", shortcut ? nlohmann::ordered_json(shortcut->stored())
                                                : nlohmann::ordered_json()},
                          {"verdict", diagnosis.verdict},
                          {"message", diagnosis.message ? nlohmann::ordered_json(*diagnosis.message)
                                                        : nlohmann::ordered_json()}};
            continue;
        }
        std::cout << std::left << std::setw(11) << name;
        if (shortcut) {
            std::cout << shortcut->keyboardText() << " (" << shortcut->stored() << ")  ";
        }
        std::cout << diagnosis.verdict;
        if (diagnosis.message) {
            std::cout << ": " << *diagnosis.message;
        }
        std::cout << "\n";
    }
    if (ctx.json) {
        std::cout << json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << "\n";
    }
    if (!allUsable) {
        ctx.exitCode = 1;
    }
}

void registerDesktop(CLI::App& app, Context& ctx) {
    auto numbersOnly = std::make_shared<bool>(false);
    CLI::App* windows = app.add_subcommand(
        "windows", "The on-screen windows as the planners see them, the displays, the pointer");
    windows->add_flag("--numbers", *numbersOnly, "Only the window numbers, from the cheap list");
    windows->callback([numbersOnly, &ctx] { listWindows(*numbersOnly, ctx); });

    CLI::App& hotkey = subcommand(app, "hotkey", "System-wide hot keys on the live X server");
    hotkey.require_subcommand(1);
    auto texts = std::make_shared<std::vector<std::string>>();
    CLI::App* listen = hotkey.add_subcommand(
        "listen", "Register stored shortcuts and print each press until interrupted");
    listen->add_option("SHORTCUT", *texts, "Stored shortcuts, like 37:1:L")->required();
    listen->callback([texts, &ctx] { listenForHotkeys(*texts, ctx); });

    CLI::App& shortcut = subcommand(app, "shortcut", "Parse, check and record shortcuts");
    auto domain = std::make_shared<std::string>(torva::Brand::bundleIdentifier);
    CLI::App* doctor = shortcut.add_subcommand(
        "doctor", "Judge the stored shortcuts and try each on the live X server");
    doctor->add_option("--domain", *domain, "Domain name (default: the main app's)");
    doctor->callback([domain, &ctx] { shortcutDoctor(*domain, ctx); });

    CLI::App& corner = subcommand(app, "corner", "The hot corner");
    corner.require_subcommand(1);
    auto cornerDomain = std::make_shared<std::string>(torva::Brand::bundleIdentifier);
    CLI::App* cornerCheck = corner.add_subcommand(
        "doctor", "Whether the desktop already uses the stored hot corner itself");
    cornerCheck->add_option("--domain", *cornerDomain, "Domain name (default: the main app's)");
    cornerCheck->callback([cornerDomain, &ctx] { cornerDoctor(*cornerDomain, ctx); });
}

const CommandGroup group{"windows", registerDesktop};

}  // namespace
}  // namespace kavractl
