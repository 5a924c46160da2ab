#pragma once
// Port: the system uptime, seconds since boot including time asleep (Linux: CLOCK_BOOTTIME). The
// guard measures its relaunch cooldown on this clock; only differences matter.

#include <memory>

namespace torva {

class UptimePort {
  public:
    UptimePort() = default;
    UptimePort(const UptimePort&) = delete;
    UptimePort& operator=(const UptimePort&) = delete;
    virtual ~UptimePort() = default;

    /// Seconds since boot. Never fails.
    virtual double systemUptime() = 0;
};

}  // namespace torva
