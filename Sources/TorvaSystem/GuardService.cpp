/*
 * Builds the names of the guard's job and asks the port to start its unit.
 */
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/GuardService.hpp>

namespace torva::GuardService {

std::vector<std::string> kickstartArguments(std::uint32_t uid) {
    return {"kickstart", "gui/" + std::to_string(uid) + "/" + std::string{Brand::guardLabel}};
}

std::string unitName() {
    return std::string{Brand::guardLabel} + ".service";
}

void kickstart(ServiceJobPort& port) {
    // The port answers with an error text or nothing, so this branch runs only on failure.
    if (const auto error = port.startUnit(unitName())) {
        port.logLine(std::string{Brand::name} + ": could not start the crash guard: " + *error);
    }
}

}  // namespace torva::GuardService
