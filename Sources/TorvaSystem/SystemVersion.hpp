#pragma once
// The release of the running system, as the shortcut rules want it: the macOS version on macOS,
// and 0.0.0 on every other system, where no macOS-specific rule applies. Never fails; any thread.

#include <TorvaCore/foundation/OperatingSystemVersion.hpp>

namespace torva::SystemVersion {

/// The running macOS release, or {0, 0, 0} when the system is not macOS.
OperatingSystemVersion running();

}  // namespace torva::SystemVersion
