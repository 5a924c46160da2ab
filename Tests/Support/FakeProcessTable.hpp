#pragma once
// A process table held in memory: pid → executable path as the kernel would report it (nothing
// for an unreadable entry), and a map of symbolic links for `resolve`.

#include <TorvaSystem/ports/ProcessTablePort.hpp>

#include <map>

namespace torva::test {

class FakeProcessTable final : public ProcessTablePort {
  public:
    std::map<int, std::optional<std::string>> processes;
    /// Paths that resolve to another path; a path not listed here resolves to itself when it is
    /// in `existing`, else not at all.
    std::map<std::string, std::string> links;
    std::vector<std::string> existing;

    std::vector<int> processIds() override {
        std::vector<int> ids;
        for (const auto& [pid, path] : processes) {
            ids.push_back(pid);
        }
        return ids;
    }
    std::optional<std::string> executablePath(int pid) override {
        const auto found = processes.find(pid);
        return found == processes.end() ? std::nullopt : found->second;
    }
    std::optional<std::string> resolve(const std::string& path) override {
        if (const auto link = links.find(path); link != links.end()) {
            return link->second;
        }
        for (const auto& file : existing) {
            if (file == path) {
                return path;
            }
        }
        return std::nullopt;
    }
};

}  // namespace torva::test
