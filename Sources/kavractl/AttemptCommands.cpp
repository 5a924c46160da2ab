// kavractl attempts [add|prune]: the log of failed unlock attempts and its wording, with the
// locale and time zone taken from the environment unless given.

#include <TorvaCore/lock/AttemptLog.hpp>
#include <TorvaCore/lock/AttemptText.hpp>
#include <TorvaSystem/TimeLocale.hpp>
#include <TorvaSystem/UserFolders.hpp>

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "Command.hpp"
#include "Options.hpp"

namespace kavractl {
namespace {

// An empty `path` means `--path` was not given. The report, `add` and `prune` each resolve their
// file here, so they agree on the default log.
std::filesystem::path logPath(const std::string& path) {
    return path.empty() ? torva::UserFolders::attemptLog() : std::filesystem::path{path};
}

// A failed write is reported on stderr and turned into exit status 1 instead of being thrown. The
// caller goes on running afterwards, so one that prints a result must look at `ctx.exitCode`
// first, as `prune` does.
void save(const torva::AttemptLog& log, const std::filesystem::path& path, Context& ctx) {
    try {
        log.save(path);
    } catch (const std::exception& error) {
        std::cerr << "kavractl: cannot write " << path.string() << ": " << error.what() << "\n";
        ctx.exitCode = 1;
    }
}

void registerAttempts(CLI::App& app, Context& ctx) {
    CLI::App& attempts =
        subcommand(app, "attempts", "Show, add or prune the failed unlock attempts");

    // One set of values serves `attempts` and both its subcommands. For the three plain strings,
    // empty stands for "not given" and selects the default; an unset `now` or `at` means the
    // current time.
    struct Options {
        std::string path;
        std::string locale;
        std::string timeZone;
        std::optional<std::string> now;
        std::optional<std::string> at;
    };
    // The options are bound to these members by reference and the callbacks run during parsing,
    // after this function has returned. The copies of the pointer held by the callbacks keep the
    // values alive until then.
    auto options = std::make_shared<Options>();
    const auto addPath = [options](CLI::App& command) {
        command.add_option("--path", options->path, "Attempt log (default: the standard one)");
    };

    addPath(attempts);
    attempts.add_option("--locale", options->locale,
                        "Locale identifier such as en_US (default: LC_ALL, LC_TIME, LANG)");
    attempts.add_option("--time-zone", options->timeZone,
                        "Time zone identifier such as Europe/Berlin (default: TZ, else the "
                        "system's)");
    attempts.add_option("--now", options->now, "ISO 8601 date-time for Today (default: now)");
    attempts.callback([&attempts, options, &ctx] {
        // CLI11 runs a parent command's callback as well when a subcommand was given. Without this
        // return, `attempts add` would print the whole report too.
        if (!attempts.get_subcommands().empty()) {
            return;
        }
        // Taken once, so that every history line is worded against the same moment.
        const torva::Date now =
            options->now ? parseDateOption("--now", *options->now) : currentDate();
        const std::string locale = options->locale.empty()
                                       ? torva::TimeLocale::locale(torva::TimeLocale::fromProcess())
                                       : options->locale;
        const std::string zone = options->timeZone.empty()
                                     ? torva::TimeLocale::timeZone(torva::TimeLocale::fromProcess())
                                     : options->timeZone;
        const auto log = torva::AttemptLog::load(logPath(options->path));
        const auto& dates = log.attempts();

        const std::string title =
            torva::AttemptText::toastTitle(static_cast<std::int64_t>(dates.size()));
        const std::string detail = torva::AttemptText::toastDetail(dates, locale, zone);
        std::vector<std::string> history;
        // Walks the log backwards: entries A, B, C are listed as C, B, A.
        for (auto it = dates.rbegin(); it != dates.rend(); ++it) {
            history.push_back(torva::AttemptText::historyLine(*it, now, locale, zone));
        }
        if (ctx.json) {
            nlohmann::ordered_json out;
            out["locale"] = locale;
            out["timeZone"] = zone;
            out["title"] = title;
            out["detail"] = detail;
            out["history"] = history;
            // The locale and zone can come from the environment or the command line and need not
            // be valid UTF-8. With the default handler `dump` would throw on such bytes; `replace`
            // substitutes them and still prints one line.
            std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
            return;
        }
        std::cout << title << "\n" << detail << "\n";
        for (const auto& line : history) {
            std::cout << line << "\n";
        }
    });

    CLI::App* add = attempts.add_subcommand("add", "Record one failed attempt");
    addPath(*add);
    add->add_option("--at", options->at, "ISO 8601 date-time of the attempt (default: now)");
    // Success prints nothing, with or without `--json`; a failed write shows in the exit status.
    add->callback([options, &ctx] {
        const torva::Date at = options->at ? parseDateOption("--at", *options->at) : currentDate();
        const auto path = logPath(options->path);
        auto log = torva::AttemptLog::load(path);
        log.record(at);
        save(log, path, ctx);
    });

    CLI::App* prune =
        attempts.add_subcommand("prune", "Remove the attempts more than 30 days older than now");
    addPath(*prune);
    prune->add_option("--now", options->now, "ISO 8601 date-time (default: now)");
    prune->callback([options, &ctx] {
        const torva::Date now =
            options->now ? parseDateOption("--now", *options->now) : currentDate();
        const auto path = logPath(options->path);
        auto log = torva::AttemptLog::load(path);
        // Must be read before pruning, which changes `log` in place. With 5 attempts before and 3
        // after, the report says removed 2, kept 3.
        const std::size_t before = log.attempts().size();
        log.prune(now);
        save(log, path, ctx);
        // After a failed write the attempts are gone only from memory, so no removal is reported.
        if (ctx.exitCode != 0) {
            return;
        }
        const std::size_t removed = before - log.attempts().size();
        if (ctx.json) {
            nlohmann::ordered_json out;
            out["removed"] = removed;
            out["kept"] = log.attempts().size();
            std::cout << out.dump() << "\n";
            return;
        }
        std::cout << "removed " << removed << ", kept " << log.attempts().size() << "\n";
    });
}

// Constructing this object is what hands `registerAttempts` to the program; nothing else here
// refers to that function.
const CommandGroup group{"attempts", registerAttempts};

}  // namespace
}  // namespace kavractl
