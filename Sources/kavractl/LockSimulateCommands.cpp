// kavractl lock simulate and kavractl app-unlock simulate: replay events against the real
// LockMachine and AppUnlockMachine. Each input line is "EVENT NOW" (event name as in the code,
// NOW the current time in seconds on any clock); blank lines and lines starting with '#' are
// skipped. For each event one line is printed: the effects in order, separated by ", " ("-" for
// none), then " | " and the phase after the event, e.g.
//   showWrongPassword, showCooldown(until: 37) | coolingDown(failures: 1, until: 37)
// With --json, one JSON object per line instead. A malformed line exits 2 naming its number.

#include <TorvaCore/lock/AppUnlockMachine.hpp>
#include <TorvaCore/lock/LockMachine.hpp>

#include <cmath>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Command.hpp"

namespace kavractl {
namespace {

// Replays events from stdin against a fresh LockMachine or AppUnlockMachine and prints what each
// one caused. BackoffOptions turns the command line into the machine's Backoff, `replay` parses
// each line and hands the event and time to a step function, and that step calls the machine and
// then `printStep`. One machine serves the whole run, so its state carries over from line to line.
// Lines are handled as they arrive, so the results before a malformed line have already been
// printed when the error ends the run.
struct BackoffOptions {
    std::int64_t freeAttempts = 0;
    std::vector<double> schedule;
    std::optional<std::int64_t> accountLimit;

