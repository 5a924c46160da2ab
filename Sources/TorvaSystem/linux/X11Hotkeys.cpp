#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Keys.hpp>
#include <TorvaSystem/linux/XcbXkb.hpp>

#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace torva {

namespace {

struct Grab {
    xcb_keycode_t keycode = 0;
    std::uint16_t modifiers = 0;
    std::uint32_t number = 0;
    /// The modifier states grabbed: `modifiers` with each combination of the lock keys.
    std::vector<std::uint16_t> states;
};

class X11Hotkeys final : public HotkeyPort {
  public:
    explicit X11Hotkeys(X11Connection& x) : x_(x), masks_(X11Keys::readModifierMasks(x)) {
        // With detectable auto-repeat a held key sends presses without releases between them, so
        // a held combination is reported once.
        xcb_connection_t* c = x_.get();
        const auto* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
        if (xkb != nullptr && xkb->present != 0) {
            std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
            std::free(xcb_xkb_per_client_flags_reply(
                c,
                xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD,
                                         XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                         XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
                nullptr));
        }
        presses_ = x_.onEvent(XCB_KEY_PRESS, [this](const xcb_generic_event_t& event) {
            onKey(reinterpret_cast<const xcb_key_press_event_t&>(event), true);
        });
        releases_ = x_.onEvent(XCB_KEY_RELEASE, [this](const xcb_generic_event_t& event) {
            onKey(reinterpret_cast<const xcb_key_press_event_t&>(event), false);
        });
        mapping_ = x_.onEvent(XCB_MAPPING_NOTIFY, [this](const xcb_generic_event_t& event) {
            onMapping(reinterpret_cast<const xcb_mapping_notify_event_t&>(event));
        });
        if (const auto xinput = rawReleasesOpcode()) {
            rawReleases_ = x_.onGenericEvent(
                *xinput, XCB_INPUT_RAW_KEY_RELEASE, [this](const xcb_generic_event_t& event) {
                    onRawRelease(reinterpret_cast<const xcb_input_raw_key_release_event_t&>(event));
                });
            hasRawReleases_ = true;
        }
    }

    ~X11Hotkeys() override {
        for (const auto& [registration, grab] : grabs_) {
            ungrab(grab);
        }
        down_.clear();
        watchReleases();
        awaitServer();
    }

    bool installHandler(PressHandler handler) override {
        if (handler_) {
            return false;
        }
        handler_ = std::move(handler);
        return true;
    }

    void removeHandler() override { handler_ = nullptr; }

