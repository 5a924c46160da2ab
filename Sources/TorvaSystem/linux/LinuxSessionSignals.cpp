#include <TorvaSystem/ports/SessionSignalsPort.hpp>

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <TorvaSystem/linux/BusNames.hpp>
#include <TorvaSystem/linux/BusReaders.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

using namespace sdbus;  // the services' names, sameText

// This watch's part of one shared connection: its match rules and calls, removed with it. The
// connection itself is the link's, served by the loop, and stays open for the others.
class Connection {
  public:
    explicit Connection(sdbus::BusLink& link) {
        if (sd_bus* bus = link.get()) {
            bus_.reset(sd_bus_ref(bus));
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sd_bus* get() const { return bus_.get(); }
    explicit operator bool() const { return bus_ != nullptr; }

    // Synchronous: the bus has the rule when this returns. False when it was refused.
    bool addMatch(const std::string& rule, sd_bus_message_handler_t handler, void* userdata) {
        sdbus::Slot slot = match(rule, handler, userdata);
        if (!slot) {
            return false;
        }
        slots_.push_back(std::move(slot));
        return true;
    }

    // The same, for a rule that ends before the watch does: it ends with the slot. Empty when
    // refused.
    sdbus::Slot match(const std::string& rule, sd_bus_message_handler_t handler, void* userdata) {
        sd_bus_slot* slot = nullptr;
        if (!bus_ || sd_bus_add_match(bus_.get(), &slot, rule.c_str(), handler, userdata) < 0) {
            return {};
        }
        return sdbus::Slot{slot};
    }

    // A call whose reply goes to `handler` (an error reply too, and one made up when the call
    // times out); dropping the slot forgets the call. Empty when it could not be sent.
    template <typename... Arguments>
    sdbus::Slot call(const char* destination, const char* path, const char* interface,
                     const char* member, sd_bus_message_handler_t handler, void* userdata,
                     const char* types, Arguments... arguments) {
        sd_bus_slot* slot = nullptr;
        if (!bus_ || sd_bus_call_method_async(bus_.get(), &slot, destination, path, interface,
                                              member, handler, userdata, types, arguments...) < 0) {
            return {};
        }
        return sdbus::Slot{slot};
    }

  private:
    sdbus::BusRef bus_;
    // After the connection, so that they go first.
    std::vector<sdbus::Slot> slots_;
};

// A well-known name and the unique name of the connection that owns it now, kept current from
// the bus's own NameOwnerChanged (which only the bus can send: it sets every sender field).
struct Owner {
    const char* name;
    std::string unique;
    // Called when the name has passed to a new owner (not when it was given up).
    std::function<void()> onNewOwner = [] {};

    bool watch(Connection& connection) {
        const std::string rule = std::string{"type='signal',sender='"} + busName + "',path='" +
                                 busPath + "',interface='" + busName +
                                 "',member='NameOwnerChanged',arg0='" + name + "'";
        if (!connection.addMatch(rule, &Owner::onOwnerChanged, this)) {
            return false;
        }
        // Asked after the match is in place, so no change is missed; changes queued before the
        // answer are applied after it, in order.
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(connection.get(), busName, busPath, busName, "GetNameOwner",
                               error.get(), &reply, "s", name) >= 0) {
            sdbus::Message owned{reply};
            if (auto owner = sdbus::readString(reply)) {
                unique = std::move(*owner);
            }
        }
        return true;
    }

    // Whether `message` was sent by the owner. A well-known sender in a match rule lets the bus
    // route only the owner's broadcasts to us, but a peer can address a look-alike straight to
    // our connection, and sd-bus's local match accepts any unique sender for it.
    bool sent(sd_bus_message* message) const {
        return !unique.empty() && sameText(sd_bus_message_get_sender(message), unique.c_str());
    }

    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Owner*>(userdata);
        if (!sameText(sd_bus_message_get_sender(message), busName)) {
            return 0;
        }
        auto change = sdbus::readNameOwnerChange(message);
        if (!change || !sameText(change->name.c_str(), self->name)) {
            return 0;
        }
        self->unique = std::move(change->newOwner);
        if (!self->unique.empty()) {
            const std::function<void()> notify = self->onNewOwner;
            notify();
        }
        return 0;
    }
};

