#pragma once
// The cover's keyboard: key presses on the grabbed keyboard turned into the lock's input with
// the server's own keymap (xkbcommon) and the locale's compose table, so that dead keys and
// compose sequences type what they type on the desktop. Escape during a sequence ends the
// sequence, not the password. The keymap is read again after the server reports a new one.
//
// Nothing typed is kept here beyond the call that translates it; xkbcommon's buffers on the
// stack are wiped. One thread.

#include <TorvaSystem/linux/CoverHolderProtocol.hpp>

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kavra::cover {

/// One typed key: its kind and, for text, its UTF-8 bytes (at most `maxText`).
struct TypedKey {
    static constexpr std::size_t maxText = 64;
    torva::holder::Input kind = torva::holder::Input::text;
    char text[maxText] = {};
    std::size_t length = 0;
};

class CoverKeys {
  public:
    /// The keymap of the server's core keyboard on `c` and the compose table of `locale` (a
    /// locale name such as "en_US.UTF-8"; none when it has no table). Empty when the server has
    /// no XKB.
    static std::unique_ptr<CoverKeys> make(xcb_connection_t* c, const std::string& locale);
    ~CoverKeys();
    CoverKeys(const CoverKeys&) = delete;
    CoverKeys& operator=(const CoverKeys&) = delete;

    /// XKB's first event number, for telling its events apart; nothing without XKB.
    std::optional<std::uint8_t> eventBase() const { return eventBase_; }
    /// Reads the keymap again (after XKB reported a new keyboard or map); a sequence in progress
    /// ends. False when it cannot be read (the old one stays).
    bool reload();
    /// The meaning of the press of `keycode` with the core event state `state`: nothing for keys
    /// that type nothing (modifiers, function keys, control characters, a key within a compose
    /// sequence, Escape ending a sequence).
    std::optional<TypedKey> press(std::uint8_t keycode, std::uint16_t state);
    /// Ends any compose sequence in progress.
    void resetCompose();

  private:
    struct State;
    explicit CoverKeys(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    std::optional<std::uint8_t> eventBase_;
};

}  // namespace kavra::cover
