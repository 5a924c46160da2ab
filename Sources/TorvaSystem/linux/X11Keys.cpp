/*
 * Translates key codes by scanning one fixed table in either direction, and turns a key press into
 * text with xkbcommon. Which modifier bits count is read from the server once, as a set of masks;
 * the same masks then serve to build X bits from hot-key bits and to read the modifiers held in an
 * event state. The translator takes its keymap and masks when it is made and keeps them, so it
 * does not follow a later change of the keyboard map. Its calls share one xkb state, set for a
 * press and cleared again.
 */
#include <TorvaSystem/linux/X11Keys.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <utility>

namespace torva {

namespace {

// Virtual key code → Linux evdev code of the same physical key (ANSI positions; the ISO and JIS
// keys where they differ). The X server's key code is the evdev code plus 8.
constexpr std::pair<std::uint32_t, std::uint16_t> keyTable[] = {
    {0x00, 30},  {0x01, 31},  {0x02, 32},  {0x03, 33},  {0x04, 35},  {0x05, 34},  // A S D F H G
    {0x06, 44},  {0x07, 45},  {0x08, 46},  {0x09, 47},  {0x0A, 86},  {0x0B, 48},  // Z X C V § B
    {0x0C, 16},  {0x0D, 17},  {0x0E, 18},  {0x0F, 19},  {0x10, 21},  {0x11, 20},  // Q W E R Y T
    {0x12, 2},   {0x13, 3},   {0x14, 4},   {0x15, 5},   {0x16, 7},   {0x17, 6},   // 1 2 3 4 6 5
    {0x18, 13},  {0x19, 10},  {0x1A, 8},   {0x1B, 12},  {0x1C, 9},   {0x1D, 11},  // = 9 7 - 8 0
    {0x1E, 27},  {0x1F, 24},  {0x20, 22},  {0x21, 26},  {0x22, 23},  {0x23, 25},  // ] O U [ I P
    {0x24, 28},  {0x25, 38},  {0x26, 36},  {0x27, 40},  {0x28, 37},  {0x29, 39},  // ⏎ L J ' K ;
    {0x2A, 43},  {0x2B, 51},  {0x2C, 53},  {0x2D, 49},  {0x2E, 50},  {0x2F, 52},  // \ , / N M .
    {0x30, 15},  {0x31, 57},  {0x32, 41},  {0x33, 14},  {0x35, 1},  // ⇥ ␣ ` ⌫ ⎋
    {0x36, 126}, {0x37, 125}, {0x38, 42},  {0x39, 58},  {0x3A, 56},  {0x3B, 29},  // modifiers
    {0x3C, 54},  {0x3D, 100}, {0x3E, 97},  {0x40, 187}, {0x41, 83},  {0x43, 55},
    {0x45, 78},  {0x47, 69},                                                       // F17, keypad
    {0x48, 115}, {0x49, 114}, {0x4A, 113},                                         // volume
    {0x4B, 98},  {0x4C, 96},  {0x4E, 74},  {0x4F, 188}, {0x50, 189}, {0x51, 117},  // keypad, F18
    {0x52, 82},  {0x53, 79},  {0x54, 80},  {0x55, 81},  {0x56, 75},  {0x57, 76},   // keypad 0-5
    {0x58, 77},  {0x59, 71},  {0x5A, 190}, {0x5B, 72},  {0x5C, 73},                // keypad 6-9
    {0x5D, 124}, {0x5E, 89},  {0x5F, 95},                                          // JIS
    {0x60, 63},  {0x61, 64},  {0x62, 65},  {0x63, 61},  {0x64, 66},  {0x65, 67},   // F5-F9, F3
    {0x66, 123}, {0x67, 87},  {0x68, 122}, {0x69, 183}, {0x6A, 186}, {0x6B, 184},  // Eisu F11 Kana
    {0x6D, 68},  {0x6E, 127}, {0x6F, 88},  {0x71, 185}, {0x72, 110}, {0x73, 102},  // F10 ☰ F12
    {0x74, 104}, {0x75, 111}, {0x76, 62},  {0x77, 107}, {0x78, 60},  {0x79, 109},  // ⇞ ⌦ F4 ⇟
    {0x7A, 59},  {0x7B, 105}, {0x7C, 106}, {0x7D, 108}, {0x7E, 103},               // F1 arrows
};

// A numbering apart from X's: Shift is 0x200 here but 0x1 in an X event state, so these bits go
// through xModifiers before they mean anything to the server.
constexpr std::uint32_t commandKey = 0x100;
constexpr std::uint32_t shiftKey = 0x200;
constexpr std::uint32_t optionKey = 0x800;
constexpr std::uint32_t controlKey = 0x1000;

// X keysyms of the keys whose modifier bits are looked up.
constexpr xcb_keysym_t altL = 0xffe9, altR = 0xffea, metaL = 0xffe7, metaR = 0xffe8;
constexpr xcb_keysym_t superL = 0xffeb, superR = 0xffec;
constexpr xcb_keysym_t numLockKey = 0xff7f, scrollLockKey = 0xff14;

}  // namespace

namespace X11Keys {

// The first matching row wins. The largest evdev code in the table is 190, so the sum is at most
// 198 and fits the 8-bit result; 0x25 gives 38 + 8 = 46.
std::optional<std::uint8_t> keycode(std::uint32_t virtualKeyCode) {
    for (const auto& [virtualCode, evdev] : keyTable) {
        if (virtualCode == virtualKeyCode) {
            return static_cast<std::uint8_t>(evdev + 8);
        }
    }
    return std::nullopt;
}

// The same scan read backwards, so evdev codes must stay unique in the table too, or the later row
// could never be returned. The sum is compared as an int and cannot wrap. The smallest evdev code
// is 1, so key codes below 9 find nothing.
std::optional<std::uint32_t> virtualKeyCode(std::uint8_t keycode) {
    for (const auto& [virtualCode, evdev] : keyTable) {
        if (evdev + 8 == keycode) {
            return virtualCode;
        }
    }
    return std::nullopt;
}

// The result is either the defaults or what the mapping says, never a mix. Shift, Control and Caps
// Lock keep the fixed bits of ModifierMasks in both cases.
ModifierMasks readModifierMasks(X11Connection& connection) {
    ModifierMasks masks;
    masks.alt = XCB_MOD_MASK_1;
    masks.super = XCB_MOD_MASK_4;
    masks.numLock = XCB_MOD_MASK_2;
    xcb_connection_t* c = connection.get();
    x11::Reply<xcb_get_modifier_mapping_reply_t> mapping =
        x11::reply(c, xcb_get_modifier_mapping(c), &xcb_get_modifier_mapping_reply).reply;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    // Either half may have failed, so symbols can be null here; xcb_key_symbols_free accepts that.
    if (!mapping || symbols == nullptr) {
        xcb_key_symbols_free(symbols);
        return masks;
    }
    // Starts from no bits, not from the defaults above: a modifier the mapping does not name stays
    // 0, and xModifiers then refuses a hot key that needs it.
    ModifierMasks found{};
    found.alt = found.super = found.numLock = found.scrollLock = 0;
    // Points into the reply, so mapping must live until the loop is done.
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    // Rows 0 to 2 are Shift, Lock and Control; rows 3 to 7 are Mod1 to Mod5.
    for (int row = 3; row < 8; ++row) {
        // The row number is the bit's position: row 3 gives 0x08 (Mod1), row 6 gives 0x40 (Mod4).
        const auto bit = static_cast<std::uint16_t>(1U << row);
        for (int k = 0; k < perModifier; ++k) {
            // The rows lie end to end, perModifier codes each: with 4 per row, the second key of
            // row 6 is at 6 * 4 + 1 = 25. A code of 0 is an unused slot.
            const xcb_keycode_t code = codes[row * perModifier + k];
            if (code == 0) {
                continue;
            }
            // The keysym looked for need not be in the first column, as when Meta is the shifted
            // symbol of an Alt key.
            for (int column = 0; column < 4; ++column) {
                const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, code, column);
                if (sym == altL || sym == altR || sym == metaL || sym == metaR) {
                    // The lowest row wins: with Alt on Mod1 and Meta on Mod4, alt stays 0x08 and
                    // does not take over the bit that Super may have.
                    found.alt = found.alt != 0 ? found.alt : bit;
                } else if (sym == superL || sym == superR) {
                    found.super = found.super != 0 ? found.super : bit;
                } else if (sym == numLockKey) {
                    // No such guard here or for Scroll Lock: if several rows carry the key, the
                    // last one counts.
                    found.numLock = bit;
                } else if (sym == scrollLockKey) {
                    found.scrollLock = bit;
                }
            }
        }
    }
    xcb_key_symbols_free(symbols);
    return found;
}

// With super 0x40 and shift 0x01, command and shift (0x300) give 0x41. No modifiers give 0, which
// is a valid answer and differs from nothing. Bits outside the four members are ignored.
std::optional<std::uint16_t> xModifiers(std::uint32_t hotkeyModifiers, const ModifierMasks& masks) {
    std::uint16_t bits = 0;
    const std::pair<std::uint32_t, std::uint16_t> members[] = {
        {commandKey, masks.super},
        {shiftKey, masks.shift},
        {optionKey, masks.alt},
        {controlKey, masks.control},
    };
    for (const auto& [member, mask] : members) {
        if ((hotkeyModifiers & member) != 0) {
            // Refused as a whole: leaving the modifier out would yield the bits of a different,
            // shorter key combination.
            if (mask == 0) {
                return std::nullopt;
            }
            bits = static_cast<std::uint16_t>(bits | mask);
        }
    }
    return bits;
}

// The way back, but lenient: a modifier without an X bit just reads as not held. With alt 0x08 and
// super 0x40, state 0x48 gives command and option. If two masks share a bit, that bit reports both
// modifiers. Lock and group bits in the state have no effect.
Shortcut::Modifiers shortcutModifiers(std::uint16_t state, const ModifierMasks& masks) {
    Shortcut::Modifiers modifiers;
    const auto held = [state](std::uint16_t mask) { return mask != 0 && (state & mask) != 0; };
    if (held(masks.super)) {
        modifiers.insert(Shortcut::Modifiers::command);
    }
    if (held(masks.alt)) {
        modifiers.insert(Shortcut::Modifiers::option);
    }
    if (held(masks.control)) {
        modifiers.insert(Shortcut::Modifiers::control);
    }
    if (held(masks.shift)) {
        modifiers.insert(Shortcut::Modifiers::shift);
    }
    return modifiers;
}

}  // namespace X11Keys

