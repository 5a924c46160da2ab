// kavractl app-lock shortcut: what the lock-app shortcut would do, for a front app, a badge and
// the set of locked apps given on the command line.

#include <TorvaCore/lock/AppLock.hpp>

#include <charconv>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "Command.hpp"

namespace kavractl {
namespace {

// std::from_chars stops at the first character that cannot belong to the number, so the end check
// is what rejects trailing text: "12x" parses 12, stops at the x and throws. Empty text and
// numbers beyond 64 bits fail through the error code instead.
std::int64_t parsePID(const std::string& option, std::string_view text) {
    std::int64_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc{} || end != text.data() + text.size()) {
        throw UsageError(option + ": not a process id: " + std::string{text});
    }
    return pid;
}

/// "PID" or "PID:BUNDLE" (the identifier is everything after the first colon).
torva::FrontApp parseFront(const std::string& text) {
    const auto colon = text.find(':');
    torva::FrontApp front;
    // Without a colon, substr(0, npos) takes the whole text, so "812" and "812:a:b" both give pid
    // 812; the second also gives the bundle identifier "a:b".
    front.pid = parsePID("--front", std::string_view{text}.substr(0, colon));
    if (colon != std::string::npos) {
        front.bundleID = text.substr(colon + 1);
    }
    return front;
}

void registerAppLock(CLI::App& app, Context& ctx) {
    CLI::App& appLock = subcommand(app, "app-lock", "Locking single apps");
    appLock.require_subcommand(1);
    struct Options {
        std::string front;
        std::optional<std::int64_t> badge;
        std::vector<std::int64_t> locked;
    };
    // The callback runs during parsing, after this function has returned, so the option targets
    // live in a shared object that the callback keeps alive.
    auto options = std::make_shared<Options>();
    CLI::App* shortcut =
        appLock.add_subcommand("shortcut", "Print what the lock-app shortcut would do");
    shortcut->add_option("--front", options->front, "The front app: PID or PID:BUNDLE");
    shortcut->add_option("--badge", options->badge, "A process id that takes precedence");
    shortcut->add_option("--locked", options->locked, "The locked apps: PID,PID,...")
        ->delimiter(',');
    shortcut->callback([options, &ctx] {
        std::optional<torva::FrontApp> front;
        // An absent --front and an empty one both mean that there is no front app.
        if (!options->front.empty()) {
            front = parseFront(options->front);
        }
        const std::set<std::int64_t> locked{options->locked.begin(), options->locked.end()};
        const auto action = torva::AppLockRules::shortcut(front, options->badge, locked);
        if (ctx.json) {
            nlohmann::ordered_json out;
            // Both keys are written in every case; "pid" is null when the action carries none.
            out["action"] = std::string{torva::rawValue(action.kind())};
            out["pid"] = action.pid() ? nlohmann::json(*action.pid()) : nlohmann::json(nullptr);
            std::cout << out.dump() << "\n";
            return;
        }
        std::cout << action << "\n";
    });
}

const CommandGroup group{"app-lock", registerAppLock};

}  // namespace
}  // namespace kavractl