    std::optional<Registration> registerHotkey(std::uint32_t keyCode, std::uint32_t modifiers,
                                               std::uint32_t number) override {
        const auto keycode = X11Keys::keycode(keyCode);
        const auto xModifiers = X11Keys::xModifiers(modifiers, masks_);
        const xcb_setup_t* setup = xcb_get_setup(x_.get());
        if (!keycode || !xModifiers || *keycode < setup->min_keycode ||
            *keycode > setup->max_keycode || x_.broken()) {
            return std::nullopt;
        }
        Grab grab{*keycode, *xModifiers, number, {}};
        for (const std::uint16_t locks : lockCombinations()) {
            grab.states.push_back(static_cast<std::uint16_t>(grab.modifiers | locks));
        }
        // The server lets a client grab a combination it holds already (the grab is replaced):
        // a second registration of one combination is refused here, as another client's would be.
        for (const auto& [registration, held] : grabs_) {
            if (held.keycode == grab.keycode && held.modifiers == grab.modifiers) {
                return std::nullopt;
            }
        }
        // A key already down now (held from before, or through an action that registers its own
        // combination again) is one press in progress: the server hands its auto-repeat to the
        // new grab as presses, and only its next press may run the action. Raw releases are
        // watched from before the keyboard is read, so a release after the reading still ends it.
        const bool heldBefore = down_.contains(grab.keycode);
        if (!heldBefore) {
            down_.insert(grab.keycode);
            watchReleases();
        }
        const bool downNow = isDown(grab.keycode);
        // Every lock-key combination, each checked; all sent before the first answer is read.
        xcb_connection_t* c = x_.get();
        std::vector<xcb_void_cookie_t> cookies;
        for (const std::uint16_t state : grab.states) {
            cookies.push_back(xcb_grab_key_checked(c, 1, x_.root(), state, grab.keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        bool refused = false;
        for (const xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
                refused = true;
                std::free(error);
            }
        }
        if (refused || x_.broken()) {
            // Another client holds at least one of the combinations: release those we got.
            ungrab(grab);
            if (!heldBefore) {
                down_.erase(grab.keycode);
                watchReleases();
            }
            awaitServer();
            return std::nullopt;
        }
        // Without raw releases a held key's release could go unseen, and the key stay held.
        if (!heldBefore && (!downNow || !hasRawReleases_)) {
            down_.erase(grab.keycode);
            watchReleases();
            xcb_flush(c);
        }
        const Registration registration = nextRegistration_++;
        grabs_.emplace(registration, grab);
        return registration;
    }

    void unregisterHotkey(Registration registration) override {
        const auto found = grabs_.find(registration);
        if (found == grabs_.end()) {
            return;
        }
        ungrab(found->second);
        const xcb_keycode_t keycode = found->second.keycode;
        grabs_.erase(found);
        // A held key stays held while another registration grabs it: its repeats are still
        // those of one physical press.
        if (!grabbed(keycode)) {
            down_.erase(keycode);
        }
        watchReleases();
        awaitServer();
    }

  private:
    // The major opcode of XInput when the server has version 2.1 or later: from 2.1 on, raw
    // events reach the root window whatever grab is active (2.0 withholds them while another
    // client grabs the device, the very case they are wanted for).
    std::optional<std::uint8_t> rawReleasesOpcode() {
        const auto opcode = x_.extensionOpcode(&xcb_input_id);
        if (!opcode) {
            return std::nullopt;
        }
        xcb_input_xi_query_version_reply_t* version = xcb_input_xi_query_version_reply(
            x_.get(), xcb_input_xi_query_version(x_.get(), 2, 2), nullptr);
        const bool usable =
            version != nullptr && (version->major_version > 2 ||
                                   (version->major_version == 2 && version->minor_version >= 1));
        std::free(version);
        return usable ? opcode : std::nullopt;
    }

    // A held hot key's release normally comes as a core event, through our grab of the key or to
    // a window of ours that grabbed the whole keyboard. It can go elsewhere: when our keyboard
    // grab ends while the key is down and another program (or the focus window) receives the
    // release, our connection never hears of it, and the key would stay held for ever, every
    // later press taken for auto-repeat. XInput 2's raw key releases on the root reach us
    // whatever the focus and whatever grab is active, so they end the press too. Their keycodes
    // are the core keyboard's: the keys of its devices share one numbering.
    //
    // Privacy: a raw release is sent for every key of the keyboard. They are selected only while
    // a hot key is held (`down_` not empty), and for the one round trip of a registration that
    // reads whether its key is down, and deselected as soon as none is; from each one only the
    // keycode is read, and only to end the press of a hot key held down.
    //
    // Order: raw and core events come in the server's order on this one connection, so the raw
    // release of a key comes before its next press, which is then a new press. The selection is
    // queued while the press is handled, ahead of any request of the action, and sent just after
    // the action (which so does not wait for the write). A release that comes before the
    // selection takes effect goes to our grab of the key, which no other client can take while
    // it lasts, and arrives as a core release; only a keyboard grab of our own, taken and let go
    // in that same instant with the release in between, could still lose it.
    //
    // This is the connection's one XInput 2 selection on the root for the master devices: another
    // part of the program selecting there would replace it (and be replaced).
    //
    // Queues the change of selection; the caller flushes.
    void watchReleases() {
        if (!hasRawReleases_ || down_.empty() == !watchingReleases_ || x_.broken()) {
            return;
        }
        watchingReleases_ = !down_.empty();
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } selection{
            {XCB_INPUT_DEVICE_ALL_MASTER, 1},
            watchingReleases_ ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE} : 0U};
        xcb_input_xi_select_events(x_.get(), x_.root(), 1, &selection.head);
    }

    void onRawRelease(const xcb_input_raw_key_release_event_t& event) {
        if (event.detail <= 255) {
            released(static_cast<xcb_keycode_t>(event.detail));
        }
    }

    // Ends the press of `keycode` when it is held; raw releases stop being watched with the last.
    void released(xcb_keycode_t keycode) {
        if (down_.erase(keycode) != 0) {
            watchReleases();
            xcb_flush(x_.get());
        }
    }

