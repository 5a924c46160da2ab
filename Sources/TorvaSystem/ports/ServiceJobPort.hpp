#pragma once
// Port: the guard's service job (Linux: the systemd user unit) and the system log. The backend
// asks the user's service manager to start a unit and writes the one log line; GuardService
// decides what to start and what to log.

#include <memory>
#include <optional>
#include <string>

namespace torva {

class MainLoop;

class ServiceJobPort {
  public:
    ServiceJobPort() = default;
    ServiceJobPort(const ServiceJobPort&) = delete;
    ServiceJobPort& operator=(const ServiceJobPort&) = delete;
    virtual ~ServiceJobPort() = default;

    /// Asks the service manager to start `unit` (replacing a conflicting job) and waits for its
    /// answer, not for the start to complete. Nothing when the request was accepted; the
    /// description of the error when it could not be made or was refused.
    virtual std::optional<std::string> startUnit(const std::string& unit) = 0;

    /// Writes one line to the system log, as literal text.
    virtual void logLine(const std::string& line) = 0;
};

}  // namespace torva
