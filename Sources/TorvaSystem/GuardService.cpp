#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/GuardService.hpp>

namespace torva::GuardService {

std::vector<std::string> kickstartArguments(std::uint32_t uid) {
    return {"kickstart", "gui/" + std::to_string(uid) + "/" + std::string{Brand::guardLabel}};
}

std::string unitName() {
    return std::string{Brand::guardLabel} + ".service";
}

std::vector<std::string> startArguments() {
    return {"--user", "start", unitName()};
}

void kickstart(ServiceJobPort& port) {
    if (const auto error = port.runServiceTool(startArguments())) {
        port.logLine(std::string{Brand::name} + ": could not start the crash guard: " + *error);
    }
}

void kickstart() {
    const auto port = makeServiceJobPort();
    kickstart(*port);
}

}  // namespace torva::GuardService
