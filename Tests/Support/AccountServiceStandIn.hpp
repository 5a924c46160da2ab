#pragma once
// A stand-in account service for tests: a private "system" bus of its own with python3-dbusmock
// serving org.freedesktop.Accounts on it. `addUser` gives a login name a user object with a
// picture file (the empty string for none); `FindUserByName` answers for those names and fails
// for others, as the real service does. `address()` is the bus to put in DBUS_SYSTEM_BUS_ADDRESS.
// Its processes are stopped by pid when it is destroyed. Fails by throwing std::runtime_error.

#include <systemd/sd-bus.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <GuardHarness.hpp>

namespace torva::test {

class AccountServiceStandIn {
  public:
    explicit AccountServiceStandIn(const std::filesystem::path& folder)
        : bus_(folder / "system-bus"), client_(bus_.address()) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (!std::string_view{*e}.starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) {
                env.emplace_back(*e);
            }
        }
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address());
        service_ = harness::ChildProcess{{"/usr/bin/python3", "-m", "dbusmock", "--system",
                                          accounts, "/org/freedesktop/Accounts", accounts},
                                         env};
        if (!client_.waitForName(accounts, 15'000)) {
            throw std::runtime_error("the account service stand-in did not start");
        }
        defineFindUserByName();
    }

    const std::string& address() const { return bus_.address(); }

    void addUser(const std::string& loginName, const std::string& iconFile) {
        const std::string path =
            "/org/freedesktop/Accounts/User" + std::to_string(users_.size() + 1);
        sd_bus_message* message = nullptr;
        check(sd_bus_message_new_method_call(client_.get(), &message, accounts,
                                             "/org/freedesktop/Accounts", mock, "AddObject"));
        sd_bus_message_append(message, "ss", path.c_str(), "org.freedesktop.Accounts.User");
        sd_bus_message_append(message, "a{sv}", 2, "UserName", "s", loginName.c_str(), "IconFile",
                              "s", iconFile.c_str());
        sd_bus_message_append(message, "a(ssss)", 0);
        send(message);
        users_.emplace_back(loginName, path);
        defineFindUserByName();
    }

    /// The service says the user `loginName` (one added) changed, as the real one does after a
    /// new name or picture.
    void changed(const std::string& loginName) {
        for (const auto& [name, path] : users_) {
            if (name == loginName) {
                call(path.c_str(), "EmitSignal", "sssav", "org.freedesktop.Accounts.User",
                     "Changed", "", 0);
            }
        }
    }

  private:
    static constexpr const char* accounts = "org.freedesktop.Accounts";
    static constexpr const char* mock = "org.freedesktop.DBus.Mock";

    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (const char c : text) {
            if (c == '\'' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        return out + "'";
    }

    static void check(int r) {
        if (r < 0) {
            throw std::runtime_error("account service stand-in: " + std::to_string(r));
        }
    }

    void send(sd_bus_message* message) {
        sd_bus_error error{};
        const int r = sd_bus_call(client_.get(), message, 10'000'000, &error, nullptr);
        sd_bus_message_unref(message);
        const std::string text = error.message != nullptr ? error.message : "";
        sd_bus_error_free(&error);
        if (r < 0) {
            throw std::runtime_error("account service stand-in: " + text);
        }
    }

    template <typename... Args>
    void call(const char* path, const char* method, const char* types, Args... args) {
        sd_bus_message* message = nullptr;
        check(
            sd_bus_message_new_method_call(client_.get(), &message, accounts, path, mock, method));
        check(sd_bus_message_append(message, types, args...));
        send(message);
    }

    // FindUserByName answers from a table of the users added so far.
    void defineFindUserByName() {
        std::string table = "users = {";
        for (const auto& [name, path] : users_) {
            table += quoted(name) + ": " + quoted(path) + ", ";
        }
        table += "}\n";
        const std::string code =
            table +
            "if args[0] in users:\n"
            "    ret = dbus.ObjectPath(users[args[0]])\n"
            "else:\n"
            "    raise dbus.exceptions.DBusException('Failed to look up user', "
            "name='org.freedesktop.Accounts.Error.Failed')";
        call("/org/freedesktop/Accounts", "AddMethod", "sssss", accounts, "FindUserByName", "s",
             "o", code.c_str());
    }

    harness::PrivateBus bus_;
    harness::BusConnection client_;
    harness::ChildProcess service_;
    std::vector<std::pair<std::string, std::string>> users_;
};

}  // namespace torva::test
