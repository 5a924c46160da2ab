#include <TorvaSystem/ports/DisplayInhibitPort.hpp>

#include <set>
#include <utility>

#include <TorvaSystem/linux/BusNames.hpp>
#include <TorvaSystem/linux/BusReaders.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

using sdbus::notServedThere;
using sdbus::screenSaver;
using sdbus::screenSaverPaths;

// The screen saver drops a connection's inhibits when the connection closes. The connection here
// is the link's, shared with the other services and kept open, so every inhibit is lifted with
// `UnInhibit`: on release, and for those still held when the port is destroyed. Cookies belong
// to the connection they were asked on: once it has closed (the bus went away, or the loop ended
// and sd-bus closed it), they ended with it and nothing is sent for them.
class LinuxDisplayInhibit final : public DisplayInhibitPort {
  public:
    explicit LinuxDisplayInhibit(std::shared_ptr<sdbus::BusLink> session)
        : session_(std::move(session)) {}
    ~LinuxDisplayInhibit() override {
        for (const std::uint32_t cookie : std::set{cookies_}) {
            uninhibit(cookie);
        }
    }

    std::optional<std::uint32_t> inhibit(const std::string& application,
                                         const std::string& reason) override {
        sd_bus* bus = session_->get();
        if (bus == nullptr) {
            return std::nullopt;
        }
        if (bus != askedOn_.get()) {
            // The link has a new connection: what was held on the old one ended with it.
            cookies_.clear();
            askedOn_.reset(sd_bus_ref(bus));
        }
        for (const char* path : screenSaverPaths) {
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
            if (!notServedThere(error)) {
                break;
            }
        }
        forgetIfUnused();
        return std::nullopt;
    }

    void uninhibit(std::uint32_t cookie) override {
        if (cookies_.erase(cookie) == 0) {
            return;
        }
        if (sd_bus_is_open(askedOn_.get()) > 0) {
            for (const char* path : screenSaverPaths) {
                sdbus::Error error;
                if (sd_bus_call_method(askedOn_.get(), screenSaver, path, screenSaver, "UnInhibit",
                                       error.get(), nullptr, "u", cookie) >= 0 ||
                    !notServedThere(error)) {
                    break;
                }
            }
        }
        forgetIfUnused();
    }

  private:
    void forgetIfUnused() {
        if (cookies_.empty()) {
            askedOn_.reset();
        }
    }

    std::shared_ptr<sdbus::BusLink> session_;
    // The connection the held cookies were asked on, while any is held.
    sdbus::BusRef askedOn_;
    std::set<std::uint32_t> cookies_;
};

}  // namespace

std::unique_ptr<DisplayInhibitPort> makeDisplayInhibitPort(
    std::shared_ptr<sdbus::BusLink> session) {
    return std::make_unique<LinuxDisplayInhibit>(std::move(session));
}

}  // namespace torva
