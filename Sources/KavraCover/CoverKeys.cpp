/*
 * Turns key presses into text, erase, submit or cancel, using the server's keymap and an optional
 * compose table. The factory fills one shared state object, has the keymap loaded into it and then
 * asks the server for change events. Each press sets modifiers and group from the event, offers
 * the symbol to the compose sequence first and falls back to the plain meaning of the key. Only
 * the compose sequence carries over from one press to the next, and reloading the keymap ends it.
 */
#include "CoverKeys.hpp"

#include <TorvaSystem/linux/X11Xkb.hpp>

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <string.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace kavra::cover {

using torva::holder::Input;

struct CoverKeys::State {
    // Borrowed: the destructor leaves the connection open, so it must stay valid for as long as
    // reload() may be called.
    xcb_connection_t* c = nullptr;
    std::int32_t device = -1;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    xkb_compose_table* composeTable = nullptr;
    xkb_compose_state* compose = nullptr;

    // Also runs when make() gives up halfway; xkbcommon's unref functions accept null, so members
    // not yet filled need no check.
    ~State() {
        xkb_compose_state_unref(compose);
        xkb_compose_table_unref(composeTable);
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
};

std::unique_ptr<CoverKeys> CoverKeys::make(xcb_connection_t* c, const std::string& locale) {
    std::uint8_t base = 0;
    if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &base,
                                    nullptr) == 0) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->c = c;
    // The keymap comes from the server and not from rule files on disk, so no include paths are
    // needed.
    state->context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    state->device = xkb_x11_get_core_keyboard_device_id(c);
    // The device id is -1 when the core keyboard cannot be found.
    if (state->context == nullptr || state->device < 0) {
        return nullptr;
    }
    if (!locale.empty()) {
        state->composeTable = xkb_compose_table_new_from_locale(state->context, locale.c_str(),
                                                                XKB_COMPOSE_COMPILE_NO_FLAGS);
        // Without a table `compose` stays null, and press() then goes straight to the plain
        // meaning of each key.
        if (state->composeTable != nullptr) {
            state->compose = xkb_compose_state_new(state->composeTable, XKB_COMPOSE_STATE_NO_FLAGS);
        }
    }
    std::unique_ptr<CoverKeys> keys{new CoverKeys(std::move(state))};
    if (!keys->reload()) {
        return nullptr;
    }
    // A keymap loaded whole (setxkbmap) comes as a new keyboard; a changed one as a map notify.
    constexpr std::uint16_t events =
        XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    constexpr std::uint16_t parts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
        XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
        XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_xkb_select_events_aux_checked(c, XCB_XKB_ID_USE_CORE_KBD, events,
                                                               0, 0, parts, parts, &details));
    // When the selection fails the keys still work with the keymap already read, but eventBase()
    // stays empty.
    if (error == nullptr) {
        keys->eventBase_ = base;
    }
    free(error);
    return keys;
}

CoverKeys::CoverKeys(std::unique_ptr<State> state) : state_(std::move(state)) {}
CoverKeys::~CoverKeys() = default;

bool CoverKeys::reload() {
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(state_->context, state_->c, state_->device,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        return false;
    }
    xkb_state* state = xkb_state_new(keymap);
    if (state == nullptr) {
        xkb_keymap_unref(keymap);
        return false;
    }
    // Both new objects exist by now, so an earlier failure has left the old pair in use; from here
    // on nothing can fail.
    xkb_state_unref(std::exchange(state_->state, state));
    xkb_keymap_unref(std::exchange(state_->keymap, keymap));
    resetCompose();
    return true;
}

void CoverKeys::resetCompose() {
    if (state_->compose != nullptr) {
        xkb_compose_state_reset(state_->compose);
    }
}

namespace {

/// Text that types something: not empty, no control character.
bool printable(std::string_view text) {
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char ch) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass: "é" (0xC3 0xA9) is printable, while a
        // tab (0x09) is not.
        const auto byte = static_cast<unsigned char>(ch);
        return byte < 0x20 || byte == 0x7f;
    });
}

