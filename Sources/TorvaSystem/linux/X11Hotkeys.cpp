#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11HeldKeys.hpp>
#include <TorvaSystem/linux/X11Keys.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>
#include <TorvaSystem/linux/X11Xkb.hpp>

#include <xcb/xinput.h>

#include <utility>
#include <vector>

namespace torva {

namespace {

// Events another client forged with SendEvent carry this bit in their response type; X11HeldKeys
// lets only the server's own key events run or end a hot key.
constexpr std::uint8_t sentEvent = 0x80;

// The X side of the hot keys: grabs, XKB's detectable auto-repeat, the selection of raw key
// releases, and the decoding of key events, which X11HeldKeys judges.
class X11Hotkeys final : public HotkeyPort {
  public:
    explicit X11Hotkeys(X11Connection& x)
        : x_(x),
          masks_(X11Keys::readModifierMasks(x)),
          rawReleasesOpcode_(rawReleasesOpcode()),
          held_(detectableAutoRepeat(), rawReleasesOpcode_.has_value()) {
        presses_ = x_.onEvent(XCB_KEY_PRESS, [this](const xcb_generic_event_t& event) {
            onPress(reinterpret_cast<const xcb_key_press_event_t&>(event));
        });
        releases_ = x_.onEvent(XCB_KEY_RELEASE, [this](const xcb_generic_event_t& event) {
            onRelease(reinterpret_cast<const xcb_key_release_event_t&>(event));
        });
        mapping_ = x_.onEvent(XCB_MAPPING_NOTIFY, [this](const xcb_generic_event_t& event) {
            onMapping(reinterpret_cast<const xcb_mapping_notify_event_t&>(event));
        });
        if (rawReleasesOpcode_) {
            rawReleases_ = x_.onGenericEvent(
                *rawReleasesOpcode_, XCB_INPUT_RAW_KEY_RELEASE,
                [this](const xcb_generic_event_t& event) {
                    onRawRelease(reinterpret_cast<const xcb_input_raw_key_release_event_t&>(event));
                });
        }
    }