// Owns the three xkb objects and releases them in reverse order of creation. Members still null
// after a make that stopped halfway are fine, since the unref functions ignore null.
struct X11KeyTranslator::Keymap {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    ~Keymap() {
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
};

std::unique_ptr<X11KeyTranslator> X11KeyTranslator::make(X11Connection& connection) {
    xcb_connection_t* c = connection.get();
    // Has to come first: the device and keymap queries below use the XKB extension on this
    // connection. It returns 0 on failure.
    if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                    nullptr) == 0) {
        return nullptr;
    }
    auto keymap = std::make_unique<Keymap>();
    // The keymap comes from the server, not from files, so the context needs no include paths.
    keymap->context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    if (keymap->context == nullptr) {
        return nullptr;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (device < 0) {
        return nullptr;
    }
    keymap->keymap =
        xkb_x11_keymap_new_from_device(keymap->context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap->keymap == nullptr) {
        return nullptr;
    }
    keymap->state = xkb_state_new(keymap->keymap);
    if (keymap->state == nullptr) {
        return nullptr;
    }
    // The constructor is private, which make_unique could not reach.
    return std::unique_ptr<X11KeyTranslator>(
        new X11KeyTranslator(std::move(keymap), X11Keys::readModifierMasks(connection)));
}

X11KeyTranslator::X11KeyTranslator(std::unique_ptr<Keymap> keymap, X11Keys::ModifierMasks masks)
    : keymap_(std::move(keymap)), masks_(masks) {}

