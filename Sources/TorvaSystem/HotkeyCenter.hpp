#pragma once
// System-wide hot keys for shortcuts: `registerHotkey` turns a Shortcut (its key code and
// modifiers; the label plays no part) into a hot key that works whichever app is in front, and
// runs its action each time the combination is pressed. Each registration gets a number, 1, 2,
// 3, ... in the order of the attempts: a refused attempt uses its number up too, and numbers are
// never reused within one center. The caller removes a registration by its number.
//
// The center knows nothing of actions or shortcut sets; which shortcuts are registered, and
// when, is the caller's choice. It does not look for an earlier registration of the same
// combination: a second attempt is refused by the platform like any taken combination.
//
// The press handler is installed with the first registration (and tried again at the next one if
// that failed). While no handler is installed a registration is refused, its number used up and
// nothing asked of the platform: a hot key whose presses could reach no one would pass for
// working. A port takes one handler at a time, so a second center on a port that another center
// already uses is refused this way rather than running the first center's actions. A press
// whose number is no longer registered runs nothing.
//
// Lifetime: destroying the center removes its live hot keys and its handler, so no press ever
// reaches a destroyed center.
//
// Limits: numbers run from 1 to 4294967294; once they are used up every further registration is
// refused (nothing is asked of the platform) rather than reusing a number.
//
// Threads: the center belongs to the thread that created it, with its MainLoop; every member is
// called there, and actions run there, synchronously in the loop's dispatch of the press.

#include <TorvaCore/shortcuts/Shortcut.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/HotkeyPort.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace torva {

class HotkeyCenter {
  public:
    using Action = std::function<void()>;

    /// The hot-key modifier bits.
    static constexpr std::uint32_t commandKey = 0x100;
    static constexpr std::uint32_t shiftKey = 0x200;
    static constexpr std::uint32_t optionKey = 0x800;
    static constexpr std::uint32_t controlKey = 0x1000;
    /// The last number a center hands out.
    static constexpr std::uint32_t lastNumber = 4'294'967'294U;

    /// `loop` is the creating thread's loop, where actions run.
    HotkeyCenter(HotkeyPort& port, MainLoop& loop) : HotkeyCenter(port, loop, 1) {}
    /// The same, with the numbering starting at `firstNumber` (at least 1): for exercising the
    /// end of the numbers.
    HotkeyCenter(HotkeyPort& port, MainLoop& loop, std::uint32_t firstNumber);
    HotkeyCenter(const HotkeyCenter&) = delete;
    HotkeyCenter& operator=(const HotkeyCenter&) = delete;
    ~HotkeyCenter();

    /// Registers the shortcut's combination; its number, or nothing when refused.
    std::optional<std::uint32_t> registerHotkey(const Shortcut& shortcut, Action action);

    /// Removes the registration `number`; a number without a live registration does nothing.
    void unregisterHotkey(std::uint32_t number);

    /// Whether `number` is registered now.
    bool isRegistered(std::uint32_t number) const { return handlers_.contains(number); }

    /// The hot-key modifier bits of `modifiers`: command 0x100, shift 0x200, option 0x800,
    /// control 0x1000; other bits are ignored.
    static std::uint32_t carbonModifiers(Shortcut::Modifiers modifiers);

  private:
    void installHandlerIfNeeded();
    void pressed(std::uint32_t number);

    HotkeyPort& port_;
    MainLoop& loop_;
    std::map<std::uint32_t, Action> handlers_;
    std::map<std::uint32_t, HotkeyPort::Registration> refs_;
    bool handlerInstalled_ = false;
    std::uint64_t nextID_ = 1;
    // Expires with the center: a press handed over from another thread finds it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace torva
