#include <TorvaSystem/ports/FingerprintPort.hpp>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <TorvaSystem/linux/BusNames.hpp>
#include <TorvaSystem/linux/BusReaders.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

using sdbus::sameText;
using Report = FingerprintPort::Report;

constexpr const char* fprint = "net.reactivated.Fprint";
constexpr const char* managerPath = "/net/reactivated/Fprint/Manager";
constexpr const char* managerInterface = "net.reactivated.Fprint.Manager";
constexpr const char* deviceInterface = "net.reactivated.Fprint.Device";
// sd-bus's own sender of what it makes up for a connection that has closed.
constexpr const char* localSender = "org.freedesktop.DBus.Local";

// How long one call to the service may take: opening a reader for a claim can take seconds.
constexpr std::uint64_t callTimeoutMicroseconds = 10'000'000;

// The login name of the account this process runs as; empty, the service's word for its caller,
// when the account database cannot say.
std::string loginName() {
    const auto record = accountRecord(::getuid());
    return record ? record->loginName : std::string{};
}

// What one VerifyStatus of the scan going on means.
enum class Step {
    // The scan goes on: a retry (verify-retry-scan, verify-swipe-too-short,
    // verify-finger-not-centered, verify-remove-and-retry), or a result not known here while the
    // scan has not ended.
    none,
    // The finger did not match: a new scan.
    rescan,
    matched,
    // The reader went away, failed, or the scan ended in a way not known here.
    gone,
};

Step stepFor(const sdbus::VerifyStatus& status) {
    if (status.result == "verify-match") {
        return Step::matched;
    }
    if (status.result == "verify-disconnected" || status.result == "verify-unknown-error") {
        return Step::gone;
    }
    if (!status.done) {
        return Step::none;
    }
    return status.result == "verify-no-match" ? Step::rescan : Step::gone;
}

// One verifying: the default reader found, the user's fingers listed, the reader claimed and a
// scan started, each step asked without waiting and taken up in the answer's handler. Replies and
// signals count only from the service's owner (the connection that answered the first call, to
// which every later call goes); the bus's own NameOwnerChanged says when that owner has gone.
class Watch final : public FingerprintPort::Subscription {
  public:
    Watch(MainLoop& loop, std::string user, std::function<void(Report)> onReport)
        : onReport_(std::move(onReport)), loop_(loop), user_(std::move(user)) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() override { letGo(); }

    void start(sdbus::BusLink& system) {
        sd_bus* bus = system.get();
        if (bus == nullptr) {
            return goneSoon();
        }
        bus_.reset(sd_bus_ref(bus));
        // The bus handles a connection's messages in order: these rules are in place before the
        // service hears the first call.
        ownerMatch_ = match(std::string{"type='signal',sender='"} + sdbus::busName + "',path='" +
                                sdbus::busPath + "',interface='" + sdbus::busName +
                                "',member='NameOwnerChanged',arg0='" + fprint + "'",
                            &Watch::onOwnerChanged);
        closedMatch_ = match(
            "type='signal',path='/org/freedesktop/DBus/Local',"
            "interface='org.freedesktop.DBus.Local',member='Disconnected'",
            &Watch::onClosed);
        if (!ownerMatch_ || !closedMatch_) {
            return goneSoon();
        }
        pending_ =
            call(fprint, managerPath, managerInterface, "GetDefaultDevice", &Watch::onDevice, "");
        if (!pending_) {
            return goneSoon();
        }
    }

  private:
    static Watch& of(void* userdata) { return *static_cast<Watch*>(userdata); }

