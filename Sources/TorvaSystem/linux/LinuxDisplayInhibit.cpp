#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/DisplayInhibitPort.hpp>

#include <set>

#include "BusReaders.hpp"
#include "SdBus.hpp"

namespace torva {

namespace {

constexpr const char* screenSaver = "org.freedesktop.ScreenSaver";

// One session-bus connection, opened by the first inhibit and closed when the last inhibit is
// lifted or the first one fails: the screen saver drops a connection's inhibits when it closes.
// While open it is served by the loop, so that nothing piles up unread on it.
class LinuxDisplayInhibit final : public DisplayInhibitPort {
  public:
    explicit LinuxDisplayInhibit(MainLoop& loop) : loop_(loop) {}
    ~LinuxDisplayInhibit() override { close(); }

    std::optional<std::uint32_t> inhibit(const std::string& application,
                                         const std::string& reason) override {
        sd_bus* bus = open();
        if (bus == nullptr) {
            return std::nullopt;
        }
        // The common path first; some desktops serve the interface at "/ScreenSaver" only.
        for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
            sdbus::Error error;
            sd_bus_message* reply = nullptr;
            if (sd_bus_call_method(bus, screenSaver, path, screenSaver, "Inhibit", error.get(),
                                   &reply, "ss", application.c_str(), reason.c_str()) >= 0) {
                sdbus::Message owned{reply};
                const auto cookie = sdbus::readUInt32(reply);
                if (!cookie) {
                    break;
                }
                cookies_.insert(*cookie);
                return cookie;
            }
            if (!sd_bus_error_has_names(error.get(), SD_BUS_ERROR_UNKNOWN_OBJECT,
                                        SD_BUS_ERROR_UNKNOWN_METHOD,
                                        SD_BUS_ERROR_UNKNOWN_INTERFACE)) {
                break;
            }
        }
        closeIfUnused();
        return std::nullopt;
    }

    void uninhibit(std::uint32_t cookie) override {
        if (cookies_.erase(cookie) == 0 || !bus_) {
            return;
        }
        for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
            sdbus::Error error;
            if (sd_bus_call_method(bus_.get(), screenSaver, path, screenSaver, "UnInhibit",
                                   error.get(), nullptr, "u", cookie) >= 0 ||
                !sd_bus_error_has_names(error.get(), SD_BUS_ERROR_UNKNOWN_OBJECT,
                                        SD_BUS_ERROR_UNKNOWN_METHOD,
                                        SD_BUS_ERROR_UNKNOWN_INTERFACE)) {
                break;
            }
        }
        closeIfUnused();
    }

  private:
    sd_bus* open() {
        if (bus_ && sd_bus_is_open(bus_.get()) <= 0) {
            // The bus or the connection went away, and every inhibit with it.
            close();
        }
        if (!bus_) {
            sd_bus* fresh = nullptr;
            if (sd_bus_open_user(&fresh) < 0) {
                return nullptr;
            }
            sd_bus_set_method_call_timeout(fresh, sdbus::callTimeoutMicroseconds);
            sd_bus_attach_event(fresh, loop_.native(), 0);
            bus_.reset(fresh);
        }
        return bus_.get();
    }

    void closeIfUnused() {
        if (cookies_.empty()) {
            close();
        }
    }

    void close() {
        cookies_.clear();
        if (bus_) {
            sd_bus_detach_event(bus_.get());
            bus_.reset();
        }
    }

    MainLoop& loop_;
    sdbus::Bus bus_;
    std::set<std::uint32_t> cookies_;
};

}  // namespace

std::unique_ptr<DisplayInhibitPort> makeDisplayInhibitPort(MainLoop& loop) {
    return std::make_unique<LinuxDisplayInhibit>(loop);
}

}  // namespace torva
