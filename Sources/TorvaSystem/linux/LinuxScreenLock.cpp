/*
 * Asks for the screen to be locked and reads login session state, through blocking D-Bus calls.
 * Session queries start from the user's logind object: its Display or Sessions property yields
 * session paths, which a caller can hand back to the lock, hint and state methods. The screen
 * saver is a separate route over the session bus and needs no session path. The one thing
 * remembered between calls is the user's object path, which several methods clear when they fail.
 * Failures come back as an empty or false result, without the bus error.
 */
#include <TorvaSystem/ports/ScreenLockPort.hpp>

#include <unistd.h>

#include <string>
#include <utility>

#include <TorvaSystem/linux/BusNames.hpp>
#include <TorvaSystem/linux/BusReaders.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

using namespace sdbus;  // the services' names

// logind on the system bus (the user's object found once with GetUser and kept until a call
// fails), the screen saver on the session bus. Both connections are the process's shared ones,
// attached to the main loop; each call waits for its reply (bounded by the call timeout), so the
// caller knows the lock was asked for, and answered, before it does anything else.
class LinuxScreenLock final : public ScreenLockPort {
  public:
    LinuxScreenLock(std::shared_ptr<sdbus::BusLink> system, std::shared_ptr<sdbus::BusLink> session)
        : system_(std::move(system)), session_(std::move(session)) {}

    std::optional<std::string> userDisplaySession() override {
        const auto user = userPath();
        if (!user) {
            return std::nullopt;
        }
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_get_property(systemBus(), login1, user->c_str(), login1User, "Display",
                                error.get(), &reply, "(so)") < 0) {
            forgetUser();
            return std::nullopt;
        }
        // Takes over the reply reference, so it is released on return, after the value has been
        // read from it.
        sdbus::Message owned{reply};
        return sdbus::readDisplaySession(reply);
    }

    // An empty list means either no sessions or a failed query. Each session costs a further
    // blocking read: three sessions take one call for the list and three for the types, plus
    // GetUser when the path is not cached.
    std::vector<LoginSession> userSessions() override {
        std::vector<LoginSession> sessions;
        const auto user = userPath();
        if (!user) {
            return sessions;
        }
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_get_property(systemBus(), login1, user->c_str(), login1User, "Sessions",
                                error.get(), &reply, "a(so)") < 0) {
            forgetUser();
            return sessions;
        }
        sdbus::Message owned{reply};
        for (auto& path : sdbus::readSessionPaths(reply)) {
            sessions.push_back(LoginSession{std::move(path), ""});
        }
        for (LoginSession& session : sessions) {
            char* type = nullptr;
            // A failed Type read is not fatal: the session stays in the list with the type it was
            // given above, and the cached user path is kept.
            sdbus::Error typeError;
            if (sd_bus_get_property_string(systemBus(), login1, session.path.c_str(), login1Session,
                                           "Type", typeError.get(), &type) >= 0) {
                session.type = type;
                // sd-bus allocates this string for the caller, who has to free it.
                free(type);
            }
        }
        return sessions;
    }

    // True means logind answered the Lock call without an error, not that a locker has covered the
    // screen; sessionLockedHint reads that state separately.
    bool lockSession(const std::string& session) override {
        sd_bus* bus = systemBus();
        sdbus::Error error;
        if (bus == nullptr || sd_bus_call_method(bus, login1, session.c_str(), login1Session,
                                                 "Lock", error.get(), nullptr, "") < 0) {
            forgetUser();
            return false;
        }
        return true;
    }

    // Empty means the hint could not be read, which is different from false, where logind answered
    // that the session is not locked.
    std::optional<bool> sessionLockedHint(const std::string& session) override {
        sd_bus* bus = systemBus();
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        if (bus == nullptr || sd_bus_get_property(bus, login1, session.c_str(), login1Session,
                                                  "LockedHint", error.get(), &reply, "b") < 0) {
            forgetUser();
            return std::nullopt;
        }
        sdbus::Message owned{reply};
        return sdbus::readBoolean(reply);
    }

    bool lockScreenSaver() override {
        sd_bus* bus = sessionBus();
        if (bus == nullptr) {
            return false;
        }
        // The next path is tried only when the error says this one is not served. Any other
        // failure ends the search, and the first path that accepts wins.
        for (const char* path : screenSaverPaths) {
            sdbus::Error error;
            if (sd_bus_call_method(bus, screenSaver, path, screenSaver, "Lock", error.get(),
                                   nullptr, "") >= 0) {
                return true;
            }
            if (!notServedThere(error)) {
                return false;
            }
        }
        return false;
    }

    // Unlike the lock and the hint, a failure here leaves the cached user path in place.
    std::optional<std::string> sessionState(const std::string& session) override {
        sd_bus* bus = systemBus();
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        if (bus == nullptr || sd_bus_get_property(bus, login1, session.c_str(), login1Session,
                                                  "State", error.get(), &reply, "s") < 0) {
            return std::nullopt;
        }
        sdbus::Message owned{reply};
        return sdbus::readString(reply);
    }

    bool preparingForShutdown() override {
        sd_bus* bus = systemBus();
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        if (bus == nullptr ||
            sd_bus_get_property(bus, login1, login1Path, login1Manager, "PreparingForShutdown",
                                error.get(), &reply, "b") < 0) {
            return false;
        }
        sdbus::Message owned{reply};
        // A failed or unreadable answer counts as no shutdown in progress, so false alone does not
        // prove that logind was reached.
        return sdbus::readBoolean(reply).value_or(false);
    }

  private:
    sd_bus* systemBus() { return system_->get(); }
    sd_bus* sessionBus() { return session_->get(); }

    std::optional<std::string> userPath() {
        if (userPath_) {
            return userPath_;
        }
        sd_bus* bus = systemBus();
        if (bus == nullptr) {
            return std::nullopt;
        }
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, login1, login1Path, login1Manager, "GetUser", error.get(),
                               &reply, "u", static_cast<std::uint32_t>(getuid())) < 0) {
            return std::nullopt;
        }
        sdbus::Message owned{reply};
        // Only a path that was read is cached; an unreadable reply leaves this empty, and the next
        // call asks GetUser again.
        userPath_ = sdbus::readObjectPath(reply);
        return userPath_;
    }

    void forgetUser() { userPath_.reset(); }

    std::shared_ptr<sdbus::BusLink> system_;
    std::shared_ptr<sdbus::BusLink> session_;
    std::optional<std::string> userPath_;
};

}  // namespace

// Both links have the same type, so swapping them would compile and send the logind calls to the
// session bus.
std::unique_ptr<ScreenLockPort> makeScreenLockPort(std::shared_ptr<sdbus::BusLink> system,
                                                   std::shared_ptr<sdbus::BusLink> session) {
    return std::make_unique<LinuxScreenLock>(std::move(system), std::move(session));
}

}  // namespace torva
