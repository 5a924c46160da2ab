#pragma once
// An account held in memory: the record (or none, for an account that cannot be read) and the
// account service's picture files by login name. Records the names the service was asked about.

#include <TorvaSystem/ports/AccountPort.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace torva::test {

class FakeAccount final : public AccountPort {
  public:
    std::optional<AccountRecord> record;
    std::map<std::string, std::filesystem::path> serviceIcons;
    std::vector<std::string> serviceQueries;
    /// The live watches of changes.
    std::vector<std::function<void()>*> watchers;

    std::optional<AccountRecord> currentAccount() override { return record; }
    std::optional<std::filesystem::path> serviceIconFile(const std::string& loginName) override {
        serviceQueries.push_back(loginName);
        const auto found = serviceIcons.find(loginName);
        return found == serviceIcons.end() ? std::nullopt
                                           : std::optional<std::filesystem::path>{found->second};
    }
    std::unique_ptr<Subscription> watchChanges(std::function<void()> onChanged) override {
        return std::make_unique<Watch>(*this, std::move(onChanged));
    }
    /// The service says the account changed: every live watch hears it.
    void changed() {
        const auto live = watchers;
        for (auto* watcher : live) {
            (*watcher)();
        }
    }

  private:
    struct Watch final : Subscription {
        Watch(FakeAccount& account, std::function<void()> onChanged)
            : account(account), onChanged(std::move(onChanged)) {
            account.watchers.push_back(&this->onChanged);
        }
        ~Watch() override { std::erase(account.watchers, &onChanged); }
        FakeAccount& account;
        std::function<void()> onChanged;
    };
};

}  // namespace torva::test
