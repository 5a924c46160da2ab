// kavractl guard status|kickstart: the state of the crash guard's service on this machine, and
// starting it as the main app does.

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/BootSession.hpp>
#include <TorvaSystem/GuardService.hpp>
#include <TorvaSystem/MacOSLock.hpp>
#include <TorvaSystem/ProcessList.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "Command.hpp"

#ifndef KAVRA_GUARD_INSTALLED_PATH
// Reports the state of the guard's service and asks for its start. `status` collects every value
// before it chooses between JSON and text, so both forms show the same readings. `kickstart` gives
// GuardService a wrapper around the real job port and learns of a failure from the line logged
// through it. The path here is the last resort for finding the guard, and a build can replace it
// by defining the macro itself.
#define KAVRA_GUARD_INSTALLED_PATH "/usr/local/libexec/kavra/KavraGuard"
#endif

namespace kavractl {
namespace {

/// The guard the unit runs: KavraGuard beside this kavractl (a build folder), else the installed
/// one.
std::filesystem::path defaultGuardExecutable() {
    // With an error code the file system calls report failure instead of throwing, so any failure
    // here leads to the installed path.
    std::error_code error;
    // The link names the running binary itself, so the result depends neither on the current
    // folder nor on how the command was typed.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto sibling = self.parent_path() / std::string{torva::Brand::guardExecutable};
        if (std::filesystem::exists(sibling, error)) {
            return sibling;
        }
    }
    // Returned without a check that it exists; `status` prints the path either way.
    return KAVRA_GUARD_INSTALLED_PATH;
}

/// Passes everything to the real service job and remembers the log line of a failed start, so
/// that the command can say so too.
class ReportingServiceJob final : public torva::ServiceJobPort {
  public:
    // Keeps a reference only, so the real job must outlive this wrapper.
    explicit ReportingServiceJob(torva::ServiceJobPort& real) : real_(real) {}
    // The result goes back to the caller unchanged and is not recorded; only a logged line sets
    // `failure`.
    std::optional<std::string> startUnit(const std::string& unit) override {
        return real_.startUnit(unit);
    }
    void logLine(const std::string& line) override {
        // A later line replaces an earlier one, so the command repeats the last line logged.
        failure = line;
        real_.logLine(line);
    }
    std::optional<std::string> failure;

  private:
    torva::ServiceJobPort& real_;
};

void registerGuardService(CLI::App& app, Context& ctx) {
    CLI::App& guard = subcommand(app, "guard", "The crash guard");
    guard.require_subcommand(1);

    auto executable = std::make_shared<std::string>();
    CLI::App* status = guard.add_subcommand(
        "status", "Whether the guard runs, the marker, the boot session, the screen lock's way");
    status->add_option("--executable", *executable,
                       "The guard executable to look for (default: the unit's)");
    status->callback([&ctx, executable] {
        // Resolved when the command runs, because `executable` is still empty at registration.
        const std::filesystem::path guardPath =
            executable->empty() ? defaultGuardExecutable() : std::filesystem::path{*executable};
        auto& services = ctx.services();
        const bool running = torva::ProcessList::isRunning(guardPath, *services.processTable);
        const auto store = services.markers;
        const auto marker = store.read();
        const std::string boot = torva::BootSession::current(*services.bootSession);
        // Without a marker this is false, and the test of `marker` must come first because the
        // comparison dereferences it.
        const bool ofThisBoot = marker && marker->bootSession == boot;
        const bool lockAvailable = torva::MacOSLock::isAvailable(*services.screenLock);
        if (ctx.json) {
            nlohmann::ordered_json out;
            out["unit"] = torva::GuardService::unitName();
            out["guardExecutable"] = guardPath.string();
            out["guardRunning"] = running;
            out["markerPath"] = store.url().string();
            // The encoded marker is parsed again so that it nests as JSON instead of appearing as
            // a quoted string; no marker gives null.
            out["marker"] = marker ? nlohmann::ordered_json::parse(marker->encoded())
                                   : nlohmann::ordered_json(nullptr);
            out["markerOfThisBoot"] = ofThisBoot;
            out["bootSession"] = boot;
            out["loginManagerLockAvailable"] = lockAvailable;
            std::cout << out.dump() << "\n";
            return;
        }
        std::cout << "unit: " << torva::GuardService::unitName() << "\n"
                  << "guard: " << guardPath.string() << (running ? " (running)" : " (not running)")
                  << "\n"
                  << "marker path: " << store.url().string() << "\n"
                  << "marker: " << (marker ? marker->encoded() : "no marker") << "\n"
                  << "marker of this boot: " << (ofThisBoot ? "yes" : "no") << "\n"
                  << "boot session: " << boot << "\n"
                  << "screen lock through the login manager: "
                  << (lockAvailable ? "available" : "not available (the screen saver is asked)")
                  << "\n";
    });

    CLI::App* kickstart =
        guard.add_subcommand("kickstart", "Start the guard's user unit now, as the main app does");
    kickstart->callback([&ctx] {
        ReportingServiceJob job{*ctx.services().serviceJob};
        torva::GuardService::kickstart(job);
        // Any line logged during the start counts as failure: it goes to stderr, and the success
        // message is left out.
        if (job.failure) {
            std::cerr << "kavractl: " << *job.failure << "\n";
            ctx.exitCode = 1;
            return;
        }
        // Says "asked" because nothing here waits to see whether the guard then runs.
        std::cout << "asked the service manager to start " << torva::GuardService::unitName()
                  << "\n";
    });
}

const CommandGroup group{"guard-service", registerGuardService};

}  // namespace
}  // namespace kavractl
