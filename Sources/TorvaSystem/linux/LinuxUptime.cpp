#include <TorvaSystem/ports/UptimePort.hpp>

#include <time.h>

#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

// CLOCK_BOOTTIME keeps counting while the machine sleeps, like the uptime the cooldown means.
class LinuxUptime final : public UptimePort {
  public:
    double systemUptime() override {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
};

}  // namespace

std::unique_ptr<UptimePort> makeUptimePort() {
    return std::make_unique<LinuxUptime>();
}

}  // namespace torva
