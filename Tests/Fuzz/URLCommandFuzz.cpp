// A kavra:// URL handed over by the system. Whatever parses as a command is written back in its
// plain form, which must parse as the same command.

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaCore/settings/URLCommand.hpp>

#include <cctype>

#include "FuzzSupport.hpp"

using namespace torva;

namespace {

std::string plainURL(const URLCommand& command) {
    std::string host;
    switch (command.kind()) {
        case URLCommand::Kind::lock:
            return std::string{Brand::urlScheme} + "://lock";
        case URLCommand::Kind::privateApps:
            host = "private";
            break;
        case URLCommand::Kind::quickBlur:
            host = "blur";
            break;
        case URLCommand::Kind::focusBlur:
            host = "focus";
            break;
    }
    return std::string{Brand::urlScheme} + "://" + host + "/" +
           std::string{rawValue(*command.setting())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url{reinterpret_cast<const char*>(data), size};
    const auto command = URLCommand::parse(url, Brand::urlScheme);
    if (!command) {
        return 0;
    }
    // Only the product's own scheme names a command.
    const std::string_view scheme = Brand::urlScheme;
    FUZZ_CHECK(url.size() > scheme.size() && url[scheme.size()] == ':');
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        FUZZ_CHECK(std::tolower(static_cast<unsigned char>(url[i])) == scheme[i]);
    }
    FUZZ_CHECK(command->setting().has_value() == (command->kind() != URLCommand::Kind::lock));
    const auto again = URLCommand::parse(plainURL(*command), Brand::urlScheme);
    FUZZ_CHECK(again == command);
    // Another scheme never takes the command.
    FUZZ_CHECK(!URLCommand::parse(url, "kavrax"));
    return 0;
}
