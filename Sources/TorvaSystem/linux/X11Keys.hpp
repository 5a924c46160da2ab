#pragma once
// Keys between the shortcut model and the X server.
//
// A Shortcut's key code is a physical key position, independent of the keyboard layout (37 is
// the key that carries L on the ANSI layout). The X server numbers the same positions with the
// kernel's evdev codes plus 8; one fixed table turns one into the other, both ways. Keys the
// table lacks have no counterpart.
//
// The four modifiers are Super (command), Alt (option), Control and Shift; which of the X
// server's modifier bits stand for Super and Alt, Num Lock and Scroll Lock is read from its
// modifier mapping.
//
// Threads: the connection's.

#include <TorvaCore/shortcuts/Shortcut.hpp>
#include <TorvaSystem/linux/X11Connection.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace torva {

namespace X11Keys {

/// The X key code of the physical key of `virtualKeyCode`; nothing for a key the table lacks.
std::optional<std::uint8_t> keycode(std::uint32_t virtualKeyCode);
/// The virtual key code of X key code `keycode`; nothing for a key the table lacks.
std::optional<std::uint32_t> virtualKeyCode(std::uint8_t keycode);

/// The X server's modifier bits that stand for each modifier key (0 when none does).
struct ModifierMasks {
    std::uint16_t shift = XCB_MOD_MASK_SHIFT;
    std::uint16_t control = XCB_MOD_MASK_CONTROL;
    std::uint16_t alt = 0;
    std::uint16_t super = 0;
    std::uint16_t capsLock = XCB_MOD_MASK_LOCK;
    std::uint16_t numLock = 0;
    std::uint16_t scrollLock = 0;

    /// The lock keys' bits, which never tell shortcuts apart.
    std::uint16_t locks() const { return capsLock | numLock | scrollLock; }
    bool operator==(const ModifierMasks&) const = default;
};

/// The masks from the server's modifier mapping; the defaults (Alt on Mod1, Super on Mod4, Num
/// Lock on Mod2) when it cannot be read.
ModifierMasks readModifierMasks(X11Connection& connection);

/// The X modifier bits of hot-key modifier bits (command 0x100, shift 0x200, option 0x800,
/// control 0x1000); nothing when a modifier has no X bit.
std::optional<std::uint16_t> xModifiers(std::uint32_t hotkeyModifiers, const ModifierMasks& masks);

/// The shortcut modifiers held in an X event state.
Shortcut::Modifiers shortcutModifiers(std::uint16_t state, const ModifierMasks& masks);

}  // namespace X11Keys

/// One key press as the shortcut recorder takes it: ShortcutRecording::decide's arguments.
struct RecorderPress {
    std::uint32_t keyCode = 0;
    Shortcut::Modifiers modifiers;
    /// The text the key types with Shift, Caps Lock and the layout group applied, but not
    /// Control, Alt or Super (so ⌥⌘L records "L"); nothing when it types none.
    std::optional<std::string> characters;

    bool operator==(const RecorderPress&) const = default;
};

/// Turns X key presses into recorder presses with the server's own keyboard map.
class X11KeyTranslator {
  public:
    /// Nothing when the keyboard map cannot be read (no XKB on the server).
    static std::unique_ptr<X11KeyTranslator> make(X11Connection& connection);
    ~X11KeyTranslator();
    X11KeyTranslator(const X11KeyTranslator&) = delete;
    X11KeyTranslator& operator=(const X11KeyTranslator&) = delete;

    /// The press of X key code `keycode` in event state `state`; nothing for a key without a
    /// virtual key code.
    std::optional<RecorderPress> translate(std::uint8_t keycode, std::uint16_t state) const;

  private:
    struct Keymap;
    explicit X11KeyTranslator(std::unique_ptr<Keymap> keymap, X11Keys::ModifierMasks masks);
    std::unique_ptr<Keymap> keymap_;
    X11Keys::ModifierMasks masks_;
};

}  // namespace torva
