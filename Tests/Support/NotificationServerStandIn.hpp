#pragma once
// A stand-in notification server for tests: python3-dbusmock's notification-daemon template on a
// bus the caller names, its method calls logged to a file. `notices()` are the Notify calls
// logged so far, each the template's line for it (the arguments as dbusmock writes them).
// Stopped by pid when destroyed. Throws std::runtime_error when it does not start.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <GuardHarness.hpp>

namespace torva::test {

class NotificationServerStandIn {
  public:
    NotificationServerStandIn(const std::string& sessionAddress,
                              const std::filesystem::path& folder)
        : log_(folder / "notifications.log") {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (!std::string_view{*e}.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
                env.emplace_back(*e);
            }
        }
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionAddress);
        server_ = harness::ChildProcess{{"/usr/bin/python3", "-m", "dbusmock", "--session",
                                         "--template", "notification_daemon", "-l", log_.string()},
                                        env};
        harness::BusConnection client{sessionAddress};
        if (!client.waitForName("org.freedesktop.Notifications", 15'000)) {
            throw std::runtime_error("the notification server stand-in did not start");
        }
    }

    std::vector<std::string> notices() const {
        std::vector<std::string> found;
        std::ifstream in{log_};
        for (std::string line; std::getline(in, line);) {
            if (line.find(" Notify ") != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

  private:
    std::filesystem::path log_;
    harness::ChildProcess server_;
};

}  // namespace torva::test
