#include <TorvaSystem/ports/AppearanceSettingPort.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <TorvaSystem/linux/BusNames.hpp>
#include <TorvaSystem/linux/BusReaders.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>
#include <TorvaSystem/linux/PortalSettings.hpp>

namespace torva {

namespace {

using sdbus::busName;
using sdbus::busPath;
using sdbus::sameText;
namespace portal = sdbus::portal;

// The desktop portal's colour scheme and contrast (PortalSettings.hpp). Nothing here waits on the
// portal: the first use adds the match rules and sends the reads, and the answers, the portal's
// changes and its comings and goings are handled as the loop delivers them. Until the portal has
// answered a setting, and whenever it does not run, that setting is not said.
//
// Only the portal's current owner is heard: its unique name is asked of the bus and kept from
// the bus's own NameOwnerChanged. The match rule names the portal as sender, so the bus routes
// only the owner's broadcasts to us; a peer can still address a look-alike straight to this
// connection, which sd-bus's local match lets through, so each signal's sender is checked too.
// Replies need no such check: the bus passes a reply only from the peer the call went to.
class LinuxPortalAppearance final : public AppearanceSettingPort {
  public:
    explicit LinuxPortalAppearance(std::shared_ptr<sdbus::BusLink> session)
        : session_(std::move(session)) {}

    PublishedAppearance published() override {
        start();
        return published_;
    }

    std::unique_ptr<Subscription> watch(std::function<void()> changed) override {
        start();
        const std::uint64_t id = nextWatch_++;
        watchers_.emplace(id, std::make_shared<std::function<void()>>(std::move(changed)));
        return std::make_unique<WatchOf>(*this, id);
    }

  private:
    class WatchOf final : public Subscription {
      public:
        WatchOf(LinuxPortalAppearance& owner, std::uint64_t id) : owner_(owner), id_(id) {}
        ~WatchOf() override { owner_.watchers_.erase(id_); }

      private:
        LinuxPortalAppearance& owner_;
        std::uint64_t id_;
    };

    // One setting of the appearance namespace: what the portal last said of it, and the read
    // still out for it (dropping the slot forgets the call).
    struct Setting {
        LinuxPortalAppearance* owner;
        const char* key;
        std::optional<bool> (*meaning)(std::optional<std::uint32_t>);
        std::optional<bool> said;
        sdbus::Slot read;
    };

    // On the first use, and again on each use while there is no session bus.
    void start() {
        if (bus_) {
            return;
        }
        sd_bus* bus = session_->get();
        if (bus == nullptr) {
            return;
        }
        bus_.reset(sd_bus_ref(bus));
        // Sent in this order on one connection, so the bus has both rules before it routes the
        // first read: no change after a read is missed.
        ownerMatch_ = addMatch(std::string{"type='signal',sender='"} + busName + "',path='" +
                                   busPath + "',interface='" + busName +
                                   "',member='NameOwnerChanged',arg0='" + portal::name + "'",
                               &LinuxPortalAppearance::onOwnerChanged);
        changeMatch_ = addMatch(std::string{"type='signal',sender='"} + portal::name + "',path='" +
                                    portal::path + "',interface='" + portal::settings +
                                    "',member='SettingChanged',arg0='" + portal::appearance + "'",
                                &LinuxPortalAppearance::onSettingChanged);
        sd_bus_slot* slot = nullptr;
        if (sd_bus_call_method_async(bus_.get(), &slot, busName, busPath, busName, "GetNameOwner",
                                     &LinuxPortalAppearance::onOwner, this, "s",
                                     portal::name) >= 0) {
            ownerCall_.reset(slot);
        }
        readAll();
    }

    sdbus::Slot addMatch(const std::string& rule, sd_bus_message_handler_t handler) {
        sd_bus_slot* slot = nullptr;
        // With an install handler of its own, a refused rule only means that its changes go
        // unheard (without one, sd-bus would close the shared connection).
        if (sd_bus_add_match_async(bus_.get(), &slot, rule.c_str(), handler,
                                   &LinuxPortalAppearance::onMatchAdded, this) < 0) {
            return {};
        }
        return sdbus::Slot{slot};
    }

    static int onMatchAdded(sd_bus_message*, void*, sd_bus_error*) { return 0; }

    // Asks for every setting anew; a read still out is forgotten.
    void readAll() {
        for (Setting* setting : {&colorScheme_, &contrast_}) {
            setting->read = call("ReadOne", &LinuxPortalAppearance::onReadOne, *setting);
        }
    }

