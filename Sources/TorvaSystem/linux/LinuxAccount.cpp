/*
 * Answers who the current user is from the account database, and finds that user's picture and
 * changes to it through the accounts service on the system bus. The database lookup needs no bus,
 * so it works when the bus is missing. The bus methods fetch the connection from the shared link
 * at each call, and a watch keeps its own reference to the connection it was made on.
 */
#include <TorvaSystem/ports/AccountPort.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include <TorvaSystem/linux/BusReaders.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

// The same text serves as the service's bus name and as the interface of its root object.
constexpr const char* accounts = "org.freedesktop.Accounts";
constexpr const char* accountsPath = "/org/freedesktop/Accounts";
constexpr const char* userInterface = "org.freedesktop.Accounts.User";

class LinuxAccount final : public AccountPort {
  public:
    explicit LinuxAccount(std::shared_ptr<sdbus::BusLink> system) : system_(std::move(system)) {}

    std::optional<AccountRecord> currentAccount() override {
        auto record = accountRecord(::getuid());
        if (!record) {
            return std::nullopt;
        }
        // An absolute HOME overrides the database's folder: with HOME=/tmp/h the record says
        // /tmp/h, while an unset, empty or relative HOME leaves the database's entry.
        if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
            record->home = home;
        }
        return record;
    }

    // Takes two blocking calls: the login name is first turned into the user's object path, then
    // IconFile is read from that object. Failure of either gives nothing.
    std::optional<std::filesystem::path> serviceIconFile(const std::string& loginName) override {
        sd_bus* opened = system_->get();
        if (opened == nullptr) {
            return std::nullopt;
        }
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(opened, accounts, accountsPath, accounts, "FindUserByName",
                               error.get(), &reply, "s", loginName.c_str()) < 0) {
            return std::nullopt;
        }
        // Owns the reply from here on, so each return below releases it.
        const sdbus::Message ownedReply{reply};
        const auto user = sdbus::readObjectPath(reply);
        if (!user) {
            return std::nullopt;
        }
        sd_bus_message* property = nullptr;
        sdbus::Error propertyError;
        if (sd_bus_get_property(opened, accounts, user->c_str(), userInterface, "IconFile",
                                propertyError.get(), &property, "s") < 0) {
            return std::nullopt;
        }
        const sdbus::Message ownedProperty{property};
        // The service answers the empty string when the user has no picture.
        const auto icon = sdbus::readIconFile(property);
        if (!icon) {
            return std::nullopt;
        }
        return std::filesystem::path{*icon};
    }

    // The result is never null: when the bus cannot be opened or the match is refused, the caller
    // gets a watch that stays silent. The rule names no object path, so a change to any user's
    // account calls back.
    std::unique_ptr<Subscription> watchChanges(std::function<void()> onChanged) override {
        auto watch = std::make_unique<Watch>(std::move(onChanged));
        sd_bus* bus = system_->get();
        if (bus == nullptr) {
            return watch;
        }
        // The bus delivers a signal with a well-known sender only from that name's owner.
        const std::string rule = std::string{"type='signal',sender='"} + accounts +
                                 "',interface='" + userInterface + "',member='Changed'";
        sd_bus_slot* slot = nullptr;
        // The slot is given the watch's heap address, which stays the same when the unique_ptr is
        // returned.
        if (sd_bus_add_match(bus, &slot, rule.c_str(), &Watch::onSignal, watch.get()) >= 0) {
            watch->slot.reset(slot);
            watch->bus.reset(sd_bus_ref(bus));
        }
        return watch;
    }

  private:
    struct Watch final : Subscription {
        explicit Watch(std::function<void()> onChanged) : onChanged(std::move(onChanged)) {}
        static int onSignal(sd_bus_message*, void* userdata, sd_bus_error*) {
            static_cast<Watch*>(userdata)->onChanged();
            // Returning 0 leaves the signal unclaimed, so other matches on the shared connection
            // still see it.
            return 0;
        }
        std::function<void()> onChanged;
        // Members are destroyed in reverse order, so the slot below is released while this
        // reference still holds the connection.
        sdbus::BusRef bus;
        sdbus::Slot slot;
    };

    std::shared_ptr<sdbus::BusLink> system_;
};

}  // namespace

std::optional<AccountRecord> accountRecord(uid_t uid) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, and the buffer then starts at 4096 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* result = nullptr;
    int error = 0;
    // ERANGE means the entry did not fit. The buffer doubles until it reaches 1 MiB, eight times
    // from 4096; if that is still too small, the error remains and the result is nothing.
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result)) == ERANGE &&
           buffer.size() < std::size_t{1024} * 1024) {
        buffer.resize(buffer.size() * 2);
    }
    // An unknown uid is not an error to getpwuid_r: it returns 0 and leaves the result null.
    if (error != 0 || result == nullptr) {
        return std::nullopt;
    }
    // The entry's texts point into the buffer, so the record must be built before the buffer goes;
    // a null field becomes an empty text.
    return AccountRecord{entry.pw_name != nullptr ? entry.pw_name : "",
                         entry.pw_gecos != nullptr ? entry.pw_gecos : "",
                         entry.pw_dir != nullptr ? entry.pw_dir : ""};
}

std::unique_ptr<AccountPort> makeAccountPort(std::shared_ptr<sdbus::BusLink> system) {
    return std::make_unique<LinuxAccount>(std::move(system));
}

}  // namespace torva
