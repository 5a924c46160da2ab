#pragma once
// Port: system-wide hot keys (Linux: key grabs on the X server's root window). The backend
// registers one key combination under a number and reports presses of it by that number;
// HotkeyCenter decides the numbering and what runs.
//
// Key codes are the shortcut model's virtual key codes (physical key positions, independent of
// the keyboard layout); modifiers are the hot-key modifier bits `commandKey` 0x100, `shiftKey`
// 0x200, `optionKey` 0x800 and `controlKey` 0x1000.
//
// One thread: the owner's. The press handler runs on the loop the backend belongs to.

#include <cstdint>
#include <functional>
#include <optional>

namespace torva {

class HotkeyPort {
  public:
    /// Called with the number of a registered combination each time it is pressed.
    using PressHandler = std::function<void(std::uint32_t number)>;
    /// A live registration; never 0.
    using Registration = std::uint64_t;

    HotkeyPort() = default;
    HotkeyPort(const HotkeyPort&) = delete;
    HotkeyPort& operator=(const HotkeyPort&) = delete;
    virtual ~HotkeyPort() = default;

    /// Installs the one handler of presses. False when it cannot be installed, and while another
    /// handler is installed: a port serves one owner (one HotkeyCenter) at a time, since numbers
    /// mean nothing across owners.
    virtual bool installHandler(PressHandler handler) = 0;
    /// Removes the handler; no press is reported after this.
    virtual void removeHandler() = 0;

    /// Registers `keyCode` with `modifiers` as a system-wide hot key reported as `number`.
    /// Nothing when the platform refuses it (the combination is taken, by another program or
    /// by this one, or the key does not exist); a refusal leaves nothing registered.
    virtual std::optional<Registration> registerHotkey(std::uint32_t keyCode,
                                                       std::uint32_t modifiers,
                                                       std::uint32_t number) = 0;
    /// Removes a registration; when this returns, the combination is free for other programs.
    virtual void unregisterHotkey(Registration registration) = 0;
};

}  // namespace torva