    sdbus::Slot call(const char* method, sd_bus_message_handler_t handler, Setting& setting) {
        sd_bus_slot* slot = nullptr;
        if (!bus_ || sd_bus_call_method_async(bus_.get(), &slot, portal::name, portal::path,
                                              portal::settings, method, handler, &setting, "ss",
                                              portal::appearance, setting.key) < 0) {
            return {};
        }
        return sdbus::Slot{slot};
    }

    static int onReadOne(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* setting = static_cast<Setting*>(userdata);
        if (sd_bus_message_is_method_error(reply, SD_BUS_ERROR_UNKNOWN_METHOD)) {
            // An older portal. The slot of this call goes with the assignment: the reply stays
            // valid, and the handler returns at once.
            setting->read = setting->owner->call("Read", &LinuxPortalAppearance::onRead, *setting);
            return 0;
        }
        return onRead(reply, userdata, nullptr);
    }

    static int onRead(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* setting = static_cast<Setting*>(userdata);
        // An error (no portal, a setting it does not know, no answer in time) says nothing.
        const std::optional<std::uint32_t> number = sd_bus_message_is_method_error(reply, nullptr)
                                                        ? std::nullopt
                                                        : portal::readSettingNumber(reply);
        setting->said = setting->meaning(number);
        setting->read.reset();
        setting->owner->update();
        return 0;
    }

    static int onOwner(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LinuxPortalAppearance*>(userdata);
        // Newer than any NameOwnerChanged that came before it; a later one comes after it.
        if (!sd_bus_message_is_method_error(reply, nullptr)) {
            if (auto owner = sdbus::readString(reply)) {
                self->owner_ = std::move(*owner);
            }
        }
        self->ownerCall_.reset();
        return 0;
    }

    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LinuxPortalAppearance*>(userdata);
        if (!sameText(sd_bus_message_get_sender(message), busName)) {
            return 0;
        }
        auto change = sdbus::readNameOwnerChange(message);
        if (!change || change->name != portal::name) {
            return 0;
        }
        self->owner_ = std::move(change->newOwner);
        if (self->owner_.empty()) {
            // Gone: nothing is said until a portal answers again.
            for (Setting* setting : {&self->colorScheme_, &self->contrast_}) {
                setting->read.reset();
                setting->said.reset();
            }
            self->update();
        } else {
            // A portal started, or another took the name over: it is asked anew, and what the
            // last one said holds until it answers.
            self->readAll();
        }
        return 0;
    }

    static int onSettingChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LinuxPortalAppearance*>(userdata);
        if (self->owner_.empty() ||
            !sameText(sd_bus_message_get_sender(message), self->owner_.c_str()) ||
            !sameText(sd_bus_message_get_path(message), portal::path)) {
            return 0;
        }
        const auto change = portal::readSettingChanged(message);
        if (!change || change->nameSpace != portal::appearance) {
            return 0;
        }
        for (Setting* setting : {&self->colorScheme_, &self->contrast_}) {
            if (change->key == setting->key) {
                setting->said = setting->meaning(change->number);
                self->update();
                return 0;
            }
        }
        return 0;
    }

    // Tells the watchers when what is said changed. The last thing a handler does: a watcher may
    // end its watch from inside.
    void update() {
        const PublishedAppearance now{.dark = colorScheme_.said, .higherContrast = contrast_.said};
        if (now == published_) {
            return;
        }
        published_ = now;
        const std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> live{
            watchers_.begin(), watchers_.end()};
        for (const auto& [id, changed] : live) {
            if (watchers_.contains(id)) {  // not ended by an earlier one
                (*changed)();
            }
        }
    }

    std::shared_ptr<sdbus::BusLink> session_;
    // The connection at the first use, kept from then on: a later connection of the link would
    // not carry this port's rules.
    sdbus::BusRef bus_;
    std::string owner_;
    PublishedAppearance published_;
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> watchers_;
    std::uint64_t nextWatch_ = 1;
    // Last, so that their calls and rules end first: no handler runs on a half-destroyed port.
    Setting colorScheme_{this, portal::colorSchemeKey, &portal::darkFromColorScheme, {}, {}};
    Setting contrast_{this, portal::contrastKey, &portal::higherContrastFromContrast, {}, {}};
    sdbus::Slot ownerCall_;
    sdbus::Slot ownerMatch_;
    sdbus::Slot changeMatch_;
};

}  // namespace

std::unique_ptr<AppearanceSettingPort> makePortalAppearancePort(
    std::shared_ptr<sdbus::BusLink> session) {
    return std::make_unique<LinuxPortalAppearance>(std::move(session));
}

}  // namespace torva
