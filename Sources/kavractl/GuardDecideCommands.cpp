// kavractl guard decide start|exit: the guard's decisions over a marker file, for scripts and
// black-box tests.

#include <TorvaCore/guard/GuardPolicy.hpp>
#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/BootSession.hpp>

#include <iostream>
#include <memory>

#include "Command.hpp"

namespace kavractl {
namespace {

// Prints what GuardPolicy decides for a marker and a boot session, without acting on the decision.
// `start` and `exit` fill one shared set of options, and both callbacks fetch the marker and the
// session through the same `inputs` lambda. That lambda runs only once a callback does, so it sees
// the parsed options.
void registerGuardDecide(CLI::App& app, Context& ctx) {
    CLI::App& guard = subcommand(app, "guard", "The crash guard");
    guard.require_subcommand(1);
    CLI::App* decide = guard.add_subcommand("decide", "Print what the guard would decide");
    decide->require_subcommand(1);

    struct Options {
        std::string path;
        std::string bootSession;
        std::string running;
        double now = 0;
        std::optional<double> lastRelaunch;
    };
    // The options are bound by reference and filled after this function has returned; the
    // callbacks' copies of the pointer keep them alive until then.
    auto options = std::make_shared<Options>();
    const auto inputs = [options, &ctx] {
        const auto store =
            options->path.empty() ? ctx.services().markers : torva::LockMarkerStore{options->path};
        // Empty stands for "not given", so an explicitly empty --boot-session also selects the
        // current session.
        const std::string boot = options->bootSession.empty()
                                     ? torva::BootSession::current(*ctx.services().bootSession)
                                     : options->bootSession;
        return std::pair{store.read(), boot};
    };

    CLI::App* start = decide->add_subcommand("start", "The decision when the guard starts");
    // The check admits just these two words, so the comparison with "yes" below can read
    // everything else as no.
    start->add_option("--running", options->running, "Whether the main app runs")
        ->required()
        ->check(CLI::IsMember({"yes", "no"}));
    start->add_option("--path", options->path, "Marker file (default: the standard one)");
    start->add_option("--boot-session", options->bootSession, "Boot session (default: this one)");
    start->callback([options, inputs] {
        const auto [marker, boot] = inputs();
        std::cout << torva::GuardPolicy::onGuardStart(marker, boot, options->running == "yes")
                  << "\n";
    });

    CLI::App* exit = decide->add_subcommand("exit", "The decision when the main app has ended");
    exit->add_option("--now", options->now, "Current system uptime in seconds")->required();
    // Stays empty when the option is absent, which keeps "no relaunch yet" apart from a relaunch
    // at uptime 0.
    exit->add_option("--last-relaunch", options->lastRelaunch, "Uptime of the last relaunch");
    exit->add_option("--path", options->path, "Marker file (default: the standard one)");
    exit->add_option("--boot-session", options->bootSession, "Boot session (default: this one)");
    exit->callback([options, inputs] {
        const auto [marker, boot] = inputs();
        std::cout << torva::GuardPolicy::onTorvaExit(marker, boot, options->lastRelaunch,
                                                     options->now)
                  << "\n";
    });
}

const CommandGroup group{"guard-decide", registerGuardDecide};

}  // namespace
}  // namespace kavractl
