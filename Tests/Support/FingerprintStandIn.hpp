#pragma once
// A stand-in fingerprint service for tests: a private "system" bus of its own with
// python3-dbusmock serving net.reactivated.Fprint on it, with one reader,
// /net/reactivated/Fprint/Device/0. The reader keeps fprintd's rules for its claim and scan:
// Claim when claimed is AlreadyInUse; VerifyStart needs the claim and no scan going on; VerifyStop
// needs a scan; Release needs the claim and ends any scan. Every call to the reader is logged
// (`calls`), and `claimed()` / `verifying()` say what it holds now. `verifyStatus` sends the
// service's VerifyStatus signal as the service itself. While the stand-in lives, this process's
// DBUS_SYSTEM_BUS_ADDRESS names its bus (the previous value comes back when it goes). Its
// processes are stopped by pid when it is destroyed. Fails by throwing std::runtime_error.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <GuardHarness.hpp>

namespace torva::test {

class FingerprintStandIn {
  public:
    static constexpr const char* service = "net.reactivated.Fprint";
    static constexpr const char* managerPath = "/net/reactivated/Fprint/Manager";
    static constexpr const char* devicePath = "/net/reactivated/Fprint/Device/0";
    static constexpr const char* deviceInterface = "net.reactivated.Fprint.Device";

    struct Options {
        /// Whether anything owns the service's name on the bus.
        bool running = true;
        /// Whether GetDefaultDevice answers the reader; else NoSuchDevice.
        bool device = true;
        /// Whether the user has a finger enrolled; else ListEnrolledFingers fails with
        /// NoEnrolledPrints.
        bool enrolled = true;
    };

