// kavractl status and boot-session: what the guard sees on this machine.

#include <TorvaCore/guard/GuardPolicy.hpp>
#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/BootSession.hpp>

#include <iostream>
#include <nlohmann/json.hpp>

#include "Command.hpp"

namespace kavractl {
namespace {

// Sets the stored lock marker against the current boot and shows the decision GuardPolicy draws
// from the two. The marker and boot identifier are each read once per run, so every line of the
// report rests on the same readings. A missing marker is an ordinary result here and leaves the
// exit code alone. The boot-session command beside it prints the identifier by itself.
void registerStatus(CLI::App& app, Context& ctx) {
    CLI::App* status = app.add_subcommand(
        "status", "Boot session, the lock marker, and what the guard would do at start-up");
    status->callback([&ctx] {
        const auto store = ctx.services().markers;
        const std::string boot = torva::BootSession::current(*ctx.services().bootSession);
        const auto marker = store.read();
        // False without a marker; the && also keeps an empty optional from being dereferenced.
        const bool ofThisBoot = marker && marker->bootSession == boot;
        // Whether the app is running is assumed, not checked, hence the JSON key
        // startDecisionIfNotRunning.
        const auto decision =
            torva::GuardPolicy::onGuardStart(marker, boot, /*torvaRunning=*/false);
        if (ctx.json) {
            nlohmann::ordered_json out;
            out["bootSession"] = boot;
            out["markerPath"] = store.url().string();
            // The encoded marker is parsed again so that it nests as JSON instead of appearing as
            // a quoted string.
            out["marker"] = marker ? nlohmann::ordered_json::parse(marker->encoded())
                                   : nlohmann::ordered_json(nullptr);
            out["markerOfThisBoot"] = ofThisBoot;
            out["startDecisionIfNotRunning"] = std::string{torva::rawValue(decision)};
            std::cout << out.dump() << "\n";
            return;
        }
        std::cout << "boot session: " << boot << "\n"
                  << "marker path: " << store.url().string() << "\n"
                  << "marker: " << (marker ? marker->encoded() : "no marker") << "\n"
                  << "marker of this boot: " << (ofThisBoot ? "yes" : "no") << "\n"
                  << "guard at start-up, main app not running: " << decision << "\n";
    });

    CLI::App* boot = app.add_subcommand("boot-session", "Print the identifier of the current boot");
    // Does not look at ctx.json, so the output is the bare identifier in either mode.
    boot->callback(
        [&ctx] { std::cout << torva::BootSession::current(*ctx.services().bootSession) << "\n"; });
}

const CommandGroup group{"status", registerStatus};

}  // namespace
}  // namespace kavractl
