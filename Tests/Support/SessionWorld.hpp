#pragma once
// Real peers for the session services: the crash guard's world of private buses (a stand-in
// login manager with the graphical session c1, a stand-in screen saver) with the screen saver
// taught `Inhibit` / `UnInhibit`, ways to make the real services speak and to send look-alikes
// from another peer, an X server whose screen can be resized, and a way to run a MainLoop until
// something has happened.

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <TorvaSystem/MainLoop.hpp>

#include <GuardHarness.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RunProcess.hpp"

namespace torva::test {

inline constexpr const char* login1Name = "org.freedesktop.login1";
inline constexpr const char* login1Path = "/org/freedesktop/login1";
inline constexpr const char* screenSaverName = "org.freedesktop.ScreenSaver";
inline constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
inline constexpr const char* mockInterface = "org.freedesktop.DBus.Mock";

/// Dispatches `loop` until `done()` holds or `timeoutMilliseconds` have passed; whether it held.
/// Each round is sd-event's full prepare, wait and dispatch: a connection may hold messages it has
/// already read, which only its prepare step turns into something to dispatch.
inline bool runUntil(MainLoop& loop, const std::function<bool()>& done,
                     int timeoutMilliseconds = 5000) {
    const double deadline = harness::monotonicMilliseconds() + timeoutMilliseconds;
    for (;;) {
        if (done()) {
            return true;
        }
        const double left = deadline - harness::monotonicMilliseconds();
        if (left <= 0) {
            return false;
        }
        sd_event_run(loop.native(), static_cast<std::uint64_t>(left * 1000) + 1);
    }
}

/// Throws with the bus's message when `r` is an error.
inline void checkCall(int r, sd_bus_error& error, const std::string& what) {
    if (r < 0) {
        const std::string message = what + ": " + (error.message ? error.message : "failed");
        sd_bus_error_free(&error);
        throw std::runtime_error(message);
    }
    sd_bus_error_free(&error);
}

/// Makes a dbusmock service emit a signal with one Boolean argument, as the service itself.
inline void mockEmitBoolean(sd_bus* via, const char* service, const char* path,
                            const char* interface, const char* member, bool value) {
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(via, &call, service, path, mockInterface, "EmitSignal");
    sd_bus_message_append(call, "sss", interface, member, "b");
    sd_bus_message_open_container(call, 'a', "v");
    sd_bus_message_append(call, "v", "b", static_cast<int>(value));
    sd_bus_message_close_container(call);
    sd_bus_error error{};
    const int r = sd_bus_call(via, call, 2'000'000, &error, nullptr);
    sd_bus_message_unref(call);
    checkCall(r, error, std::string{"EmitSignal "} + member);
}

/// A signal sent by whoever `via` is: broadcast, or addressed to `destination`.
inline void sendLookAlike(sd_bus* via, const char* path, const char* interface, const char* member,
                          const std::function<void(sd_bus_message*)>& append,
                          const std::string& destination = {}) {
    sd_bus_message* signal = nullptr;
    sd_bus_message_new_signal(via, &signal, path, interface, member);
    append(signal);
    if (!destination.empty()) {
        sd_bus_message_set_destination(signal, destination.c_str());
    }
    sd_bus_send(via, signal, nullptr);
    sd_bus_message_unref(signal);
    sd_bus_flush(via);
}

/// PropertiesChanged of a login session with its LockedHint.
inline std::function<void(sd_bus_message*)> lockedHintChange(bool locked) {
    return [locked](sd_bus_message* m) {
        sd_bus_message_append(m, "s", "org.freedesktop.login1.Session");
        sd_bus_message_open_container(m, 'a', "{sv}");
        sd_bus_message_append(m, "{sv}", "LockedHint", "b", static_cast<int>(locked));
        sd_bus_message_close_container(m);
        sd_bus_message_append(m, "as", 0);
    };
}

inline std::function<void(sd_bus_message*)> booleanArgument(bool value) {
    return [value](sd_bus_message* m) { sd_bus_message_append(m, "b", static_cast<int>(value)); };
}

/// The guard's world of real peers, with the screen saver able to inhibit (when there is one),
/// and this process's bus addresses set to the world's. XDG_SESSION_ID names the graphical
/// session c1 while the world lasts (this process is in no login session of its own), so that it
/// is the session whose lock state the services watch.
class SessionWorld {
  public:
    struct WithoutScreenSaver {};

    SessionWorld() : world_(options(true)) {
        world_.adoptEnvironment();
        allowInhibit(true);
        addMockMethod(screenSaverName, "UnInhibit", "u", "", "");
    }
    /// Nobody owns the screen saver's name: any client of the session bus may take it.
    explicit SessionWorld(WithoutScreenSaver) : world_(options(false)) {
        world_.adoptEnvironment();
    }
    ~SessionWorld() { unsetenv("XDG_SESSION_ID"); }
    SessionWorld(const SessionWorld&) = delete;
    SessionWorld& operator=(const SessionWorld&) = delete;