    // Whether a live registration grabs `keycode`.
    bool grabbed(xcb_keycode_t keycode) const {
        return std::any_of(grabs_.begin(), grabs_.end(),
                           [&](const auto& entry) { return entry.second.keycode == keycode; });
    }

    // Whether `keycode` is down on the core keyboard now (one round trip). Only that key's bit
    // of the answer is read.
    bool isDown(xcb_keycode_t keycode) {
        xcb_query_keymap_reply_t* keymap =
            xcb_query_keymap_reply(x_.get(), xcb_query_keymap(x_.get()), nullptr);
        const bool down =
            keymap != nullptr && (keymap->keys[keycode / 8] & (1U << (keycode % 8))) != 0;
        std::free(keymap);
        return down;
    }

    std::vector<std::uint16_t> lockCombinations() const {
        std::vector<std::uint16_t> combinations{0};
        for (const std::uint16_t lock : {masks_.capsLock, masks_.numLock, masks_.scrollLock}) {
            if (lock == 0) {
                continue;
            }
            const std::size_t count = combinations.size();
            for (std::size_t i = 0; i < count; ++i) {
                combinations.push_back(static_cast<std::uint16_t>(combinations[i] | lock));
            }
        }
        return combinations;
    }

    // One round trip: when it returns, the server has carried out every request sent before it,
    // so a released combination is free for other programs at once, not some time later.
    void awaitServer() {
        std::free(xcb_get_input_focus_reply(x_.get(), xcb_get_input_focus(x_.get()), nullptr));
    }

    void ungrab(const Grab& grab) {
        for (const std::uint16_t state : grab.states) {
            xcb_ungrab_key(x_.get(), grab.keycode, x_.root(), state);
        }
    }

    void onKey(const xcb_key_press_event_t& event, bool pressed) {
        if (!pressed) {
            // Wherever it is reported: a grab of the keyboard by this program (a cover that locks
            // the screen) sends the release of a held hot key to its own window, not the root.
            released(event.detail);
            return;
        }
        if (event.event != x_.root()) {
            return;
        }
        for (const auto& [registration, grab] : grabs_) {
            if (grab.keycode == event.detail &&
                std::find(grab.states.begin(), grab.states.end(),
                          static_cast<std::uint16_t>(event.state & 0xffU)) != grab.states.end()) {
                if (!down_.insert(event.detail).second) {
                    return;  // held down: the auto-repeat of a press already reported
                }
                watchReleases();
                xcb_connection_t* c = x_.get();  // outlives this port, whatever the handler does
                if (handler_) {
                    // A copy: the handler may unregister, and so change the table.
                    const PressHandler handler = handler_;
                    handler(grab.number);
                }
                xcb_flush(c);
                return;
            }
        }
    }

    void onMapping(const xcb_mapping_notify_event_t& event) {
        if (event.request != XCB_MAPPING_MODIFIER) {
            return;
        }
        // Grabs made under the old masks keep their states; new registrations use the new ones.
        masks_ = X11Keys::readModifierMasks(x_);
    }

    X11Connection& x_;
    X11Keys::ModifierMasks masks_;
    PressHandler handler_;
    std::map<Registration, Grab> grabs_;
    Registration nextRegistration_ = 1;
    std::set<xcb_keycode_t> down_;
    X11Connection::Subscription presses_;
    X11Connection::Subscription releases_;
    X11Connection::Subscription mapping_;
    X11Connection::Subscription rawReleases_;
    bool hasRawReleases_ = false;
    bool watchingReleases_ = false;
};

class AbsentHotkeys final : public HotkeyPort {
  public:
    bool installHandler(PressHandler) override { return true; }
    void removeHandler() override {}
    std::optional<Registration> registerHotkey(std::uint32_t, std::uint32_t,
                                               std::uint32_t) override {
        return std::nullopt;
    }
    void unregisterHotkey(Registration) override {}
};

}  // namespace

std::unique_ptr<HotkeyPort> makeHotkeyPort(X11Connection* connection) {
    if (connection == nullptr) {
        return std::make_unique<AbsentHotkeys>();
    }
    return std::make_unique<X11Hotkeys>(*connection);
}

}  // namespace torva
