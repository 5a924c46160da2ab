#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Link.hpp>

#include <utility>

namespace torva {

X11Connection* X11Link::get() {
    // A failed open leaves the pointer null, so the next call tries again; once set, it is never
    // replaced.
    if (!connection_) {
        connection_ = X11Connection::open(loop_, display_.empty() ? nullptr : display_.c_str());
        // A handler set before the connection existed is attached here; one set later goes through
        // onGone.
        if (connection_ && onGone_) {
            connection_->onBroken(onGone_);
        }
    }
    return connection_.get();
}

void X11Link::onGone(std::function<void()> handler) {
    onGone_ = std::move(handler);
    if (connection_) {
        connection_->onBroken(onGone_);
    }
}

namespace {

// One desktop backend, built over the link's connection by the first call that finds one; until
// then the backend without a display answers.
template <class Port>
class Deferred {
  public:
    using Factory = std::unique_ptr<Port> (*)(X11Connection*);

    // The factories are overloaded on their argument; the Factory type picks the one taking a
    // connection, not the one taking a link at the end of the file.
    Deferred(std::shared_ptr<X11Link> link, Factory make) : link_(std::move(link)), make_(make) {}

    Port& get() {
        if (!real_) {
            if (X11Connection* connection = link_->get()) {
                real_ = make_(connection);
                absent_.reset();
                return *real_;
            }
            if (!absent_) {
                absent_ = make_(nullptr);
            }
            return *absent_;
        }
        return *real_;
    }

    /// The real backend, when it has been built.
    Port* real() const { return real_.get(); }

  private:
    // Declared before the backends so that it is destroyed after them: they use the connection
    // this link owns.
    std::shared_ptr<X11Link> link_;
    Factory make_;
    std::unique_ptr<Port> real_;
    std::unique_ptr<Port> absent_;
};

// The change sink is kept here and given to the backend once it exists.
class LinkedWindowList final : public WindowListPort {
  public:
    explicit LinkedWindowList(std::shared_ptr<X11Link> link)
        : port_(std::move(link), &makeWindowListPort) {}

    std::optional<PropertyValue::Array> onScreenDescriptions() override {
        return port().onScreenDescriptions();
    }
    bool hasNumberList() override { return port().hasNumberList(); }
    std::optional<std::vector<std::uint32_t>> onScreenNumbers() override {
        return port().onScreenNumbers();
    }
    std::optional<PropertyValue::Array> descriptions(
        const std::vector<std::uint32_t>& numbers) override {
        return port().descriptions(numbers);
    }
    std::optional<std::uint32_t> focusedWindow() override { return port().focusedWindow(); }
    void setChangeSink(std::function<void()> onChanged) override {
        sink_ = std::move(onChanged);
        if (WindowListPort* real = port_.real()) {
            real->setChangeSink(sink_);
        } else {
            // The call is for its side effect: it tries to connect now, so changes can be reported
            // without waiting for a query. If that fails, the stored sink goes over with a later
            // call.
            port();
        }
    }

  private:
    WindowListPort& port() {
        // Read before get(), which may build the backend: only the change from unbuilt to built
        // hands the sink over, so it happens once.
        const bool built = port_.real() != nullptr;
        WindowListPort& port = port_.get();
        if (!built && port_.real() != nullptr) {
            port.setChangeSink(sink_);
        }
        return port;
    }

    Deferred<WindowListPort> port_;
    std::function<void()> sink_;
};

// No callback to carry over, so calls go straight to whichever backend answers.
class LinkedDisplays final : public DisplayPort {
  public:
    explicit LinkedDisplays(std::shared_ptr<X11Link> link)
        : port_(std::move(link), &makeDisplayPort) {}
    std::optional<std::vector<Monitor>> monitors() override { return port_.get().monitors(); }

  private:
    Deferred<DisplayPort> port_;
};

class LinkedPointer final : public PointerPort {
  public:
    explicit LinkedPointer(std::shared_ptr<X11Link> link)
        : port_(std::move(link), &makePointerPort) {}
    std::optional<PointerSample> query() override { return port_.get().query(); }

  private:
    Deferred<PointerPort> port_;
};

// The handler is kept here until the backend exists: installing it needs no server.
class LinkedHotkeys final : public HotkeyPort {
  public:
    explicit LinkedHotkeys(std::shared_ptr<X11Link> link)
        : port_(std::move(link), &makeHotkeyPort) {}

    bool installHandler(PressHandler handler) override {
        if (handler_) {
            return false;
        }
        // The real backend is asked before the handler is stored: if it refuses, handler_ stays
        // empty and a later install can still succeed.
        if (HotkeyPort* real = port_.real(); real != nullptr && !real->installHandler(handler)) {
            return false;
        }
        handler_ = std::move(handler);
        return true;
    }
    void removeHandler() override {
        // Cleared even with no backend built, so one built later is not given a removed handler.
        handler_ = nullptr;
        if (HotkeyPort* real = port_.real()) {
            real->removeHandler();
        }
    }
    std::optional<Registration> registerHotkey(std::uint32_t keyCode, std::uint32_t modifiers,
                                               std::uint32_t number) override {
        const bool built = port_.real() != nullptr;
        HotkeyPort& port = port_.get();
        // The handler goes in before the first key is registered. For example, if the display is
        // unreachable at the first registration and reachable at the second, the second builds the
        // backend, installs the stored handler, then registers.
        if (!built && port_.real() != nullptr && handler_) {
            port.installHandler(handler_);
        }
        return port.registerHotkey(keyCode, modifiers, number);
    }
    void unregisterHotkey(Registration registration) override {
        // Registrations exist only on a backend that was built.
        if (HotkeyPort* real = port_.real()) {
            real->unregisterHotkey(registration);
        }
    }

  private:
    Deferred<HotkeyPort> port_;
    PressHandler handler_;
};

}  // namespace

// Making a port only stores the link and opens nothing; the link lives at least as long as the
// last port sharing it.
std::unique_ptr<WindowListPort> makeWindowListPort(std::shared_ptr<X11Link> link) {
    return std::make_unique<LinkedWindowList>(std::move(link));
}

std::unique_ptr<DisplayPort> makeDisplayPort(std::shared_ptr<X11Link> link) {
    return std::make_unique<LinkedDisplays>(std::move(link));
}

std::unique_ptr<PointerPort> makePointerPort(std::shared_ptr<X11Link> link) {
    return std::make_unique<LinkedPointer>(std::move(link));
}

std::unique_ptr<HotkeyPort> makeHotkeyPort(std::shared_ptr<X11Link> link) {
    return std::make_unique<LinkedHotkeys>(std::move(link));
}

}  // namespace torva