    ~X11Hotkeys() override {
        for (const auto& [registration, hotkey] : held_.hotkeys()) {
            ungrab(hotkey);
        }
        if (watchingReleases_) {
            selectRawReleases(false);
        }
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
        // The server lets a client grab a combination it holds already (the grab is replaced):
        // a second registration of one combination is refused here, as another client's would be.
        if (held_.taken(*keycode, *xModifiers)) {
            return std::nullopt;
        }
        X11HeldKeys::Hotkey hotkey{*keycode, *xModifiers, {}, number};
        for (const std::uint16_t locks : lockCombinations()) {
            hotkey.states.push_back(static_cast<std::uint16_t>(hotkey.modifiers | locks));
        }
        // A key already down now (held from before, or through an action that registers its own
        // combination again) is one press in progress: the server hands its auto-repeat to the
        // new grab as presses, and only its next press may run the action. Raw releases are
        // watched from before the keyboard is read, so a release after the reading still ends it.
        held_.beginRegistration(hotkey.keycode);
        watchReleases();
        const bool downNow = isDown(hotkey.keycode);
        // Every lock-key combination, each checked; all sent before the first answer is read.
        xcb_connection_t* c = x_.get();
        std::vector<xcb_void_cookie_t> cookies;
        for (const std::uint16_t state : hotkey.states) {
            cookies.push_back(xcb_grab_key_checked(c, 1, x_.root(), state, hotkey.keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        bool refused = false;
        for (const xcb_void_cookie_t cookie : cookies) {
            refused = x11::check(c, cookie) != nullptr || refused;
        }
        if (refused || x_.broken()) {
            // Another client holds at least one of the combinations: release those we got.
            ungrab(hotkey);
            held_.cancelRegistration(hotkey.keycode);
            watchReleases();
            awaitServer();
            return std::nullopt;
        }
        const Registration registration = held_.finishRegistration(std::move(hotkey), downNow);
        watchReleases();
        xcb_flush(c);
        return registration;
    }

    void unregisterHotkey(Registration registration) override {
        const auto hotkey = held_.remove(registration);
        if (!hotkey) {
            return;
        }
        ungrab(*hotkey);
        watchReleases();
        awaitServer();
    }

  private:
    // Asks XKB for detectable auto-repeat: a held key then sends presses without releases
    // between them. Whether the server granted it.
    bool detectableAutoRepeat() {
        xcb_connection_t* c = x_.get();
        const auto* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
        if (xkb == nullptr || xkb->present == 0) {
            return false;
        }
        const auto use = x11::reply(c, xcb_xkb_use_extension(c, 1, 0), xcb_xkb_use_extension_reply);
        if (!use || use.reply->supported == 0) {
            return false;
        }
        const auto flags = x11::reply(
            c,
            xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            xcb_xkb_per_client_flags_reply);
        return flags && (flags.reply->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT) != 0;
    }

    // The major opcode of XInput when the server has version 2.1 or later: from 2.1 on, raw
    // events reach the root window whatever grab is active (2.0 withholds them while another
    // client grabs the device, the very case they are wanted for).
    std::optional<std::uint8_t> rawReleasesOpcode() {
        const auto opcode = x_.extensionOpcode(&xcb_input_id);
        if (!opcode) {
            return std::nullopt;
        }
        const auto version = x11::reply(x_.get(), xcb_input_xi_query_version(x_.get(), 2, 2),
                                        xcb_input_xi_query_version_reply);
        const bool usable =
            version && (version.reply->major_version > 2 ||
                        (version.reply->major_version == 2 && version.reply->minor_version >= 1));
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
    // X11HeldKeys says so (a hot key held, or a registration reading whether its key is down),
    // and deselected as soon as it no longer does; from each one only the keycode and time are
    // read, and only to end the press of a hot key held down.
    //
    // Forgery: raw events are generic events, which SendEvent cannot carry (the server refuses
    // them with BadValue); one with the sent bit would be ignored all the same.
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
        const bool watch = held_.watchesRawReleases();
        if (!rawReleasesOpcode_ || watch == watchingReleases_ || x_.broken()) {
            return;
        }
        selectRawReleases(watch);
    }

    void selectRawReleases(bool watch) {
        watchingReleases_ = watch;
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                    watch ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE} : 0U};
        xcb_input_xi_select_events(x_.get(), x_.root(), 1, &selection.head);
    }

    void onRawRelease(const xcb_input_raw_key_release_event_t& event) {
        if (event.detail > 255) {
            return;
        }
        held_.rawRelease({static_cast<std::uint8_t>(event.detail), 0, event.time,
                          (event.response_type & sentEvent) != 0});
        afterRelease();
    }

    void onRelease(const xcb_key_release_event_t& event) {
        // Wherever it is reported: a grab of the keyboard by this program (a cover that locks
        // the screen) sends the release of a held hot key to its own window, not the root.
        held_.release(
            {event.detail, event.state, event.time, (event.response_type & sentEvent) != 0});
        afterRelease();
    }

    // Raw releases stop being watched with the last held key.
    void afterRelease() {
        if (watchingReleases_ && !held_.watchesRawReleases()) {
            watchReleases();
            xcb_flush(x_.get());
        }
    }

    void onPress(const xcb_key_press_event_t& event) {
        if (event.event != x_.root()) {
            return;
        }
        const auto number = held_.press(
            {event.detail, event.state, event.time, (event.response_type & sentEvent) != 0});
        xcb_connection_t* c = x_.get();  // outlives this port, whatever the handler does
        watchReleases();
        if (number && handler_) {
            // A copy: the handler may unregister, and so change the table.
            const PressHandler handler = handler_;
            handler(*number);
        }
        xcb_flush(c);
    }

    // Whether `keycode` is down on the core keyboard now (one round trip). Only that key's bit
    // of the answer is read.
    bool isDown(xcb_keycode_t keycode) {
        const auto keymap =
            x11::reply(x_.get(), xcb_query_keymap(x_.get()), xcb_query_keymap_reply);
        return keymap && (keymap.reply->keys[keycode / 8] & (1U << (keycode % 8))) != 0;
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
        x11::reply(x_.get(), xcb_get_input_focus(x_.get()), xcb_get_input_focus_reply);
    }

    void ungrab(const X11HeldKeys::Hotkey& hotkey) {
        for (const std::uint16_t state : hotkey.states) {
            xcb_ungrab_key(x_.get(), hotkey.keycode, x_.root(), state);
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
    std::optional<std::uint8_t> rawReleasesOpcode_;
    X11HeldKeys held_;
    PressHandler handler_;
    X11Connection::Subscription presses_;
    X11Connection::Subscription releases_;
    X11Connection::Subscription mapping_;
    X11Connection::Subscription rawReleases_;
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