class Watch final : public SessionSignalsPort::Subscription {
  public:
    Watch(sdbus::BusLink& system, sdbus::BusLink& session, const SessionSource& source,
          SessionSignalsPort::Sink sink)
        : sink_(std::move(sink)), system_(system), session_(session) {
        if (system_ && login1Owner_.watch(system_)) {
            system_.addMatch(std::string{"type='signal',sender='"} + login1 + "',path='" +
                                 login1Path + "',interface='" + login1Manager +
                                 "',member='PrepareForSleep'",
                             &Watch::onPrepareForSleep, this);
            if (!source.named) {
                // A restarted login manager may know the sessions differently: the choice and
                // the reading of the state are its to make again.
                login1Owner_.onNewOwner = [this] { chooseSession(); };
                chooseSession();
            }
        }
        if (source.named) {
            watchNamed(source.named->screenLocked, SessionReport::lockedSignal);
            watchNamed(source.named->screenUnlocked, SessionReport::unlockedSignal);
        } else if (session_ && screenSaverOwner_.watch(session_)) {
            session_.addMatch(std::string{"type='signal',sender='"} + screenSaver +
                                  "',interface='" + screenSaver + "',member='ActiveChanged'",
                              &Watch::onActiveChanged, this);
        }
    }

  private:
    struct Named {
        Watch* watch;
        SessionReport report;
    };

