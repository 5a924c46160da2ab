#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/ports/MainAppPort.hpp>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <TorvaSystem/linux/BusNames.hpp>
#include <TorvaSystem/linux/BusReaders.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

using sdbus::busName;
using sdbus::busPath;

// The main app owns the session-bus name `Brand.bundleIdentifier` while it runs. Its end, clean
// or not, is the bus's NameOwnerChanged for that name with an empty new owner. Only the bus
// itself may tell us so: the match names the bus as sender, and the handler checks it again
// because a peer can address a look-alike signal straight to this connection.
class LinuxMainApp final : public MainAppPort {
  public:
    explicit LinuxMainApp(std::shared_ptr<sdbus::BusLink> session) : session_(std::move(session)) {}

    void watchTerminations(std::function<void()> onTerminated) override {
        sd_bus* bus = connection();
        onTerminated_ = std::move(onTerminated);
        const std::string rule = std::string{"type='signal',sender='"} + busName + "',path='" +
                                 busPath + "',interface='" + busName +
                                 "',member='NameOwnerChanged',arg0='" +
                                 std::string{Brand::bundleIdentifier} + "'";
        sd_bus_slot* slot = nullptr;
        // Synchronous: the bus has the rule before this returns, so no termination after it is
        // missed.
        const int r = sd_bus_add_match(bus, &slot, rule.c_str(), &LinuxMainApp::onSignal, this);
        if (r < 0) {
            throw std::runtime_error(std::string{"cannot watch the main app on the session bus: "} +
                                     std::strerror(-r));
        }
        slot_.reset(slot);
    }

    bool isRunning() override {
        sd_bus* bus = nullptr;
        try {
            bus = connection();
        } catch (const std::runtime_error&) {
            return false;
        }
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        const std::string name{Brand::bundleIdentifier};
        if (sd_bus_call_method(bus, busName, busPath, busName, "NameHasOwner", error.get(), &reply,
                               "s", name.c_str()) < 0) {
            return false;
        }
        sdbus::Message owned{reply};
        return sdbus::readBoolean(reply).value_or(false);
    }

    void watchConnectionLoss(std::function<void()> onLost) override {
        sd_bus* bus = connection();
        onLost_ = std::move(onLost);
        sd_bus_slot* slot = nullptr;
        // The connection's own, local notice of its end, handed to filters before anything else.
        if (sd_bus_add_filter(bus, &slot, &LinuxMainApp::onMessage, this) < 0) {
            throw std::runtime_error("cannot watch the session bus connection");
        }
        lossSlot_.reset(slot);
    }

  private:
    /// The connection this port watches on: the link's at the first use, kept from then on (a
    /// later connection of the link would not carry this port's subscription).
    sd_bus* connection() {
        if (!bus_) {
            sd_bus* bus = session_->get();
            if (bus == nullptr) {
                throw std::runtime_error(std::string{"no session bus: "} +
                                         std::strerror(session_->lastError()));
            }
            bus_.reset(sd_bus_ref(bus));
        }
        return bus_.get();
    }

    static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LinuxMainApp*>(userdata);
        if (sd_bus_message_is_signal(message, "org.freedesktop.DBus.Local", "Disconnected") > 0 &&
            self->onLost_) {
            auto onLost = std::exchange(self->onLost_, nullptr);
            onLost();
        }
        return 0;
    }

    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LinuxMainApp*>(userdata);
        if (!sdbus::sameText(sd_bus_message_get_sender(message), busName)) {
            return 0;
        }
        const auto change = sdbus::readNameOwnerChange(message);
        if (!change || change->name != Brand::bundleIdentifier || change->oldOwner.empty() ||
            !change->newOwner.empty()) {
            return 0;
        }
        if (self->onTerminated_) {
            self->onTerminated_();
        }
        return 0;
    }

    std::shared_ptr<sdbus::BusLink> session_;
    sdbus::BusRef bus_;
    sdbus::Slot slot_;
    sdbus::Slot lossSlot_;
    std::function<void()> onTerminated_;
    std::function<void()> onLost_;
};

}  // namespace

std::unique_ptr<MainAppPort> makeMainAppPort(std::shared_ptr<sdbus::BusLink> session) {
    return std::make_unique<LinuxMainApp>(std::move(session));
}

}  // namespace torva
