#pragma once
// An account held in memory: the record (or none, for an account that cannot be read) and the
// account service's picture files by login name. Records the names the service was asked about.

#include <TorvaSystem/ports/AccountPort.hpp>

#include <map>
#include <string>
#include <vector>

namespace torva::test {

class FakeAccount final : public AccountPort {
  public:
    std::optional<AccountRecord> record;
    std::map<std::string, std::filesystem::path> serviceIcons;
    std::vector<std::string> serviceQueries;

    std::optional<AccountRecord> currentAccount() override { return record; }
    std::optional<std::filesystem::path> serviceIconFile(const std::string& loginName) override {
        serviceQueries.push_back(loginName);
        const auto found = serviceIcons.find(loginName);
        return found == serviceIcons.end() ? std::nullopt
                                           : std::optional<std::filesystem::path>{found->second};
    }
};

}  // namespace torva::test
