#pragma once
// A stand-in desktop portal for tests: python3-dbusmock serving org.freedesktop.portal.Desktop's
// Settings at /org/freedesktop/portal/desktop on a bus the caller names. Its reads answer for the
// keys of the appearance namespace as `answers` (and later `answer`) say; a newer portal answers
// ReadOne (the value in a variant) and Read (one variant more), an older one only Read (ReadOne
// is an unknown method to it). The reads are defined by a template of its own (written into
// `folder`), so that they are there before the first call is served: the name is taken before
// the template loads, but nothing is answered until it has. `change` makes it say a setting
// changed, as itself. Stopped by pid when destroyed (or by `stop`). Throws std::runtime_error
// when it does not start or a call to it fails.

#include <systemd/sd-bus.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <GuardHarness.hpp>

namespace torva::test {

class PortalStandIn {
  public:
    enum class Kind { newer, older };

    /// `answers`: a python expression of each key's value, as `answer` takes it.
    PortalStandIn(const std::string& sessionAddress, const std::filesystem::path& folder,
                  Kind kind = Kind::newer, std::map<std::string, std::string> answers = {})
        : client_(sessionAddress), kind_(kind), answers_(std::move(answers)) {
        const auto templateFile = folder / "portal_settings_stand_in.py";
        std::ofstream{templateFile}
            << "BUS_NAME = '" << name << "'\n"
            << "MAIN_OBJ = '" << path << "'\n"
            << "MAIN_IFACE = '" << settings << "'\n"
            << "SYSTEM_BUS = False\n"
            << "def load(mock, parameters):\n"
            << "    for method, code in parameters.items():\n"
            << "        mock.AddMethod(MAIN_IFACE, method, 'ss', 'v', code)\n";
        const auto [readOne, read] = readCode();
        const std::string parameters =
            "{\"ReadOne\": " + jsonText(readOne) + ", \"Read\": " + jsonText(read) + "}";
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (!std::string_view{*e}.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
                env.emplace_back(*e);
            }
        }
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionAddress);
        service_ =
            harness::ChildProcess{{"/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                                   templateFile.string(), "--parameters", parameters},
                                  env};
        if (!client_.waitForName(name, 15'000)) {
            throw std::runtime_error("the portal stand-in did not start");
        }
    }

    /// What the reads answer for `key` of "org.freedesktop.appearance": a python expression of
    /// the value, such as "dbus.UInt32(1)" (ReadOne wraps it in the variant of its signature,
    /// Read in one more); empty for "not found", as the portal answers for a key it lacks.
    void answer(const std::string& key, const std::string& value) {
        if (value.empty()) {
            answers_.erase(key);
        } else {
            answers_[key] = value;
        }
        defineReads();
    }

    void setKind(Kind kind) {
        kind_ = kind;
        defineReads();
    }

    /// The portal says `key` of `nameSpace` changed; `appendValue` appends the value's variant
    /// (`sd_bus_message_append(m, "v", "u", 1)`). Asked through `via` (default: the stand-in's
    /// own connection), so the signal comes after whatever `via` sent before.
    void change(const char* key, const std::function<void(sd_bus_message*)>& appendValue,
                sd_bus* via = nullptr, const char* nameSpace = appearance) {
        sd_bus_message* call = nullptr;
        check(sd_bus_message_new_method_call(via != nullptr ? via : client_.get(), &call, name,
                                             path, mock, "EmitSignal"));
        check(sd_bus_message_append(call, "sss", settings, "SettingChanged", "ssv"));
        check(sd_bus_message_open_container(call, 'a', "v"));
        check(sd_bus_message_append(call, "v", "s", nameSpace));
        check(sd_bus_message_append(call, "v", "s", key));
        appendValue(call);
        check(sd_bus_message_close_container(call));
        send(call, via);
    }

    /// How many calls of `method` the portal has handled since the last `forgetCalls`.
    std::size_t calls(const char* method) {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(client_.get(), name, path, mock, "GetMethodCalls", &error,
                                         &reply, "s", method);
        sd_bus_error_free(&error);
        check(r);
        std::size_t count = 0;
        check(sd_bus_message_enter_container(reply, 'a', "(tav)"));
        while (sd_bus_message_at_end(reply, 0) == 0) {
            check(sd_bus_message_skip(reply, "(tav)"));
            ++count;
        }
        sd_bus_message_unref(reply);
        return count;
    }
    void forgetCalls() { call("ClearCalls", ""); }

    void stop() { service_.stop(); }

    static constexpr const char* name = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* settings = "org.freedesktop.portal.Settings";
    static constexpr const char* appearance = "org.freedesktop.appearance";

  private:
    static constexpr const char* mock = "org.freedesktop.DBus.Mock";

    static void check(int r) {
        if (r < 0) {
            throw std::runtime_error("portal stand-in: " + std::to_string(r));
        }
    }

    void send(sd_bus_message* message, sd_bus* via = nullptr) {
        sd_bus_error error{};
        const int r =
            sd_bus_call(via != nullptr ? via : client_.get(), message, 10'000'000, &error, nullptr);
        sd_bus_message_unref(message);
        const std::string text = error.message != nullptr ? error.message : "";
        sd_bus_error_free(&error);
        if (r < 0) {
            throw std::runtime_error("portal stand-in: " + text);
        }
    }

    template <typename... Args>
    void call(const char* method, const char* types, Args... args) {
        sd_bus_message* message = nullptr;
        check(sd_bus_message_new_method_call(client_.get(), &message, name, path, mock, method));
        check(sd_bus_message_append(message, types, args...));
        send(message);
    }

    static std::string jsonText(const std::string& text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else {
                out += c;
            }
        }
        return out + "\"";
    }

    // The code of ReadOne and Read: both answer from a table of the answers set so far; an older
    // portal's ReadOne fails as a method nobody serves does.
    std::pair<std::string, std::string> readCode() const {
        std::string table = "answers = {";
        for (const auto& [key, value] : answers_) {
            table += "'" + key + "': " + value + ", ";
        }
        table += "}\n";
        const std::string find =
            table + "if args[0] != '" + appearance +
            "' or args[1] not in answers:\n"
            "    raise dbus.exceptions.DBusException('Requested setting not found', "
            "name='org.freedesktop.portal.Error.NotFound')\n"
            "value = answers[args[1]]\n";
        return {kind_ == Kind::older ? "raise dbus.exceptions.DBusException('No such method', "
                                       "name='org.freedesktop.DBus.Error.UnknownMethod')"
                                     : find + "ret = value",
                find + "ret = type(value)(value, variant_level=max(2, value.variant_level + 1))"};
    }

    void defineReads() {
        const auto [readOne, read] = readCode();
        call("AddMethod", "sssss", settings, "ReadOne", "ss", "v", readOne.c_str());
        call("AddMethod", "sssss", settings, "Read", "ss", "v", read.c_str());
    }

    harness::BusConnection client_;
    Kind kind_;
    std::map<std::string, std::string> answers_;
    harness::ChildProcess service_;
};

}  // namespace torva::test
