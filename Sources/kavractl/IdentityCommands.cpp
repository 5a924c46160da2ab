// kavractl whoami: the name and picture the lock cover shows for the current user.

#include <TorvaSystem/AccountIdentity.hpp>

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Command.hpp"

namespace kavractl {
namespace {

void registerWhoami(CLI::App& app, Context& ctx) {
    CLI::App& whoami =
        subcommand(app, "whoami", "The current user's full name, login name and picture");
    auto iconsFolder =
        std::make_shared<std::string>(torva::AccountIdentity::defaultIconsFolder.string());
    whoami.add_option("--icons-folder", *iconsFolder, "The account service's icons folder")
        ->capture_default_str();
    whoami.callback([iconsFolder, &ctx] {
        auto& port = *ctx.services().account;
        const std::string fullName = torva::AccountIdentity::fullName(port);
        const std::string loginName = torva::AccountIdentity::loginName(port);
        const auto picture = torva::AccountIdentity::picture(port, *iconsFolder);
        if (ctx.json) {
            nlohmann::ordered_json out;
            out["fullName"] = fullName;
            out["loginName"] = loginName;
            if (picture) {
                out["picture"] = {{"type", std::string{torva::rawValue(picture->type)}},
                                  {"size", picture->bytes.size()},
                                  {"file", picture->source.string()}};
            } else {
                out["picture"] = nullptr;
            }
            // The names and the file come from the account and the file system, which need not
            // be UTF-8: bytes that are not show as the replacement character.
            std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                      << "\n";
            return;
        }
        std::cout << "full name: " << fullName << "\n"
                  << "login name: " << loginName << "\n";
        if (picture) {
            std::cout << "picture: " << torva::rawValue(picture->type) << ", "
                      << picture->bytes.size() << " bytes, " << picture->source.string() << "\n";
        } else {
            std::cout << "picture: none\n";
        }
    });
}

const CommandGroup group{"whoami", registerWhoami};

}  // namespace
}  // namespace kavractl