    void watchNamed(const std::string& name, SessionReport report) {
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) {
            return;
        }
        const std::string interface = name.substr(0, dot);
        const std::string member = name.substr(dot + 1);
        // Checked before they go into the rule, where a quote in either would add conditions of
        // its own: a name that is no interface and member never reports.
        if (sd_bus_interface_name_is_valid(interface.c_str()) <= 0 ||
            sd_bus_member_name_is_valid(member.c_str()) <= 0) {
            return;
        }
        named_.push_back(std::make_unique<Named>(Named{this, report}));
        session_.addMatch("type='signal',interface='" + interface + "',member='" + member + "'",
                          &Watch::onNamed, named_.back().get());
    }

    // The last thing a handler does: the owner may end this watch from inside the report.
    void report(SessionReport what) {
        const SessionSignalsPort::Sink sink = sink_;
        sink(what);
    }

    // Chooses the session again: this process's own session or XDG_SESSION_ID's, known at once;
    // else the user's display session, which takes two questions to the login manager. A call
    // still out for the previous choice is forgotten.
    void chooseSession() {
        pending_.reset();
        reread_.reset();
        heardState_ = false;
        std::optional<std::string> own;
        char* id = nullptr;
        if (sd_pid_get_session(0, &id) >= 0 && id != nullptr) {
            own = id;
        }
        std::free(id);
        std::optional<std::string> fromEnvironment;
        if (const char* named = std::getenv("XDG_SESSION_ID")) {
            fromEnvironment = named;
        }
        if (const auto path = sdbus::watchedSession(own, fromEnvironment, std::nullopt)) {
            watchSession(*path);
            return;
        }
        pending_ = system_.call(login1, login1Path, login1Manager, "GetUser", &Watch::onUser, this,
                                "u", static_cast<std::uint32_t>(getuid()));
    }

    static int onUser(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Watch*>(userdata);
        if (sd_bus_message_is_method_error(reply, nullptr) || !self->login1Owner_.sent(reply)) {
            return 0;
        }
        const auto user = sdbus::readObjectPath(reply);
        if (!user) {
            return 0;
        }
        // The slot of this call goes with the assignment: the reply stays valid, the handler
        // returns at once.
        self->pending_ = self->system_.call(login1, user->c_str(), propertiesInterface, "Get",
                                            &Watch::onDisplay, self, "ss", login1User, "Display");
        return 0;
    }

    static int onDisplay(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Watch*>(userdata);
        if (sd_bus_message_is_method_error(reply, nullptr) || !self->login1Owner_.sent(reply) ||
            sd_bus_message_enter_container(reply, 'v', "(so)") <= 0) {
            return 0;
        }
        if (const auto path = sdbus::watchedSession(std::nullopt, std::nullopt,
                                                    sdbus::readDisplaySession(reply))) {
            self->watchSession(*path);
        }
        return 0;
    }

    // Listens to the session's LockedHint changes and its lock requests, then reads LockedHint as
    // it stands. The rules of the session watched already are kept: a rule added anew hears
    // nothing that arrived before it, and a change may already be waiting in the connection's
    // queue.
    void watchSession(const std::string& path) {
        if (path != lockSession_ || !sessionMatch_ || !lockMatch_) {
            sessionMatch_.reset();
            lockMatch_.reset();
            lockSession_.clear();
            sessionMatch_ =
                system_.match(std::string{"type='signal',sender='"} + login1 + "',path='" + path +
                                  "',interface='" + propertiesInterface +
                                  "',member='PropertiesChanged',arg0='" + login1Session + "'",
                              &Watch::onSessionProperties, this);
            lockMatch_ =
                system_.match(std::string{"type='signal',sender='"} + login1 + "',path='" + path +
                                  "',interface='" + login1Session + "',member='Lock'",
                              &Watch::onLock, this);
            if (!sessionMatch_ || !lockMatch_) {
                sessionMatch_.reset();
                lockMatch_.reset();
                return;
            }
            lockSession_ = path;
        }
        pending_ =
            system_.call(login1, lockSession_.c_str(), propertiesInterface, "Get",
                         &Watch::onInitialLockedHint, this, "ss", login1Session, "LockedHint");
    }

    static int onSessionProperties(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Watch*>(userdata);
        if (!self->login1Owner_.sent(message) ||
            !sameText(sd_bus_message_get_path(message), self->lockSession_.c_str())) {
            return 0;
        }
        const auto locked = sdbus::readLockedHintChange(message, login1Session);
        if (locked) {
            self->heardState_ = true;
            self->report(*locked ? SessionReport::sessionLocked : SessionReport::sessionUnlocked);
        } else if (sdbus::lockedHintInvalidated(message, login1Session)) {
            // Changed, its value not sent: read again. A lock read so is a lock; an unlock is
            // heard only as a value.
            self->reread_ = self->system_.call(
                login1, self->lockSession_.c_str(), propertiesInterface, "Get",
                &Watch::onRereadLockedHint, self, "ss", login1Session, "LockedHint");
        }
        return 0;
    }

    static int onRereadLockedHint(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Watch*>(userdata);
        if (sd_bus_message_is_method_error(reply, nullptr) || !self->login1Owner_.sent(reply)) {
            return 0;
        }
        if (sdbus::readBooleanVariant(reply) == true) {
            self->report(SessionReport::sessionLocked);
        }
        return 0;
    }

    static int onInitialLockedHint(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Watch*>(userdata);
        if (self->heardState_ || sd_bus_message_is_method_error(reply, nullptr) ||
            !self->login1Owner_.sent(reply)) {
            return 0;
        }
        // Only a change is an unlock: a reading that finds the session unlocked tells nothing.
        if (sdbus::readBooleanVariant(reply) == true) {
            self->heardState_ = true;
            self->report(SessionReport::sessionLocked);
        }
        return 0;
    }

    static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Watch*>(userdata);
        if (!self->login1Owner_.sent(message) ||
            !sameText(sd_bus_message_get_path(message), login1Path)) {
            return 0;
        }
        const auto sleeping = sdbus::readBoolean(message);
        if (!sleeping) {
            return 0;
        }
        self->report(*sleeping ? SessionReport::sleeping : SessionReport::wake);
        return 0;
    }

    // The login manager asks the watched session's locker to lock (`loginctl lock-session`).
    static int onLock(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Watch*>(userdata);
        if (!self->login1Owner_.sent(message) ||
            !sameText(sd_bus_message_get_path(message), self->lockSession_.c_str())) {
            return 0;
        }
        self->report(SessionReport::lockRequested);
        return 0;
    }

    static int onActiveChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Watch*>(userdata);
        if (!self->screenSaverOwner_.sent(message)) {
            return 0;
        }
        const auto active = sdbus::readBoolean(message);
        if (!active) {
            return 0;
        }
        self->report(*active ? SessionReport::screenSaverActive
                             : SessionReport::screenSaverInactive);
        return 0;
    }

    static int onNamed(sd_bus_message*, void* userdata, sd_bus_error*) {
        const auto* named = static_cast<Named*>(userdata);
        named->watch->report(named->report);
        return 0;
    }

    SessionSignalsPort::Sink sink_;
    std::string lockSession_;
    Owner login1Owner_{login1, {}};
    Owner screenSaverOwner_{screenSaver, {}};
    bool heardState_ = false;
    std::vector<std::unique_ptr<Named>> named_;
    // Last, so that their subscriptions end first: no handler runs on a half-destroyed watch.
    Connection system_;
    Connection session_;
    // The watched session's rules and the call still out for it (each holds its connection).
    sdbus::Slot sessionMatch_;
    sdbus::Slot lockMatch_;
    sdbus::Slot pending_;
    // A reading of LockedHint after the login manager said it changed without its value.
    sdbus::Slot reread_;
};

class LinuxSessionSignals final : public SessionSignalsPort {
  public:
    LinuxSessionSignals(std::shared_ptr<sdbus::BusLink> system,
                        std::shared_ptr<sdbus::BusLink> session)
        : system_(std::move(system)), session_(std::move(session)) {}

    std::unique_ptr<Subscription> subscribe(const SessionSource& source, Sink sink) override {
        return std::make_unique<Watch>(*system_, *session_, source, std::move(sink));
    }

  private:
    std::shared_ptr<sdbus::BusLink> system_;
    std::shared_ptr<sdbus::BusLink> session_;
};

}  // namespace

std::unique_ptr<SessionSignalsPort> makeSessionSignalsPort(
    std::shared_ptr<sdbus::BusLink> system, std::shared_ptr<sdbus::BusLink> session) {
    return std::make_unique<LinuxSessionSignals>(std::move(system), std::move(session));
}

}  // namespace torva