    explicit FingerprintStandIn(const std::filesystem::path& folder)
        : FingerprintStandIn(folder, Options{}) {}
    FingerprintStandIn(const std::filesystem::path& folder, const Options& options)
        : bus_(folder / "system-bus"), adopted_(bus_.address()), client_(bus_.address()) {
        if (!options.running) {
            return;
        }
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        service_ = harness::ChildProcess{{"/usr/bin/python3", "-m", "dbusmock", "--system", service,
                                          managerPath, "net.reactivated.Fprint.Manager"},
                                         env};
        if (!client_.waitForName(service, 15'000)) {
            throw std::runtime_error("the fingerprint service stand-in did not start");
        }
        redefineManager("GetDefaultDevice", "", "o",
                        options.device ? std::string{"ret = dbus.ObjectPath('"} + devicePath + "')"
                                       : raising("NoSuchDevice"));
        addDevice(options.enrolled);
    }
    FingerprintStandIn(const FingerprintStandIn&) = delete;
    FingerprintStandIn& operator=(const FingerprintStandIn&) = delete;
    const std::string& address() const { return bus_.address(); }
    /// The stand-in's own connection, for asking the bus.
    sd_bus* client() const { return client_.get(); }

    /// Python code for a method that fails with the service's error `name`
    /// (net.reactivated.Fprint.Error.NAME).
    static std::string raising(const std::string& name) {
        return "raise dbus.exceptions.DBusException('refused', "
               "name='net.reactivated.Fprint.Error." +
               name + "')";
    }

    /// The reader's method `method` does what `code` says from now on (python3-dbusmock method
    /// code: `self`, `args`, `ret`), with the signatures given; still logged.
    void redefine(const char* method, const char* in, const char* out, const std::string& code) {
        call(devicePath, "AddMethod", "sssss", deviceInterface, method, in, out, code.c_str());
    }
    /// The same for the manager's method `method`.
    void redefineManager(const char* method, const char* in, const char* out,
                         const std::string& code) {
        call(managerPath, "AddMethod", "sssss", "", method, in, out, code.c_str());
    }

    /// The service sends VerifyStatus(result, done), from the reader's object or from `path`.
    void verifyStatus(const char* result, bool done, const char* path = devicePath) {
        sd_bus_message* message = nullptr;
        check(sd_bus_message_new_method_call(client_.get(), &message, service, devicePath, mock,
                                             "EmitSignalDetailed"));
        sd_bus_message_append(message, "sss", deviceInterface, "VerifyStatus", "sb");
        sd_bus_message_append(message, "av", 2, "s", result, "b", static_cast<int>(done));
        sd_bus_message_append(message, "a{sv}", 1, "path", "s", path);
        send(message);
    }

    /// The calls the reader received, in order, each as "Method(arg,...)": "Claim(ada)",
    /// "VerifyStart(any)", "Release()". Asked through `via` when given (a connection's own calls
    /// are answered in order, so what it sent before is in the log), else the stand-in's own
    /// connection.
    std::vector<std::string> calls(sd_bus* via = nullptr) {
        sd_bus* bus = via != nullptr ? via : client_.get();
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        const int r =
            sd_bus_call_method(bus, service, devicePath, mock, "GetCalls", &error, &reply, "");
        throwIfFailed(r, error, "GetCalls");
        std::vector<std::string> calls;
        sd_bus_message_enter_container(reply, 'a', "(tsav)");
        while (sd_bus_message_enter_container(reply, 'r', "tsav") > 0) {
            std::uint64_t time = 0;
            const char* method = nullptr;
            sd_bus_message_read(reply, "ts", &time, &method);
            std::string text = std::string{method} + "(";
            sd_bus_message_enter_container(reply, 'a', "v");
            char type = 0;
            const char* contents = nullptr;
            for (bool first = true; sd_bus_message_peek_type(reply, &type, &contents) > 0;
                 first = false) {
                // The reader's methods take strings only; anything else shows as "?".
                std::string argument = "?";
                sd_bus_message_enter_container(reply, 'v', contents);
                if (std::string_view{contents} == "s") {
                    const char* s = nullptr;
                    sd_bus_message_read(reply, "s", &s);
                    argument = s;
                } else {
                    sd_bus_message_skip(reply, contents);
                }
                sd_bus_message_exit_container(reply);
                text += (first ? "" : ",") + argument;
            }
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
            calls.push_back(text + ")");
        }
        sd_bus_message_unref(reply);
        return calls;
    }

    /// Whether the reader is claimed, and whether a scan is going on, now.
    bool claimed() { return state("Claimed"); }
    bool verifying() { return state("Verifying"); }

    /// The service ends (its process killed): its name loses its owner.
    void stop() { service_.stop(); }
    /// The bus ends (its daemon killed): every connection to it closes.
    void stopBus() { bus_.stop(); }

  private:
    static constexpr const char* mock = "org.freedesktop.DBus.Mock";

    // DBUS_SYSTEM_BUS_ADDRESS set to `address` for its life.
    class AdoptedAddress {
      public:
        explicit AdoptedAddress(const std::string& address) {
            if (const char* old = std::getenv(variable)) {
                previous_ = old;
            }
            ::setenv(variable, address.c_str(), 1);
        }
        AdoptedAddress(const AdoptedAddress&) = delete;
        AdoptedAddress& operator=(const AdoptedAddress&) = delete;
        ~AdoptedAddress() {
            if (previous_) {
                ::setenv(variable, previous_->c_str(), 1);
            } else {
                ::unsetenv(variable);
            }
        }

      private:
        static constexpr const char* variable = "DBUS_SYSTEM_BUS_ADDRESS";
        std::optional<std::string> previous_;
    };
    // The stand-in's own interface on the reader's object, holding its state as properties.
    static constexpr const char* stateInterface = "net.kavralabs.Test.FingerprintReader";

    static void check(int r) {
        if (r < 0) {
            throw std::runtime_error("fingerprint service stand-in: " + std::to_string(r));
        }
    }

    static void throwIfFailed(int r, sd_bus_error& error, const std::string& what) {
        const std::string text = error.message != nullptr ? error.message : "";
        sd_bus_error_free(&error);
        if (r < 0) {
            throw std::runtime_error("fingerprint service stand-in: " + what + ": " + text);
        }
    }

    void send(sd_bus_message* message) {
        sd_bus_error error{};
        const int r = sd_bus_call(client_.get(), message, 10'000'000, &error, nullptr);
        sd_bus_message_unref(message);
        throwIfFailed(r, error, "call");
    }

    template <typename... Args>
    void call(const char* path, const char* method, const char* types, Args... args) {
        sd_bus_message* message = nullptr;
        check(sd_bus_message_new_method_call(client_.get(), &message, service, path, mock, method));
        check(sd_bus_message_append(message, types, args...));
        send(message);
    }

    // The reader and its rules, its state under the stand-in's own interface.
    void addDevice(bool enrolled) {
        sd_bus_message* message = nullptr;
        check(sd_bus_message_new_method_call(client_.get(), &message, service, managerPath, mock,
                                             "AddObject"));
        sd_bus_message_append(message, "ss", devicePath, deviceInterface);
        sd_bus_message_append(message, "a{sv}", 1, "name", "s", "Stand-in reader");
        sd_bus_message_append(message, "a(ssss)", 0);
        send(message);
        sd_bus_message* properties = nullptr;
        check(sd_bus_message_new_method_call(client_.get(), &properties, service, devicePath, mock,
                                             "AddProperties"));
        sd_bus_message_append(properties, "s", stateInterface);
        sd_bus_message_append(properties, "a{sv}", 2, "Claimed", "b", 0, "Verifying", "b", 0);
        send(properties);
        const std::string state = std::string{"st = self.props['"} + stateInterface + "']\n";
        redefine("ListEnrolledFingers", "s", "as",
                 enrolled ? "ret = dbus.Array(['right-index-finger'], signature='s')"
                          : raising("NoEnrolledPrints"));
        redefine("Claim", "s", "",
                 state + "if st['Claimed']:\n    " + raising("AlreadyInUse") +
                     "\nst['Claimed'] = dbus.Boolean(True)");
        redefine(
            "Release", "", "",
            state + "if not st['Claimed']:\n    " + raising("ClaimDevice") +
                "\nst['Claimed'] = dbus.Boolean(False)\nst['Verifying'] = dbus.Boolean(False)");
        redefine("VerifyStart", "s", "",
                 state + "if not st['Claimed']:\n    " + raising("ClaimDevice") +
                     "\nif st['Verifying']:\n    " + raising("AlreadyInUse") +
                     "\nst['Verifying'] = dbus.Boolean(True)");
        redefine("VerifyStop", "", "",
                 state + "if not st['Verifying']:\n    " + raising("NoActionInProgress") +
                     "\nst['Verifying'] = dbus.Boolean(False)");
    }

    bool state(const char* name) {
        sd_bus_error error{};
        int value = 0;
        const int r = sd_bus_get_property_trivial(client_.get(), service, devicePath,
                                                  stateInterface, name, &error, 'b', &value);
        throwIfFailed(r, error, name);
        return value != 0;
    }

    harness::PrivateBus bus_;
    AdoptedAddress adopted_;
    harness::BusConnection client_;
    harness::ChildProcess service_;
};

}  // namespace torva::test
