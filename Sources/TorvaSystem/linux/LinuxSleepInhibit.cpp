#include <TorvaSystem/ports/SleepInhibitPort.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include <TorvaSystem/linux/BusNames.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

using sdbus::login1;
using sdbus::login1Manager;
using sdbus::login1Path;

// The login manager keeps a delay inhibitor for as long as any copy of the descriptor it handed
// out stays open: the hold is our one copy, closed when it ends.
class DescriptorHold final : public SleepInhibitPort::Hold {
  public:
    explicit DescriptorHold(int fd) : fd_(fd) {}
    ~DescriptorHold() override { ::close(fd_); }

  private:
    int fd_;
};

// `Inhibit(what, who, why, mode)` on the system bus's shared connection, waiting for the answer
// (bounded by the call timeout). The descriptor in the reply belongs to the message; ours is a
// duplicate, close-on-exec so that no child keeps the login manager waiting.
class LinuxSleepInhibit final : public SleepInhibitPort {
  public:
    explicit LinuxSleepInhibit(std::shared_ptr<sdbus::BusLink> system)
        : system_(std::move(system)) {}

    bool idleInhibited() override {
        sd_bus* bus = system_->get();
        if (bus == nullptr) {
            return false;
        }
        sdbus::Error error;
        char* blocked = nullptr;
        if (sd_bus_get_property_string(bus, login1, login1Path, login1Manager, "BlockInhibited",
                                       error.get(), &blocked) < 0 ||
            blocked == nullptr) {
            return false;
        }
        // A colon-separated list of what is blocked: "sleep:idle:handle-lid-switch".
        const std::string what{blocked};
        std::free(blocked);
        std::size_t start = 0;
        while (start <= what.size()) {
            const std::size_t end = std::min(what.find(':', start), what.size());
            if (what.compare(start, end - start, "idle") == 0) {
                return true;
            }
            start = end + 1;
        }
        return false;
    }

    std::unique_ptr<Hold> delaySleep(const std::string& who, const std::string& why) override {
        sd_bus* bus = system_->get();
        if (bus == nullptr) {
            return nullptr;
        }
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, login1, login1Path, login1Manager, "Inhibit", error.get(),
                               &reply, "ssss", "sleep", who.c_str(), why.c_str(), "delay") < 0) {
            return nullptr;
        }
        sdbus::Message owned{reply};
        int fd = -1;
        if (sd_bus_message_read(reply, "h", &fd) <= 0 || fd < 0) {
            return nullptr;
        }
        const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (kept < 0) {
            return nullptr;
        }
        return std::make_unique<DescriptorHold>(kept);
    }

  private:
    std::shared_ptr<sdbus::BusLink> system_;
};

}  // namespace

std::unique_ptr<SleepInhibitPort> makeSleepInhibitPort(std::shared_ptr<sdbus::BusLink> system) {
    return std::make_unique<LinuxSleepInhibit>(std::move(system));
}

}  // namespace torva
