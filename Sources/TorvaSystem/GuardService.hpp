#pragma once
// The crash guard's service job, which the main app starts when it launches. On Linux the job is
// the systemd user unit `<Brand.guardLabel>.service` (packaging/), started with
// `systemctl --user start`; `kickstartArguments` keeps the launchd form of the same request.
//
// `kickstart()` waits for the tool to end and does not look at its exit status. When the tool
// cannot be started it writes one line to the system log, "Kavra: could not start the crash
// guard: " and the error's description, as literal text; the caller is not told. Never throws.
// Blocks the calling thread while the tool runs.

#include <TorvaSystem/ports/ServiceJobPort.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace torva::GuardService {

/// The launchd arguments: "kickstart" and "gui/<uid>/<Brand.guardLabel>".
std::vector<std::string> kickstartArguments(std::uint32_t uid);

/// The guard's systemd user unit: `Brand.guardLabel` followed by ".service".
std::string unitName();

/// The service tool's arguments that start the guard's unit: "--user", "start", the unit.
std::vector<std::string> startArguments();

void kickstart(ServiceJobPort& port);

/// The same through this OS's real backend.
void kickstart();

}  // namespace torva::GuardService