    // Binds the options to this object's own fields, so the object must stay in place until
    // parsing is done; registerSimulate keeps it behind a shared pointer for that reason.
    void addTo(CLI::App& command) {
        command.add_option("--free", freeAttempts,
                           "Failed attempts allowed before any cooldown (default 0)");
        command
            .add_option("--schedule", schedule,
                        "Cooldowns in seconds, S,S,...; the last repeats (default: none)")
            ->delimiter(',');
        command.add_option("--account-limit", accountLimit,
                           "Failed attempts the account tolerates (default: no limit)");
    }
    torva::Backoff backoff() const {
        // Checked here, when the callback builds the machine, so a bad schedule is reported before
        // any input is read.
        for (const double seconds : schedule) {
            if (!std::isfinite(seconds)) {
                throw UsageError("--schedule: not a finite number of seconds");
            }
        }
        return torva::Backoff{freeAttempts, schedule, accountLimit};
    }
};

// Uses the type's stream operator, so effects read the same in JSON and in plain text.
template <typename Value>
std::string text(const Value& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

/// Reads "EVENT NOW" lines and hands each to `step`, which prints its result.
template <typename Event, typename Step>
void replay(std::istream& input, Step step) {
    std::string line;
    std::size_t number = 0;
    while (std::getline(input, line)) {
        // Counts blank and comment lines too, so that the number in an error matches the line in
        // the input.
        ++number;
        std::istringstream fields{line};
        std::string name;
        std::string nowText;
        std::string extra;
        // Extraction skips leading blanks, so an indented '#' also starts a comment; `front` is
        // reached only after a non-empty name was read.
        if (!(fields >> name) || name.front() == '#') {
            continue;
        }
        std::string where = "line " + std::to_string(number) + ": ";
        const auto event = torva::fromRawValue<Event>(name);
        if (!event) {
            throw UsageError(where.append("unknown event \"").append(name).append("\""));
        }
        // Exactly two fields are allowed: a missing time and a third word both fail, while
        // trailing blanks do no harm.
        if (!(fields >> nowText) || (fields >> extra)) {
            throw UsageError(where + "expected \"EVENT NOW\"");
        }
        std::size_t used = 0;
        double now = 0;
        try {
            // Stops at the first character that does not fit: "12s" gives 12 with `used` 2, which
            // differs from the length 3 and is refused below.
            now = std::stod(nowText, &used);
        } catch (const std::exception&) {
            // The text has at least one character, so 0 can never equal its length and the check
            // below reports the failure.
            used = 0;
        }
        // The finite test is needed as well, because stod accepts "inf" and "nan" in full.
        if (used != nowText.size() || !std::isfinite(now)) {
            throw UsageError(
                where.append("NOW is not a finite number of seconds: ").append(nowText));
        }
        step(*event, now);
    }
}

template <typename Effect, typename Phase, typename Event>
void printStep(Context& ctx, Event event, double now, const std::vector<Effect>& effects,
               const Phase& phase) {
    if (ctx.json) {
        nlohmann::ordered_json out;
        out["event"] = std::string{torva::rawValue(event)};
        out["now"] = now;
        // Set to an array up front so that an event without effects prints [] and not null.
        out["effects"] = nlohmann::json::array();
        for (const auto& effect : effects) {
            out["effects"].push_back(text(effect));
        }
        out["phase"] = text(phase);
        // Flushes each line, so a program that feeds events through a pipe can read one answer
        // before it sends the next event.
        std::cout << out.dump() << std::endl;
        return;
    }
    std::string line;
    for (const auto& effect : effects) {
        line += (line.empty() ? "" : ", ") + text(effect);
    }
    std::cout << (line.empty() ? "-" : line) << " | " << phase << std::endl;
}

void registerSimulate(CLI::App& app, Context& ctx) {
    CLI::App& lock = subcommand(app, "lock", "The whole-screen lock");
    lock.require_subcommand(1);
    struct LockOptions {
        BackoffOptions backoff;
        std::optional<double> handOffAfter;
        bool noUnlockWithSystem = false;
    };
    auto lockOptions = std::make_shared<LockOptions>();
    CLI::App* lockSimulate = lock.add_subcommand(
        "simulate", "Replay \"EVENT NOW\" lines from stdin against the lock state machine");
    lockOptions->backoff.addTo(*lockSimulate);
    lockSimulate->add_option("--hand-off-after", lockOptions->handOffAfter,
                             "Seconds after which a lock hands off to the system lock");
    lockSimulate->add_flag("--no-unlock-with-system", lockOptions->noUnlockWithSystem,
                           "An unlock of the system lock does not end the lock");
    // The first spelling of the flag, still accepted; not shown in the help.
    lockSimulate->add_flag("--no-unlock-with-macos", lockOptions->noUnlockWithSystem)->group("");
    lockSimulate->callback([lockOptions, &ctx] {
        // Only NaN is refused here; an infinite time passes, unlike in --schedule.
        if (lockOptions->handOffAfter && std::isnan(*lockOptions->handOffAfter)) {
            throw UsageError("--hand-off-after: not a number of seconds");
        }
        torva::LockMachine machine{lockOptions->backoff.backoff()};
        machine.setHandOffAfter(lockOptions->handOffAfter);
        // The flag is worded negatively, so leaving it out turns this setting on.
        machine.setUnlocksWithMacOS(!lockOptions->noUnlockWithSystem);
        replay<torva::LockEvent>(std::cin, [&](torva::LockEvent event, double now) {
            // The phase must be read after `handle`, since the output shows the state the event
            // led to.
            const auto effects = machine.handle(event, now);
            printStep(ctx, event, now, effects, machine.phase());
        });
    });

    CLI::App& appUnlock = subcommand(app, "app-unlock", "Unlocking a locked app");
    appUnlock.require_subcommand(1);
    auto unlockOptions = std::make_shared<BackoffOptions>();
    CLI::App* unlockSimulate = appUnlock.add_subcommand(
        "simulate", "Replay \"EVENT NOW\" lines from stdin against the app unlock machine");
    unlockOptions->addTo(*unlockSimulate);
    unlockSimulate->callback([unlockOptions, &ctx] {
        torva::AppUnlockMachine machine{unlockOptions->backoff()};
        replay<torva::AppUnlockMachine::Event>(
            std::cin, [&](torva::AppUnlockMachine::Event event, double now) {
                const auto effects = machine.handle(event, now);
                printStep(ctx, event, now, effects, machine.phase());
            });
    });
}

const CommandGroup group{"lock-simulate", registerSimulate};

}  // namespace
}  // namespace kavractl
