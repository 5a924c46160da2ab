#pragma once
// The service manager's tool and the system log, in memory: records every run and every log line;
// `startError` makes the tool fail to start with that description.

#include <TorvaSystem/ports/ServiceJobPort.hpp>

namespace torva::test {

class FakeServiceJob final : public ServiceJobPort {
  public:
    std::optional<std::string> startError;
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> logLines;

    std::optional<std::string> runServiceTool(const std::vector<std::string>& arguments) override {
        runs.push_back(arguments);
        return startError;
    }
    void logLine(const std::string& line) override { logLines.push_back(line); }
};

}  // namespace torva::test