    harness::GuardWorld& world() { return world_; }
    sd_bus* system() { return world_.systemBus().get(); }
    sd_bus* session() { return world_.sessionBus().get(); }
    static std::string graphicalSession() { return harness::GuardWorld::sessionPath(); }
    /// The user's other session, of type "tty", which the login manager lists first.
    static std::string textSession() { return "/org/freedesktop/login1/session/c0"; }

    /// The login manager sets a session's LockedHint (a PropertiesChanged even when the value
    /// stays), asked through `via` (default: the world's own connection); by default the graphical
    /// session's.
    void setLockedHint(bool locked, sd_bus* via = nullptr, const std::string& session = {}) {
        sd_bus_error error{};
        checkCall(sd_bus_call_method(via ? via : system(), login1Name,
                                     session.empty() ? graphicalSession().c_str() : session.c_str(),
                                     "org.freedesktop.login1.Session", "SetLockedHint", &error,
                                     nullptr, "b", static_cast<int>(locked)),
                  error, "SetLockedHint");
    }
    /// The login manager sets the graphical session's LockedHint and says so with a
    /// PropertiesChanged that names it as invalidated, without its value.
    void invalidateLockedHint(bool locked) {
        sd_bus_error error{};
        if (!invalidateTaught_) {
            checkCall(sd_bus_call_method(
                          system(), login1Name, graphicalSession().c_str(), mockInterface,
                          "AddMethod", &error, nullptr, "sssss", "org.freedesktop.login1.Session",
                          "InvalidateLockedHint", "b", "",
                          "self.props['org.freedesktop.login1.Session']['LockedHint'] = args[0]; "
                          "self.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', "
                          "'sa{sv}as', ['org.freedesktop.login1.Session', {}, ['LockedHint']])"),
                      error, "AddMethod InvalidateLockedHint");
            invalidateTaught_ = true;
        }
        checkCall(sd_bus_call_method(system(), login1Name, graphicalSession().c_str(),
                                     "org.freedesktop.login1.Session", "InvalidateLockedHint",
                                     &error, nullptr, "b", static_cast<int>(locked)),
                  error, "InvalidateLockedHint");
    }
    void prepareForSleep(bool sleeping, sd_bus* via = nullptr) {
        mockEmitBoolean(via ? via : system(), login1Name, login1Path,
                        "org.freedesktop.login1.Manager", "PrepareForSleep", sleeping);
    }
    void activeChanged(bool active, sd_bus* via = nullptr) {
        mockEmitBoolean(via ? via : session(), screenSaverName, screenSaverPath, screenSaverName,
                        "ActiveChanged", active);
    }

    /// Inhibit answers cookies 1, 2, ...; or refuses with AccessDenied.
    void allowInhibit(bool allowed) {
        addMockMethod(screenSaverName, "Inhibit", "ss", "u",
                      allowed ? "self.cookie = getattr(self, 'cookie', 0) + 1\n"
                                "ret = dbus.UInt32(self.cookie)"
                              : "raise dbus.exceptions.DBusException('not now', "
                                "name='org.freedesktop.DBus.Error.AccessDenied')");
    }

    struct Call {
        std::string method;
        std::vector<std::string> strings;  // the string arguments, in order
        std::vector<std::uint32_t> numbers;
    };
    /// The screen saver's calls of `method`, in order.
    std::vector<Call> screenSaverCalls(const char* method) {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        checkCall(sd_bus_call_method(session(), screenSaverName, screenSaverPath, mockInterface,
                                     "GetMethodCalls", &error, &reply, "s", method),
                  error, "GetMethodCalls");
        std::vector<Call> calls;
        sd_bus_message_enter_container(reply, 'a', "(tav)");
        while (sd_bus_message_enter_container(reply, 'r', "tav") > 0) {
            std::uint64_t time = 0;
            sd_bus_message_read(reply, "t", &time);
            Call call{method, {}, {}};
            sd_bus_message_enter_container(reply, 'a', "v");
            for (;;) {
                char type = 0;
                const char* contents = nullptr;
                if (sd_bus_message_peek_type(reply, &type, &contents) <= 0) {
                    break;
                }
                sd_bus_message_enter_container(reply, 'v', contents);
                if (std::string_view{contents} == "s") {
                    const char* s = nullptr;
                    sd_bus_message_read(reply, "s", &s);
                    call.strings.emplace_back(s);
                } else if (std::string_view{contents} == "u") {
                    std::uint32_t u = 0;
                    sd_bus_message_read(reply, "u", &u);
                    call.numbers.push_back(u);
                } else {
                    sd_bus_message_skip(reply, contents);
                }
                sd_bus_message_exit_container(reply);
            }
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
            calls.push_back(std::move(call));
        }
        sd_bus_message_unref(reply);
        return calls;
    }

