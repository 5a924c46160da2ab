/*
 * Collects the command groups and turns a command line into an exit status. CommandGroup
 * constructors fill a map during static initialisation; run() then lets each registrar attach its
 * subcommands and parses, which also runs the chosen callbacks. They report failure by throwing or
 * by setting the exit code in the Context, which lives in run() because they hold it by reference.
 */
#include "Command.hpp"

#include <iostream>
#include <map>

namespace kavractl {

namespace {
// A function-local static is built on first use, so groups can register whatever order the files'
// static objects are initialised in.
std::map<std::string, Registrar>& registry() {
    static std::map<std::string, Registrar> groups;
    return groups;
}
}  // namespace

CommandGroup::CommandGroup(std::string key, Registrar registrar) {
    registry().emplace(std::move(key), std::move(registrar));
}

CLI::App& subcommand(CLI::App& parent, const std::string& name, const std::string& description) {
    // The empty filter makes CLI11 return all subcommands; without an argument it would return
    // only those already parsed.
    for (CLI::App* existing : parent.get_subcommands({})) {
        if (existing->get_name() == name) {
            return *existing;
        }
    }
    CLI::App* created = parent.add_subcommand(name, description);
    created->require_subcommand(0, 1);
    return *created;
}

int run(int argc, char** argv) {
    CLI::App app{"kavractl: inspect and repair Kavra's crash guard, and run its decisions",
                 "kavractl"};
    app.require_subcommand(1);
    app.fallthrough(true);
    app.set_version_flag("--version", "kavractl " KAVRA_VERSION, "Print the version and exit");
    Context ctx;
    app.add_flag("--json", ctx.json, "Print JSON for scripts instead of text for people");
    for (auto& [key, registrar] : registry()) {
        registrar(app, ctx);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& error) {
        // "--help" on a subcommand also arrives here, as a CallForHelp of that subcommand.
        if (error.get_exit_code() == 0) {
            return app.exit(error);
        }
        std::cerr << "kavractl: " << error.what() << "\n";
        return 2;
    } catch (const UsageError& error) {
        std::cerr << "kavractl: " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "kavractl: " << error.what() << "\n";
        return 1;
    }
    return ctx.exitCode;
}

}  // namespace kavractl
