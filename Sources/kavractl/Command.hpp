#pragma once
// kavractl's command groups. Each group lives in its own file and registers itself with a static
// `CommandGroup` object; main.cpp only runs the registered groups, in registration-key order.
//
// Conventions for every command:
// - plain text for people by default; `--json` (a global flag) for scripts where it applies;
// - a usage error (bad option value, malformed input) throws UsageError: one line on stderr,
//   exit status 2;
// - other failures print one line on stderr and set a non-zero `ctx.exitCode` (1 by default).

#include <CLI/CLI.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace kavractl {

struct Context {
    bool json = false;
    int exitCode = 0;

    /// This OS's real services, built on first use with `options` (later calls get the same
    /// services whatever they pass): one main loop, one connection per bus and one to the X
    /// display, each opened by the first service that needs it.
    torva::SystemServices& services(const torva::SystemOptions& options = {}) {
        if (!services_) {
            services_ = torva::makeSystemServices(loop(), options);
        }
        return *services_;
    }

    /// The main loop the services run on.
    torva::MainLoop& loop() {
        if (!loop_) {
            loop_ = std::make_unique<torva::MainLoop>();
        }
        return *loop_;
    }

  private:
    std::unique_ptr<torva::MainLoop> loop_;
    std::unique_ptr<torva::SystemServices> services_;
};

/// A malformed command line or input: exits 2 with the message.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Registrar = std::function<void(CLI::App& app, Context& ctx)>;

/// Registers a group at static-initialisation time: `static CommandGroup group{"marker", fn};`
struct CommandGroup {
    CommandGroup(std::string key, Registrar registrar);
};

/// The subcommand `name` of `parent`, created on first use, so that several files can add
/// commands to one group (for example "guard").
CLI::App& subcommand(CLI::App& parent, const std::string& name, const std::string& description);

/// Runs kavractl with the given arguments; the process's exit status.
int run(int argc, char** argv);

}  // namespace kavractl
