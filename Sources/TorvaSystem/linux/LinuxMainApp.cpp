#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/ports/MainAppPort.hpp>

#include <poll.h>
#include <time.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "SdBus.hpp"

namespace torva {

namespace {

constexpr const char* busName = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";

// The main app owns the session-bus name `Brand.bundleIdentifier` while it runs. Its end, clean
// or not, is the bus's NameOwnerChanged for that name with an empty new owner. Only the bus
// itself may tell us so: the match names the bus as sender, and the handler checks it again
// because a peer can address a look-alike signal straight to this connection.
class LinuxMainApp final : public MainAppPort {
  public:
    LinuxMainApp() {
        sd_bus* bus = nullptr;
        const int r = sd_bus_open_user(&bus);
        if (r < 0) {
            throw std::runtime_error(std::string{"no session bus: "} + std::strerror(-r));
        }
        bus_.reset(bus);
        sd_bus_set_method_call_timeout(bus, sdbus::callTimeoutMicroseconds);
    }

    void watchTerminations(std::function<void()> onTerminated) override {
        onTerminated_ = std::move(onTerminated);
        const std::string rule = std::string{"type='signal',sender='"} + busName + "',path='" +
                                 busPath + "',interface='" + busName +
                                 "',member='NameOwnerChanged',arg0='" +
                                 std::string{Brand::bundleIdentifier} + "'";
        sd_bus_slot* slot = nullptr;
        // Synchronous: the bus has the rule before this returns, so no termination after it is
        // missed.
        const int r =
            sd_bus_add_match(bus_.get(), &slot, rule.c_str(), &LinuxMainApp::onSignal, this);
        if (r < 0) {
            throw std::runtime_error(std::string{"cannot watch the main app on the session bus: "} +
                                     std::strerror(-r));
        }
        slot_.reset(slot);
    }

    bool isRunning() override {
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        const std::string name{Brand::bundleIdentifier};
        if (sd_bus_call_method(bus_.get(), busName, busPath, busName, "NameHasOwner", error.get(),
                               &reply, "s", name.c_str()) < 0) {
            return false;
        }
        sdbus::Message owned{reply};
        int hasOwner = 0;
        if (sd_bus_message_read(reply, "b", &hasOwner) < 0) {
            return false;
        }
        return hasOwner != 0;
    }

    PollRequest pollRequest() override {
        PollRequest request;
        request.fd = sd_bus_get_fd(bus_.get());
        const int events = sd_bus_get_events(bus_.get());
        request.events = static_cast<short>(events < 0 ? POLLIN : events);
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus_.get(), &until) >= 0 && until != UINT64_MAX) {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000 +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
            request.timeoutMilliseconds =
                until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
        }
        return request;
    }

    bool dispatch() override {
        for (;;) {
            const int r = sd_bus_process(bus_.get(), nullptr);
            if (r < 0) {
                return false;
            }
            if (r == 0) {
                return sd_bus_is_open(bus_.get()) > 0;
            }
        }
    }

  private:
    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LinuxMainApp*>(userdata);
        const char* sender = sd_bus_message_get_sender(message);
        if (sender == nullptr || std::strcmp(sender, busName) != 0) {
            return 0;
        }
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) {
            return 0;
        }
        if (Brand::bundleIdentifier != name || *oldOwner == '\0' || *newOwner != '\0') {
            return 0;
        }
        if (self->onTerminated_) {
            self->onTerminated_();
        }
        return 0;
    }

    sdbus::Bus bus_;
    sdbus::Slot slot_;
    std::function<void()> onTerminated_;
};

}  // namespace

std::unique_ptr<MainAppPort> makeMainAppPort() {
    return std::make_unique<LinuxMainApp>();
}

}  // namespace torva