// Defaulted here because deleting the Keymap needs its full definition, which the header lacks.
X11KeyTranslator::~X11KeyTranslator() = default;

// Const, yet it changes the shared xkb state while it runs, so two calls on one translator must
// not overlap.
std::optional<RecorderPress> X11KeyTranslator::translate(std::uint8_t keycode,
                                                         std::uint16_t state) const {
    const auto virtualCode = X11Keys::virtualKeyCode(keycode);
    if (!virtualCode) {
        return std::nullopt;
    }
    RecorderPress press;
    press.keyCode = *virtualCode;
    press.modifiers = X11Keys::shortcutModifiers(state, masks_);
    // The text with Shift, the lock keys and the group, without Control, Alt or Super.
    const auto typing =
        static_cast<xkb_mod_mask_t>(state & (masks_.shift | masks_.capsLock | masks_.numLock));
    // Bits 13 and 14 of an event state carry the layout group: 0x2001 is Shift in group 1.
    const auto group = static_cast<xkb_layout_index_t>((state >> 13) & 3U);
    // Modifiers and group are both passed as locked, which is enough for the text lookup.
    xkb_state_update_mask(keymap_->state, 0, 0, typing, 0, 0, group);
    char text[64] = {};
    const int length = xkb_state_key_get_utf8(keymap_->state, keycode, text, sizeof text);
    xkb_state_update_mask(keymap_->state, 0, 0, 0, 0, 0, 0);
    // The length is what the text needs, even when the buffer is too small. At 64 or more the text
    // was cut, so characters stays empty and no partial text is recorded.
    if (length > 0 && static_cast<std::size_t>(length) < sizeof text) {
        press.characters = std::string(text, static_cast<std::size_t>(length));
    }
    return press;
}

}  // namespace torva
