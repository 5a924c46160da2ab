/*
 * Starts systemd units over the session bus and writes error lines to syslog. The result of
 * startUnit reads the opposite way from a success flag: nullopt means systemd accepted the
 * request, and a string is the reason it failed.
 */
#include <TorvaSystem/ports/ServiceJobPort.hpp>

#include <syslog.h>

#include <cstring>
#include <utility>

#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

class LinuxServiceJob final : public ServiceJobPort {
  public:
    explicit LinuxServiceJob(std::shared_ptr<sdbus::BusLink> session)
        : session_(std::move(session)) {}

    std::optional<std::string> startUnit(const std::string& unit) override {
        sd_bus* bus = session_->get();
        if (bus == nullptr) {
            return std::string{"no session bus: "} + std::strerror(session_->lastError());
        }
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        // A successful reply means the start job was queued, not that the unit is running. With
        // "replace", a conflicting job already queued gives way to this one.
        const int r =
            sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                               "org.freedesktop.systemd1.Manager", "StartUnit", error.get(), &reply,
                               "ss", unit.c_str(), "replace");
        if (r < 0) {
            const sd_bus_error* e = error.get();
            // The most telling text wins: the error's message, then its name, then the text for
            // the negative errno in r.
            if (e->message != nullptr && *e->message != '\0') {
                return std::string{e->message};
            }
            return std::string{e->name != nullptr ? e->name : std::strerror(-r)};
        }
        sd_bus_message_unref(reply);
        return std::nullopt;
    }

    void logLine(const std::string& line) override {
        // The line is data, never a format.
        syslog(LOG_USER | LOG_ERR, "%s", line.c_str());
    }

  private:
    std::shared_ptr<sdbus::BusLink> session_;
};

}  // namespace

std::unique_ptr<ServiceJobPort> makeServiceJobPort(std::shared_ptr<sdbus::BusLink> session) {
    return std::make_unique<LinuxServiceJob>(std::move(session));
}

}  // namespace torva