    sdbus::Slot match(const std::string& rule, sd_bus_message_handler_t handler) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_match_async(bus_.get(), &slot, rule.c_str(), handler, &Watch::onInstalled,
                                   this) < 0) {
            return {};
        }
        return sdbus::Slot{slot};
    }

    // A call whose reply (an error too, and one made up when it times out or the connection
    // closes) goes to `handler`; dropping the slot forgets it. Empty when it could not be sent.
    template <typename... Arguments>
    sdbus::Slot call(const char* destination, const char* path, const char* interface,
                     const char* member, sd_bus_message_handler_t handler, const char* types,
                     Arguments... arguments) {
        sd_bus_message* made = nullptr;
        if (sd_bus_message_new_method_call(bus_.get(), &made, destination, path, interface,
                                           member) < 0) {
            return {};
        }
        const sdbus::Message message{made};
        sd_bus_slot* slot = nullptr;
        if (sd_bus_message_append(made, types, arguments...) < 0 ||
            sd_bus_call_async(bus_.get(), &slot, made, handler, this, callTimeoutMicroseconds) <
                0) {
            return {};
        }
        return sdbus::Slot{slot};
    }

    template <typename... Arguments>
    bool callDevice(const char* member, sd_bus_message_handler_t handler, const char* types,
                    Arguments... arguments) {
        pending_ = call(owner_.c_str(), device_.c_str(), deviceInterface, member, handler, types,
                        arguments...);
        return static_cast<bool>(pending_);
    }

    // A successful answer from the owner.
    bool answered(sd_bus_message* reply) const {
        return !sd_bus_message_is_method_error(reply, nullptr) &&
               sameText(sd_bus_message_get_sender(reply), owner_.c_str());
    }

    // Stops the scan and releases the reader, as far as they were asked for and not refused,
    // without waiting for the answers (and so without any handler of ours).
    void letGo() {
        if (!bus_) {
            return;
        }
        for (auto [owed, member] : {std::pair{&verifying_, "VerifyStop"}, {&claimed_, "Release"}}) {
            if (*owed) {
                sd_bus_call_method_async(bus_.get(), nullptr, owner_.c_str(), device_.c_str(),
                                         deviceInterface, member, nullptr, nullptr, "");
                *owed = false;
            }
        }
    }

    // Verifying is over: what is held is let go and nothing more is heard.
    void finish() {
        letGo();
        scanning_ = false;
        pending_.reset();
        statusMatch_.reset();
        ownerMatch_.reset();
        closedMatch_.reset();
    }

    // The last thing a handler does: the owner may end this watch from inside the report.
    void report(Report what) {
        const std::function<void(Report)> deliver = onReport_;
        deliver(what);
    }

    int end(Report what) {
        finish();
        report(what);
        return 0;
    }

    // From inside `verify`: reported from the loop.
    void goneSoon() {
        finish();
        deferred_ = loop_.after(std::chrono::microseconds{0}, [this] { report(Report::gone); });
    }

    static int onInstalled(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            return of(userdata).end(Report::gone);
        }
        return 0;
    }

    static int onDevice(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        Watch& self = of(userdata);
        const char* sender = sd_bus_message_get_sender(reply);
        // A reply to a well-known name comes from the connection that owned it: a unique name.
        if (sd_bus_message_is_method_error(reply, nullptr) || sender == nullptr ||
            sender[0] != ':') {
            return self.end(Report::gone);
        }
        const auto device = sdbus::readObjectPath(reply);
        if (!device) {
            return self.end(Report::gone);
        }
        self.owner_ = sender;
        self.device_ = *device;
        self.statusMatch_ =
            self.match(std::string{"type='signal',sender='"} + fprint + "',path='" + self.device_ +
                           "',interface='" + deviceInterface + "',member='VerifyStatus'",
                       &Watch::onStatus);
        if (!self.statusMatch_ ||
            !self.callDevice("ListEnrolledFingers", &Watch::onFingers, "s", self.user_.c_str())) {
            return self.end(Report::gone);
        }
        return 0;
    }

    static int onFingers(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        Watch& self = of(userdata);
        if (!self.answered(reply)) {
            return self.end(Report::gone);
        }
        const auto fingers = sdbus::readStrings(reply);
        if (!fingers || fingers->empty() ||
            !self.callDevice("Claim", &Watch::onClaimed, "s", self.user_.c_str())) {
            return self.end(Report::gone);
        }
        self.claimed_ = true;
        return 0;
    }

    static int onClaimed(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        Watch& self = of(userdata);
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            self.claimed_ = false;
        }
        if (!self.answered(reply)) {
            return self.end(Report::gone);
        }
        return self.startScan();
    }

    int startScan() {
        if (!callDevice("VerifyStart", &Watch::onStarted, "s", "any")) {
            return end(Report::gone);
        }
        verifying_ = true;
        return 0;
    }

    static int onStarted(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        Watch& self = of(userdata);
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            self.verifying_ = false;
        }
        if (!self.answered(reply)) {
            return self.end(Report::gone);
        }
        self.pending_.reset();
        self.scanning_ = true;
        if (!std::exchange(self.ready_, true)) {
            self.report(Report::ready);
        }
        return 0;
    }

    static int onStopped(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        Watch& self = of(userdata);
        if (!self.answered(reply)) {
            return self.end(Report::gone);
        }
        return self.startScan();
    }

    static int onStatus(sd_bus_message* message, void* userdata, sd_bus_error*) {
        Watch& self = of(userdata);
        // The rule names the service, but a peer can address a look-alike to this connection
        // directly, and sd-bus's own matching lets any unique sender through for it.
        if (!self.scanning_ || !sameText(sd_bus_message_get_sender(message), self.owner_.c_str()) ||
            !sameText(sd_bus_message_get_path(message), self.device_.c_str())) {
            return 0;
        }
        const auto status = sdbus::readVerifyStatus(message);
        if (!status) {
            return 0;
        }
        switch (stepFor(*status)) {
            case Step::none:
                return 0;
            case Step::matched:
                return self.end(Report::matched);
            case Step::gone:
                return self.end(Report::gone);
            case Step::rescan:
                // The service takes a new VerifyStart only once the ended scan is stopped.
                self.scanning_ = false;
                self.verifying_ = false;
                if (!self.callDevice("VerifyStop", &Watch::onStopped, "")) {
                    return self.end(Report::gone);
                }
                return 0;
        }
        return 0;
    }

    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        Watch& self = of(userdata);
        if (!sameText(sd_bus_message_get_sender(message), sdbus::busName)) {
            return 0;
        }
        const auto change = sdbus::readNameOwnerChange(message);
        if (!change || change->name != fprint) {
            return 0;
        }
        // A new owner before any answer is the service being started for the first call.
        if (change->newOwner.empty() || (!self.owner_.empty() && change->newOwner != self.owner_)) {
            // Its claim and scan went with it.
            self.claimed_ = false;
            self.verifying_ = false;
            return self.end(Report::gone);
        }
        return 0;
    }

    static int onClosed(sd_bus_message* message, void* userdata, sd_bus_error*) {
        Watch& self = of(userdata);
        if (!sameText(sd_bus_message_get_sender(message), localSender)) {
            return 0;
        }
        self.claimed_ = false;
        self.verifying_ = false;
        return self.end(Report::gone);
    }

    std::function<void(Report)> onReport_;
    MainLoop& loop_;
    std::string user_;
    // The service's unique name, from its first answer, and the claimed reader's object.
    std::string owner_;
    std::string device_;
    // A scan of ours is going on (started, not being stopped): its statuses count.
    bool scanning_ = false;
    // Asked for and not refused: a Release and a VerifyStop are owed.
    bool claimed_ = false;
    bool verifying_ = false;
    bool ready_ = false;
    // The connection first, so that the slots on it go before it.
    sdbus::BusRef bus_;
    sdbus::Slot ownerMatch_;
    sdbus::Slot closedMatch_;
    sdbus::Slot statusMatch_;
    sdbus::Slot pending_;
    MainLoop::Source deferred_;
};

class LinuxFingerprint final : public FingerprintPort {
  public:
    LinuxFingerprint(std::shared_ptr<sdbus::BusLink> system, MainLoop& loop)
        : system_(std::move(system)), loop_(loop), user_(loginName()) {}

    std::unique_ptr<Subscription> verify(std::function<void(Report)> onReport) override {
        auto watch = std::make_unique<Watch>(loop_, user_, std::move(onReport));
        watch->start(*system_);
        return watch;
    }

  private:
    std::shared_ptr<sdbus::BusLink> system_;
    MainLoop& loop_;
    // Looked up once: the account database can be slow to ask, and verifying starts on a lock.
    std::string user_;
};

}  // namespace

std::unique_ptr<FingerprintPort> makeFingerprintPort(std::shared_ptr<sdbus::BusLink> system,
                                                     MainLoop& loop) {
    return std::make_unique<LinuxFingerprint>(std::move(system), loop);
}

}  // namespace torva
