#pragma once
// The service manager and the system log, in memory: records every unit asked for and every log
// line; `startError` makes the request fail with that description.

#include <TorvaSystem/ports/ServiceJobPort.hpp>

#include <vector>

namespace torva::test {

class FakeServiceJob final : public ServiceJobPort {
  public:
    std::optional<std::string> startError;
    std::vector<std::string> startedUnits;
    std::vector<std::string> logLines;

    std::optional<std::string> startUnit(const std::string& unit) override {
        startedUnits.push_back(unit);
        return startError;
    }
    void logLine(const std::string& line) override { logLines.push_back(line); }
};

}  // namespace torva::test
