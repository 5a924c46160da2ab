#pragma once
// The crash guard's service job, which the main app starts when it launches. On Linux the job is
// the systemd user unit `<Brand.guardLabel>.service` (packaging/), started by asking the user's
// service manager over the session bus (`StartUnit`, as `systemctl --user start` does);
// `kickstartArguments` keeps the launchd form of the same request.
//
// `kickstart()` waits for the service manager's answer, not for the guard to be up. When the
// request cannot be made or is refused it writes one line to the system log, "Kavra: could not
// start the crash guard: " and the error's description, as literal text; the caller is not told.
// Never throws.

#include <TorvaSystem/ports/ServiceJobPort.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace torva::GuardService {

/// The launchd arguments: "kickstart" and "gui/<uid>/<Brand.guardLabel>".
std::vector<std::string> kickstartArguments(std::uint32_t uid);

/// The guard's systemd user unit: `Brand.guardLabel` followed by ".service".
std::string unitName();

void kickstart(ServiceJobPort& port);

}  // namespace torva::GuardService
