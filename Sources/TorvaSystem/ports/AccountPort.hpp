#pragma once
// Port: the current user's account as the system describes it: the account database's record
// and the account service's picture setting. The backend only reads; AccountIdentity decides
// which name to show and which picture file counts.
//
// Never fails: every call absorbs its failures and answers with nothing. Synchronous (the
// account service's answer is bounded by a short timeout), so a caller that must not wait (the
// lock) reads at start and again when the service says the account changed; one thread at a
// time, the loop's.

#include <TorvaSystem/ports/PortSubscription.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace torva {

/// The current user's entry in the account database.
struct AccountRecord {
    /// The short login name.
    std::string loginName;
    /// The comment field (GECOS): the full name, then optional comma-separated details.
    std::string gecos;
    /// The home folder.
    std::filesystem::path home;

    bool operator==(const AccountRecord&) const = default;
};

class AccountPort {
  public:
    using Subscription = PortSubscription;

    AccountPort() = default;
    AccountPort(const AccountPort&) = delete;
    AccountPort& operator=(const AccountPort&) = delete;
    virtual ~AccountPort() = default;

    /// The record of the user running this process; nothing when the database has none.
    virtual std::optional<AccountRecord> currentAccount() = 0;
    /// The picture file the account service holds for `loginName`; nothing when the service
    /// does not answer, knows no such user, or has no picture for it.
    virtual std::optional<std::filesystem::path> serviceIconFile(const std::string& loginName) = 0;
    /// Calls `onChanged` on the loop each time the account service says an account changed (its
    /// name or picture; only a signal from the service's current owner counts). Destroying the
    /// subscription ends it. Without the service, nothing is ever reported.
    virtual std::unique_ptr<Subscription> watchChanges(std::function<void()> onChanged) = 0;
};

}  // namespace torva
