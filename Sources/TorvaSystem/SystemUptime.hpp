#pragma once
// The system uptime in seconds, including time asleep: the clock of the guard's relaunch
// cooldown. Only differences are meaningful. Never fails; any thread.

#include <TorvaSystem/ports/UptimePort.hpp>

namespace torva::SystemUptime {

/// Seconds since boot through `port` (Linux's backend: CLOCK_BOOTTIME).
double now(UptimePort& port);

}  // namespace torva::SystemUptime