    /// The unique names on `bus` whose connection belongs to process `pid`.
    std::vector<std::string> connectionsOf(harness::BusConnection& bus, pid_t pid) {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        checkCall(sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "ListNames", &error, &reply, ""),
                  error, "ListNames");
        char** names = nullptr;
        sd_bus_message_read_strv(reply, &names);
        sd_bus_message_unref(reply);
        std::vector<std::string> owned;
        for (char** n = names; n != nullptr && *n != nullptr; ++n) {
            if (**n == ':' && bus.ownerPid(*n) == pid) {
                owned.emplace_back(*n);
            }
            free(*n);
        }
        free(names);
        return owned;
    }

  private:
    static harness::WorldOptions options(bool screenSaver) {
        setenv("XDG_SESSION_ID", "c1", 1);
        harness::WorldOptions o;
        o.loginManager = true;
        o.screenSaver = screenSaver;
        return o;
    }

    void addMockMethod(const char* service, const char* name, const char* in, const char* out,
                       const char* code) {
        sd_bus_error error{};
        checkCall(
            sd_bus_call_method(session(), service, screenSaverPath, mockInterface, "AddMethod",
                               &error, nullptr, "sssss", screenSaverName, name, in, out, code),
            error, std::string{"AddMethod "} + name);
    }

    harness::GuardWorld world_;
    bool invalidateTaught_ = false;
};

/// An X server whose screen can be resized: Xephyr with a resizeable window, nested in an Xvfb.
/// Resizing Xephyr's window changes its screen and RandR tells its clients. Both servers are
/// stopped by pid when this is destroyed.
class ResizableXServer {
  public:
    ResizableXServer() {
        outer_ = start({"/usr/bin/Xvfb", "", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"},
                       {}, outerDisplay_);
        inner_ =
            start({"/usr/bin/Xephyr", "", "-resizeable", "-screen", "640x480", "-nolisten", "tcp"},
                  {"DISPLAY=" + outerDisplay_}, innerDisplay_);
        const double deadline = harness::monotonicMilliseconds() + 10'000;
        while (window_.empty()) {
            const auto found = runProcess("/usr/bin/xdotool", {"search", "--class", "Xephyr"}, "",
                                          {{"DISPLAY", outerDisplay_}});
            if (found.status == 0 && !found.out.empty()) {
                window_ = found.out.substr(0, found.out.find('\n'));
            } else if (harness::monotonicMilliseconds() > deadline) {
                throw std::runtime_error("Xephyr's window did not appear");
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

    ResizableXServer(const ResizableXServer&) = delete;
    ResizableXServer& operator=(const ResizableXServer&) = delete;

    /// Stops both servers with SIGTERM, so that each removes its lock file and socket (a server
    /// killed outright leaves them, and its display number looks taken to the next run).
    ~ResizableXServer() {
        for (harness::ChildProcess* server : {&inner_, &outer_}) {
            if (server->running()) {
                server->signal(SIGTERM);
                server->waitForExit(5'000);
            }
        }
    }

    /// The display to connect to, as DISPLAY takes it.
    const std::string& display() const { return innerDisplay_; }

    /// Resizes Xephyr's window, and so its screen.
    void resize(int width, int height) {
        const auto r =
            runProcess("/usr/bin/xdotool",
                       {"windowsize", window_, std::to_string(width), std::to_string(height)}, "",
                       {{"DISPLAY", outerDisplay_}});
        if (r.status != 0) {
            throw std::runtime_error("xdotool windowsize failed: " + r.err);
        }
    }

  private:
    // Whether display `number` is held: by a running server's lock file, or by a socket with no
    // lock file. A lock file whose server is gone is free; the next server takes it over.
    static bool displayTaken(int number) {
        std::ifstream lock{"/tmp/.X" + std::to_string(number) + "-lock"};
        if (!lock) {
            return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number));
        }
        pid_t holder = 0;
        lock >> holder;
        return holder <= 0 || ::kill(holder, 0) == 0 || errno != ESRCH;
    }

    // Starts an X server on the first free display number from 40 on; waits until it accepts
    // clients.
    static harness::ChildProcess start(std::vector<std::string> argv,
                                       const std::vector<std::string>& extraEnvironment,
                                       std::string& display) {
        for (int number = 40; number < 200; ++number) {
            if (displayTaken(number)) {
                continue;
            }
            display = ":" + std::to_string(number);
            argv[1] = display;
            std::vector<std::string> environment;
            for (char** e = environ; *e != nullptr; ++e) {
                if (!std::string_view{*e}.starts_with("DISPLAY=")) {
                    environment.emplace_back(*e);
                }
            }
            environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
            harness::ChildProcess server{argv, environment};
            const double deadline = harness::monotonicMilliseconds() + 10'000;
            while (server.running() && harness::monotonicMilliseconds() < deadline) {
                xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
                const bool up = xcb_connection_has_error(c) == 0;
                xcb_disconnect(c);
                if (up) {
                    return server;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        throw std::runtime_error("cannot start " + argv[0]);
    }

    std::string outerDisplay_;
    std::string innerDisplay_;
    harness::ChildProcess outer_;
    harness::ChildProcess inner_;
    std::string window_;
};

}  // namespace torva::test
