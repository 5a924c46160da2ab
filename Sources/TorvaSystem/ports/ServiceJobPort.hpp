#pragma once
// Port: the guard's service job (Linux: the systemd user unit) and the system log. The backend
// runs the service manager's tool and writes the one log line; GuardService decides what to run
// and what to log.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torva {

class ServiceJobPort {
  public:
    ServiceJobPort() = default;
    ServiceJobPort(const ServiceJobPort&) = delete;
    ServiceJobPort& operator=(const ServiceJobPort&) = delete;
    virtual ~ServiceJobPort() = default;

    /// Runs the service manager's tool with `arguments`, its output to the null device, and
    /// waits for it to end; its exit status is not examined. Nothing when it started; the
    /// description of the error when it could not be started.
    virtual std::optional<std::string> runServiceTool(
        const std::vector<std::string>& arguments) = 0;

    /// Writes one line to the system log, as literal text.
    virtual void logLine(const std::string& line) = 0;
};

/// The real backend: runs `tool` (by default /usr/bin/systemctl) and logs through syslog(3).
std::unique_ptr<ServiceJobPort> makeServiceJobPort(std::string tool = "/usr/bin/systemctl");

}  // namespace torva
