#include <TorvaSystem/ports/NotificationPort.hpp>

#include <TorvaCore/foundation/Brand.hpp>

#include <utility>

#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

constexpr const char* server = "org.freedesktop.Notifications";
constexpr const char* serverPath = "/org/freedesktop/Notifications";

class LinuxNotifications final : public NotificationPort {
  public:
    explicit LinuxNotifications(std::shared_ptr<sdbus::BusLink> session)
        : session_(std::move(session)) {}

    void show(const std::string& title, const std::string& body) override {
        sd_bus* bus = session_->get();
        if (bus == nullptr) {
            return;
        }
        sd_bus_message* message = nullptr;
        if (sd_bus_message_new_method_call(bus, &message, server, serverPath, server, "Notify") <
            0) {
            return;
        }
        const sdbus::Message owned{message};
        // Notify(app name, replaces id, icon, summary, body, actions, hints, expiry): the
        // server's default expiry, no actions. The summary is plain text to every server; the
        // body may be read as markup, so it is escaped.
        const std::string escaped = notificationBody(body);
        const std::string name{Brand::name};
        const std::string entry{Brand::bundleIdentifier};
        if (sd_bus_message_append(message, "susssas", name.c_str(), 0u, "", title.c_str(),
                                  escaped.c_str(), 0) < 0 ||
            sd_bus_message_append(message, "a{sv}", 1, "desktop-entry", "s", entry.c_str()) < 0 ||
            sd_bus_message_append(message, "i", -1) < 0) {
            return;
        }
        // Sent without waiting: the answer (the notice's id) is of no use, and a slow server
        // must not hold up the loop. The bus may start the server for it.
        (void)sd_bus_call_async(bus, nullptr, message, nullptr, nullptr, 0);
    }

  private:
    std::shared_ptr<sdbus::BusLink> session_;
};

}  // namespace

std::string notificationBody(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::unique_ptr<NotificationPort> makeNotificationPort(std::shared_ptr<sdbus::BusLink> session) {
    return std::make_unique<LinuxNotifications>(std::move(session));
}

}  // namespace torva
