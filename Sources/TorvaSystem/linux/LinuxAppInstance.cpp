#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/ports/AppInstancePort.hpp>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <TorvaSystem/linux/BusReaders.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

// The running app's object on the session bus: the bundle identifier as its path and interface.
const std::string instanceName{Brand::bundleIdentifier};
const std::string instancePath = [] {
    std::string path = "/" + instanceName;
    for (char& c : path) {
        c = c == '.' ? '/' : c;
    }
    return path;
}();

// The one instance's bus name and its OpenURL method, on the link's shared connection. The name
// is asked for without queueing and without letting anyone replace us, so the owner stays the
// owner until it gives the name up: when the port is destroyed (the connection is shared and
// stays open, so the name would otherwise outlive the port), or when the connection closes.
class LinuxAppInstance final : public AppInstancePort {
  public:
    explicit LinuxAppInstance(std::shared_ptr<sdbus::BusLink> session)
        : session_(std::move(session)) {}
    ~LinuxAppInstance() override { release(); }

    Claim claim(URLSink onURL) override {
        if (owned_ && sd_bus_is_open(bus_.get()) > 0) {
            onURL_ = std::move(onURL);
            return Claim::owned;
        }
        release();
        sd_bus* bus = session_->get();
        if (bus == nullptr) {
            return Claim::failed;
        }
        // The object first: the name's first caller finds it.
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object_vtable(bus, &slot, instancePath.c_str(), instanceName.c_str(), vtable,
                                     this) < 0) {
            return Claim::failed;
        }
        sdbus::Slot object{slot};
        const int r = sd_bus_request_name(bus, instanceName.c_str(), 0);
        if (r == -EEXIST) {
            return Claim::taken;
        }
        if (r < 0) {
            return Claim::failed;
        }
        bus_.reset(sd_bus_ref(bus));
        object_ = std::move(object);
        onURL_ = std::move(onURL);
        owned_ = true;
        return Claim::owned;
    }

    void setQuitSink(QuitSink onQuit) override { onQuit_ = std::move(onQuit); }

    HandOver askToQuit() override {
        if (owned_ && sd_bus_is_open(bus_.get()) > 0) {
            const auto onQuit = onQuit_;
            std::string refusal = onQuit ? onQuit() : std::string{noQuitSink};
            return {refusal.empty(), std::move(refusal)};
        }
        return handedTo("Quit", nullptr, quitRefusedError);
    }

    void setShortcutsSource(ShortcutsSource source) override { shortcuts_ = std::move(source); }

    std::optional<std::vector<std::string>> heldShortcuts() override {
        if (owned_ && sd_bus_is_open(bus_.get()) > 0) {
            return shortcuts_ ? shortcuts_() : std::vector<std::string>{};
        }
        sdbus::Message reply;
        sdbus::Error error;
        if (!callOwner("HeldShortcuts", nullptr, &reply, error)) {
            return std::nullopt;
        }
        return sdbus::readStrings(reply.get());
    }

    HandOver handOver(const std::string& url) override {
        if (owned_ && sd_bus_is_open(bus_.get()) > 0) {
            // Calling ourselves would wait out the timeout: the loop cannot answer while we wait.
            if (url.size() > maxURLBytes) {
                return {};
            }
            const auto onURL = onURL_;
            std::string refusal = onURL(url);
            return {refusal.empty(), std::move(refusal)};
        }
        return handedTo("OpenURL", url.c_str(), urlRefusedError);
    }

  private:
    static constexpr std::size_t maxURLBytes = 4096;
    static constexpr const char* urlRefusedError = "net.kavralabs.Kavra.Error.URLRefused";
    static constexpr const char* quitRefusedError = "net.kavralabs.Kavra.Error.QuitRefused";
    static constexpr std::uint64_t handOverTimeoutMicroseconds = 1'000'000;

    static constexpr const char* noQuitSink = "Kavra takes no quit requests";

    /// Calls `member` (with one string argument when `argument` is given) on the name's owner
    /// and waits for its answer, `reply` when asked for; true when it answered without an error
    /// (`error` names one). Only a running owner answers: the bus must not start one.
    bool callOwner(const char* member, const char* argument, sdbus::Message* reply,
                   sdbus::Error& error) {
        sd_bus* bus = session_->get();
        sd_bus_message* made = nullptr;
        if (bus == nullptr ||
            sd_bus_message_new_method_call(bus, &made, instanceName.c_str(), instancePath.c_str(),
                                           instanceName.c_str(), member) < 0) {
            return false;
        }
        const sdbus::Message call{made};
        if (sd_bus_message_set_auto_start(made, 0) < 0 ||
            (argument != nullptr && sd_bus_message_append(made, "s", argument) < 0)) {
            return false;
        }
        sd_bus_message* answer = nullptr;
        const bool answered = sd_bus_call(bus, made, handOverTimeoutMicroseconds, error.get(),
                                          reply != nullptr ? &answer : nullptr) >= 0;
        if (reply != nullptr) {
            reply->reset(answer);
        }
        return answered;
    }

    /// A call of `member` for the caller: taken, the owner's own refusal (only the name's owner
    /// answers a call to it), or, for anything else (no owner, no such method, no answer), no
    /// answer.
    HandOver handedTo(const char* member, const char* argument, const char* refusalError) {
        sdbus::Error error;
        if (callOwner(member, argument, nullptr, error)) {
            return {true, {}};
        }
        const sd_bus_error* failed = error.get();
        if (sd_bus_error_has_name(failed, refusalError) && failed->message != nullptr) {
            return {false, failed->message};
        }
        return {};
    }

    static int onOpenURL(sd_bus_message* message, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<LinuxAppInstance*>(userdata);
        const char* text = nullptr;
        if (const int r = sd_bus_message_read(message, "s", &text); r < 0) {
            return r;
        }
        std::string url{text};
        if (url.size() > maxURLBytes) {
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                     "a URL of more than %zu bytes", maxURLBytes);
        }
        // The owner judges before the caller is answered; it may destroy this port from inside,
        // so only the message is used after it.
        const auto onURL = self->onURL_;
        const std::string refusal = onURL(url);
        if (!refusal.empty()) {
            return sd_bus_error_set(error, urlRefusedError, refusal.c_str());
        }
        if (const int r = sd_bus_reply_method_return(message, ""); r < 0) {
            return r;
        }
        return 1;
    }

    static int onHeldShortcuts(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LinuxAppInstance*>(userdata);
        const auto source = self->shortcuts_;
        const std::vector<std::string> held = source ? source() : std::vector<std::string>{};
        sd_bus_message* reply = nullptr;
        if (const int r = sd_bus_message_new_method_return(message, &reply); r < 0) {
            return r;
        }
        const sdbus::Message owned{reply};
        if (const int r = sd_bus_message_open_container(reply, 'a', "s"); r < 0) {
            return r;
        }
        for (const auto& shortcut : held) {
            if (const int r = sd_bus_message_append(reply, "s", shortcut.c_str()); r < 0) {
                return r;
            }
        }
        if (const int r = sd_bus_message_close_container(reply); r < 0) {
            return r;
        }
        if (const int r = sd_bus_send(nullptr, reply, nullptr); r < 0) {
            return r;
        }
        return 1;
    }

    static int onQuit(sd_bus_message* message, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<LinuxAppInstance*>(userdata);
        const auto onQuit = self->onQuit_;
        const std::string refusal = onQuit ? onQuit() : std::string{noQuitSink};
        if (!refusal.empty()) {
            return sd_bus_error_set(error, quitRefusedError, refusal.c_str());
        }
        if (const int r = sd_bus_reply_method_return(message, ""); r < 0) {
            return r;
        }
        return 1;
    }

    // Gives the name up and removes the object, while the connection they were made on is open.
    void release() {
        if (owned_ && sd_bus_is_open(bus_.get()) > 0) {
            (void)sd_bus_release_name(bus_.get(), instanceName.c_str());
        }
        object_.reset();
        bus_.reset();
        owned_ = false;
    }

    static const sd_bus_vtable vtable[];

    std::shared_ptr<sdbus::BusLink> session_;
    sdbus::BusRef bus_;
    sdbus::Slot object_;
    bool owned_ = false;
    URLSink onURL_;
    QuitSink onQuit_;
    ShortcutsSource shortcuts_;
};

const sd_bus_vtable LinuxAppInstance::vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenURL", "s", "", &LinuxAppInstance::onOpenURL, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", &LinuxAppInstance::onQuit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("HeldShortcuts", "", "as", &LinuxAppInstance::onHeldShortcuts,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

std::unique_ptr<AppInstancePort> makeAppInstancePort(std::shared_ptr<sdbus::BusLink> session) {
    return std::make_unique<LinuxAppInstance>(std::move(session));
}

}  // namespace torva
