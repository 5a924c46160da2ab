// kavractl session watch | display-awake hold: the session events as the main app hears them,
// and keeping the displays awake for a while, against the services of this session.

#include <TorvaSystem/DisplayAwake.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/SessionEvents.hpp>
#include <TorvaSystem/StopOnSignal.hpp>

#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Command.hpp"

namespace kavractl {
namespace {

// Splits at the single comma: "A.B,C.D" gives "A.B" and "C.D". Blanks are kept, and the
// interface.member shape of each name is not checked here.
torva::SessionEvents::Names parseNames(const std::string& text) {
    const auto comma = text.find(',');
    // The test for a missing comma must come first, since npos + 1 wraps to 0 in the later ones.
    // ",B", "A," and "A,B,C" are all refused.
    if (comma == std::string::npos || comma == 0 || comma + 1 == text.size() ||
        text.find(',', comma + 1) != std::string::npos) {
        throw UsageError("--names takes two signal names joined by a comma: LOCKED,UNLOCKED");
    }
    return {text.substr(0, comma), text.substr(comma + 1)};
}

// std::endl flushes after each event, so a script reading through a pipe gets it at once and not
// when a buffer fills.
void printEvent(const Context& ctx, const char* event) {
    if (ctx.json) {
        std::cout << nlohmann::ordered_json{{"event", event}}.dump() << std::endl;
    } else {
        std::cout << event << std::endl;
    }
}

void registerSession(CLI::App& app, Context& ctx) {
    CLI::App& session = subcommand(app, "session", "The login session's events");
    // Exactly one subcommand is required, so a bare "session" is an error instead of doing
    // nothing.
    session.require_subcommand(1);

    auto names = std::make_shared<std::string>();
    CLI::App* watch = session.add_subcommand(
        "watch",
        "Print each session event as it arrives (locked, unlocked, wake, screens "
        "changed) until interrupted");
    watch->add_option("--names", *names,
                      "LOCKED,UNLOCKED: listen to session-bus signals of these names "
                      "(interface.member) instead of the system's lock state");
    watch->callback([&ctx, names] {
        // An empty string, which is also the value when --names is left out, selects the system's
        // lock state.
        const auto which =
            names->empty() ? torva::SessionEvents::Names::system : parseNames(*names);
        torva::MainLoop& loop = ctx.loop();
        // An interrupt only asks the loop to end; control then returns from run() below and the
        // events are stopped in the normal way.
        torva::StopOnSignal stop{loop, [&loop] { loop.exit(0); }};
        auto& services = ctx.services();
        const auto events =
            torva::SessionEvents::make(which, {*services.sessionSignals, *services.screenChanges});
        // The handlers are set before the loop runs, so they are in place when it starts
        // delivering events.
        events->onMacOSLocked = [&ctx] { printEvent(ctx, "locked"); };
        events->onMacOSUnlocked = [&ctx] { printEvent(ctx, "unlocked"); };
        events->onWake = [&ctx] { printEvent(ctx, "wake"); };
        events->onScreensChanged = [&ctx] { printEvent(ctx, "screens changed"); };
        // Goes to stderr so that stdout carries nothing but events.
        std::cerr << "kavractl: watching session events; interrupt to stop" << std::endl;
        ctx.exitCode = loop.run();
        events->stop();
    });
}

void registerDisplayAwake(CLI::App& app, Context& ctx) {
    CLI::App& display = subcommand(app, "display-awake", "Keeping the displays from idle sleep");
    display.require_subcommand(1);

    // The duration is kept as text so that the callback can check the whole string itself.
    struct Options {
        std::string seconds;
        std::string reason = "Held by kavractl";
    };
    auto options = std::make_shared<Options>();
    CLI::App* hold = display.add_subcommand(
        "hold", "Keep the displays awake for SECONDS, then release (also when interrupted)");
    hold->add_option("SECONDS", options->seconds, "How long to hold")->required();
    hold->add_option("--reason", options->reason, "The reason the screen saver is given");
    hold->callback([&ctx, options] {
        double seconds = 0;
        std::size_t used = 0;
        try {
            // stod accepts a number followed by other text, so the count it stores in used is
            // compared with the full length: "12abc" uses 2 of 5 characters and is refused.
            seconds = std::stod(options->seconds, &used);
        } catch (const std::exception&) {
            // Text without a number, or one too large for a double, joins the same refusal below.
            used = 0;
        }
        // stod also reads "inf" and "nan", and nan would pass both range comparisons, hence
        // isfinite. At the upper limit the microsecond count is about 3.15e13, well within 64
        // bits.
        if (used == 0 || used != options->seconds.size() || !std::isfinite(seconds) ||
            seconds < 0 || seconds > 31'536'000) {
            throw UsageError("SECONDS must be a number from 0 to 31536000: " + options->seconds);
        }
        torva::MainLoop& loop = ctx.loop();
        torva::DisplayAwake awake{options->reason, *ctx.services().displayInhibit};
        // Released from inside the loop: once it has ended, its bus connections are closed.
        const auto end = [&loop, &awake] {
            awake.release();
            loop.exit(0);
        };
        // Set up before hold(), so an interrupt is already handled by the time the displays are
        // held.
        torva::StopOnSignal stop{loop, end};
        awake.hold();
        // A failed hold returns before the loop starts, with exit code 1 and no "held" line.
        if (!awake.isHeld()) {
            std::cerr << "kavractl: the screen saver did not keep the displays awake\n";
            ctx.exitCode = 1;
            return;
        }
        if (ctx.json) {
            std::cout << nlohmann::ordered_json{{"held", true}, {"seconds", seconds}}.dump()
                      << std::endl;
        } else {
            std::cout << "holding the displays awake" << std::endl;
        }
        // Fractions are kept to the microsecond: 1.5 becomes 1500000. The timer and the signal
        // share the same end function.
        const auto timer = loop.after(
            std::chrono::microseconds{static_cast<std::int64_t>(std::llround(seconds * 1e6))}, end);
        // Returns after either the timer or an interrupt, so the closing line is printed in both
        // cases.
        ctx.exitCode = loop.run();
        if (ctx.json) {
            std::cout << nlohmann::ordered_json{{"held", false}}.dump() << std::endl;
        } else {
            std::cout << "released" << std::endl;
        }
    });
}

// Two separate top-level commands, each with its own registration function.
const CommandGroup sessionGroup{"session", registerSession};
const CommandGroup displayAwakeGroup{"display-awake", registerDisplayAwake};

}  // namespace
}  // namespace kavractl