/// `key` made the text typed, in place (a copy of a typed character left on the stack could be
/// part of a password); left empty for text that types nothing.
void setTextKey(std::optional<TypedKey>& key, const char* text, int length) {
    // xkbcommon returns the full length even when it had to truncate, so 64 or more means the text
    // did not fit with its terminator; it is dropped whole, never typed in part.
    if (length <= 0 || static_cast<std::size_t>(length) >= TypedKey::maxText ||
        !printable({text, static_cast<std::size_t>(length)})) {
        return;
    }
    key.emplace();
    std::memcpy(key->text, text, static_cast<std::size_t>(length));
    key->length = static_cast<std::size_t>(length);
}

std::optional<TypedKey> kindKey(Input kind) {
    std::optional<TypedKey> key{std::in_place};
    key->kind = kind;
    return key;
}

}  // namespace

std::optional<TypedKey> CoverKeys::press(std::uint8_t keycode, std::uint16_t state) {
    // The core state's first eight bits are the keymap's eight real modifiers, in order; the
    // group is in bits 13 and 14.
    xkb_state_update_mask(state_->state, state & 0xffU, 0, 0, 0, 0,
                          static_cast<xkb_layout_index_t>((state >> 13) & 3U));
    // No symbol comes back for a key with none or with several; such a key skips compose and is
    // looked up as text below. As an example of the mask above, state 0x2001 gives modifier bit 0
    // and group 1.
    const xkb_keysym_t symbol = xkb_state_key_get_one_sym(state_->state, keycode);
    std::optional<TypedKey> key;
    xkb_compose_state* compose = state_->compose;
    bool handled = false;
    if (compose != nullptr && symbol != XKB_KEY_NoSymbol) {
        const bool inSequence = xkb_compose_state_get_status(compose) == XKB_COMPOSE_COMPOSING;
        // Tested before feeding, and marked handled so that this Escape does not also become a
        // cancel.
        if (inSequence && symbol == XKB_KEY_Escape) {
            // Escape leaves the sequence; the password stays.
            xkb_compose_state_reset(compose);
            handled = true;
        } else if (xkb_compose_state_feed(compose, symbol) == XKB_COMPOSE_FEED_ACCEPTED) {
            // Modifier symbols are ignored by the feed and never get here, so pressing Shift in
            // the middle of a sequence does not break it.
            switch (xkb_compose_state_get_status(compose)) {
                case XKB_COMPOSE_COMPOSING:
                    handled = true;
                    break;
                case XKB_COMPOSE_COMPOSED: {
                    char text[TypedKey::maxText] = {};
                    // Must be read before the reset below, which discards the result.
                    const int length = xkb_compose_state_get_utf8(compose, text, sizeof text);
                    setTextKey(key, text, length);
                    explicit_bzero(text, sizeof text);
                    xkb_compose_state_reset(compose);
                    handled = true;
                    break;
                }
                // The key that broke the sequence is swallowed too: a BackSpace that cancels a
                // dead key erases nothing.
                case XKB_COMPOSE_CANCELLED:
                    xkb_compose_state_reset(compose);
                    handled = true;
                    break;
                // Not part of a sequence, so the key keeps its ordinary meaning below.
                case XKB_COMPOSE_NOTHING:
                    break;
            }
        }
    }
    if (!handled) {
        switch (symbol) {
            case XKB_KEY_BackSpace:
                key = kindKey(Input::erase);
                break;
            case XKB_KEY_Return:
            case XKB_KEY_KP_Enter:
                key = kindKey(Input::submit);
                break;
            case XKB_KEY_Escape:
                key = kindKey(Input::cancel);
                break;
            default: {
                char text[TypedKey::maxText] = {};
                // xkbcommon applies Ctrl here, so Ctrl+A yields byte 0x01, which setTextKey()
                // refuses.
                const int length =
                    xkb_state_key_get_utf8(state_->state, keycode, text, sizeof text);
                setTextKey(key, text, length);
                // What was typed may be part of a password.
                explicit_bzero(text, sizeof text);
            }
        }
    }
    // Leaves no modifier or group behind; each press brings its own, so a missed key release
    // cannot leave Shift stuck.
    xkb_state_update_mask(state_->state, 0, 0, 0, 0, 0, 0);
    return key;
}

}  // namespace kavra::cover
