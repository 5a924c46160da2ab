#pragma once
// A second X client for tests: makes windows with chosen properties, grabs keys as another
// program would, and types through the XTest extension. Every call waits for the server (a
// round trip), so what it did is done when it returns.

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace torva::test {

/// How many clients the server counts now, the connected and those whose resources it keeps after
/// their connection closed; nothing when it does not say.
inline std::optional<std::size_t> serverClients(xcb_connection_t* c) {
    const x11::Reply<xcb_res_query_clients_reply_t> reply{
        xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr)};
    if (reply == nullptr) {
        return std::nullopt;
    }
    return reply->num_clients;
}

/// A round trip on `c`: the server has handled every request sent on it before.
inline void roundTrip(xcb_connection_t* c) {
    (void)x11::Reply<xcb_get_input_focus_reply_t>{
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};
}

/// Takes the whole keyboard for `window` on `c`; false when the server refuses.
inline bool grabKeyboard(xcb_connection_t* c, xcb_window_t window) {
    const x11::Reply<xcb_grab_keyboard_reply_t> reply{xcb_grab_keyboard_reply(
        c,
        xcb_grab_keyboard(c, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr)};
    return reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
}

/// Whether `c` has XInput 2 raw key releases selected on `window`; nothing when the server does
/// not answer.
inline std::optional<bool> selectsRawKeyReleases(xcb_connection_t* c, xcb_window_t window) {
    const x11::Reply<xcb_input_xi_get_selected_events_reply_t> reply{
        xcb_input_xi_get_selected_events_reply(c, xcb_input_xi_get_selected_events(c, window),
                                               nullptr)};
    if (reply == nullptr) {
        return std::nullopt;
    }
    bool selected = false;
    for (auto masks = xcb_input_xi_get_selected_events_masks_iterator(reply.get()); masks.rem > 0;
         xcb_input_event_mask_next(&masks)) {
        selected = selected ||
                   (masks.data->mask_len > 0 && (xcb_input_event_mask_mask(masks.data)[0] &
                                                 XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE) != 0);
    }
    return selected;
}

class XTestClient {
  public:
    explicit XTestClient(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_) != 0) {
            xcb_disconnect(connection_);
            throw std::runtime_error("cannot connect to " + display);
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;
    ~XTestClient() { xcb_disconnect(connection_); }

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(std::string_view name) {
        const x11::Reply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr)};
        return reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    /// A mapped top-level window; `type` names a _NET_WM_WINDOW_TYPE_… atom when given. Sets no
    /// _NET_WM_PID.
    xcb_window_t createWindow(std::int16_t x, std::int16_t y, std::uint16_t width,
                              std::uint16_t height, const char* type = nullptr) {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const char className[] = "kavra-test\0KavraTest";
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, sizeof className, className);
        if (type != nullptr) {
            const xcb_atom_t value = atom(type);
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window,
                                atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &value);
        }
        xcb_map_window(connection_, window);
        sync();
        return window;
    }

    void unmap(xcb_window_t window) {
        xcb_unmap_window(connection_, window);
        sync();
    }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(connection_, window);
        sync();
    }

    /// Grabs `keycode` with `modifiers` on the root as another program would; false when refused.
    bool grabKey(xcb_keycode_t keycode, std::uint16_t modifiers) {
        return x11::check(connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers,
                                                            keycode, XCB_GRAB_MODE_ASYNC,
                                                            XCB_GRAB_MODE_ASYNC)) == nullptr;
    }
    void ungrabKey(xcb_keycode_t keycode, std::uint16_t modifiers) {
        xcb_ungrab_key(connection_, keycode, root_, modifiers);
        sync();
    }

    /// Takes the whole keyboard for `window`, as a program that locks the screen or opens a menu
    /// does; false when the server refuses.
    bool grabKeyboard(xcb_window_t window) { return test::grabKeyboard(connection_, window); }
    void ungrabKeyboard() {
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        sync();
    }

    /// Presses the keys in order and holds them down.
    void press(std::initializer_list<xcb_keycode_t> keys) {
        for (const xcb_keycode_t key : keys) {
            xcb_test_fake_input(connection_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                                0);
        }
        sync();
    }
    /// Releases the keys in the order given.
    void release(std::initializer_list<xcb_keycode_t> keys) {
        for (const xcb_keycode_t key : keys) {
            xcb_test_fake_input(connection_, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                                0);
        }
        sync();
    }

    /// Presses the keys in order and releases them in reverse order.
    void type(std::initializer_list<xcb_keycode_t> keys) {
        for (const xcb_keycode_t key : keys) {
            xcb_test_fake_input(connection_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                                0);
        }
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
            xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                                0);
        }
        sync();
    }

    /// Sends the first 32 bytes of `event` to `window` with SendEvent, as any client may (the
    /// server marks the event as sent); it reaches the clients that select `eventMask` on
    /// `window`. The error code when the server refuses the request, else nothing.
    std::optional<std::uint8_t> sendEvent(const void* event, xcb_window_t window,
                                          std::uint32_t eventMask) {
        char bytes[32];
        std::memcpy(bytes, event, sizeof bytes);
        const x11::Error error = x11::check(
            connection_, xcb_send_event_checked(connection_, 0, window, eventMask, bytes));
        return error != nullptr ? std::optional<std::uint8_t>{error->error_code} : std::nullopt;
    }

    /// Forges a core key event of `type` (XCB_KEY_PRESS or XCB_KEY_RELEASE) of `key` in modifier
    /// state `state`, reported on the root, and sends it to the root for the clients that select
    /// that kind of key event there.
    std::optional<std::uint8_t> sendKeyEvent(std::uint8_t type, xcb_keycode_t key,
                                             std::uint16_t state) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = key;
        event.time = XCB_CURRENT_TIME;
        event.root = root_;
        event.event = root_;
        event.child = XCB_NONE;
        event.state = state;
        event.same_screen = 1;
        static_assert(sizeof event == 32);
        return sendEvent(
            &event, root_,
            type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE);
    }

    void button(bool pressed) {
        xcb_test_fake_input(connection_, pressed ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1,
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

    /// Moves the pointer to (`x`, `y`) on the root through XTest, as a real mouse would: input
    /// that ends an idle spell (a warp is no input).
    void motion(std::int16_t x, std::int16_t y) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
        sync();
    }

    void warpPointer(std::int16_t x, std::int16_t y) {
        xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, x, y);
        sync();
    }

    /// The server's modifier and lock state now.
    std::uint16_t pointerState() {
        const x11::Reply<xcb_query_pointer_reply_t> reply{
            xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr)};
        return reply != nullptr ? reply->mask : 0;
    }

    void sync() { roundTrip(connection_); }

  private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
};

/// X key codes of the default (evdev) keyboard map.
namespace xkeys {
inline constexpr xcb_keycode_t control = 37, shift = 50, alt = 64, super = 133;
inline constexpr xcb_keycode_t capsLock = 66, numLock = 77;
inline constexpr xcb_keycode_t j = 44, k = 45, l = 46, b = 56;
}  // namespace xkeys

}  // namespace torva::test
