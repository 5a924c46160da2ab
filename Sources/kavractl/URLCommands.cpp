// kavractl url parse URL: the command a URL of the product's scheme asks for.

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/settings/URLCommand.hpp>

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

#include "Command.hpp"

namespace kavractl {
namespace {

// Shows how a URL would be understood, printing the command without carrying it out. The callback
// passes the URL and the expected scheme to URLCommand::parse, and an empty result becomes a
// message on standard error with exit code 1, even in JSON mode. Options are held by shared
// pointer because parsing fills them after this function returns.
void registerURL(CLI::App& app, Context& ctx) {
    CLI::App& url = subcommand(app, "url", "The URL commands (kavra://lock, kavra://blur/on, ...)");
    url.require_subcommand(1);

    struct Options {
        std::string url;
        // Stays in force when --scheme is not given.
        std::string scheme{torva::Brand::urlScheme};
    };
    auto options = std::make_shared<Options>();

    CLI::App* parse = url.add_subcommand("parse", "Print the command of a URL, or fail");
    parse->add_option("url", options->url, "The URL")->required();
    parse->add_option("--scheme", options->scheme, "Expected scheme (default: kavra)");
    parse->callback([options, &ctx] {
        const auto command = torva::URLCommand::parse(options->url, options->scheme);
        if (!command) {
            std::cerr << "not a command\n";
            ctx.exitCode = 1;
            return;
        }
        if (ctx.json) {
            nlohmann::json out{{"command", std::string{torva::rawValue(command->kind())}}};
            const auto setting = command->setting();
            // The key is written even for a command without a setting, as null, so readers can
            // rely on its presence.
            out["switch"] = setting ? nlohmann::json(std::string{torva::rawValue(*setting)})
                                    : nlohmann::json(nullptr);
            std::cout << out.dump() << "\n";
            return;
        }
        std::cout << *command << "\n";
    });
}

const CommandGroup group{"url", registerURL};

}  // namespace
}  // namespace kavractl
