// kavractl marker show|write|clear: the lock marker the main app writes and the guard reads.

#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/BootSession.hpp>

#include <iostream>
#include <memory>

#include "Command.hpp"
#include "Options.hpp"

namespace kavractl {
namespace {

// Shows, writes or removes the lock marker from the command line. The three subcommands share one
// set of options, and each callback picks its store through `storeFor`: the standard one unless
// --path names a file. The store is chosen when the callback runs, since the path is known only
// after parsing.
torva::LockMarkerStore storeFor(Context& ctx, const std::string& path) {
    return path.empty() ? ctx.services().markers : torva::LockMarkerStore{path};
}

void registerMarker(CLI::App& app, Context& ctx) {
    CLI::App& marker = subcommand(app, "marker", "Show, write or clear the lock marker");
    marker.require_subcommand(1);

    struct Options {
        std::string path;
        std::int64_t failures = 0;
        std::string lockedAt;
        std::string bootSession;
    };
    // Shared with the callbacks, because parsing fills the fields after this function has
    // returned.
    auto options = std::make_shared<Options>();

    CLI::App* show = marker.add_subcommand("show", "Print the marker in its file format");
    show->add_option("--path", options->path, "Marker file (default: the standard one)");
    show->callback([options, &ctx] {
        const auto found = storeFor(ctx, options->path).read();
        // An absent marker leaves stdout empty and exits 1, so a script can test for it by either
        // sign.
        if (!found) {
            std::cerr << "no marker\n";
            ctx.exitCode = 1;
            return;
        }
        std::cout << found->encoded() << "\n";
    });

    CLI::App* write = marker.add_subcommand("write", "Write a marker, as the main app does");
    write->add_option("--path", options->path, "Marker file (default: the standard one)");
    write->add_option("--failures", options->failures, "Failed attempts (default 0)");
    write->add_option("--locked-at", options->lockedAt, "ISO 8601 date-time (default: now)");
    write->add_option("--boot-session", options->bootSession, "Boot session (default: this one)");
    write->callback([options, &ctx] {
        // Built outside the `try`, so a malformed --locked-at leaves as a UsageError and is not
        // reported as a failed write. Date and boot session each fall back to the present one when
        // their option is empty.
        const torva::LockMarker value{
            options->lockedAt.empty() ? currentDate()
                                      : parseDateOption("--locked-at", options->lockedAt),
            options->bootSession.empty() ? torva::BootSession::current(*ctx.services().bootSession)
                                         : options->bootSession,
            options->failures};
        // A write that throws becomes one line on stderr and exit code 1.
        try {
            storeFor(ctx, options->path).write(value);
        } catch (const std::exception& error) {
            std::cerr << "kavractl: " << error.what() << "\n";
            ctx.exitCode = 1;
        }
    });

    CLI::App* clear = marker.add_subcommand("clear", "Remove the marker");
    clear->add_option("--path", options->path, "Marker file (default: the standard one)");
    // Prints nothing and leaves the exit code as it is.
    clear->callback([options, &ctx] { storeFor(ctx, options->path).clear(); });
}

const CommandGroup group{"marker", registerMarker};

}  // namespace
}  // namespace kavractl
