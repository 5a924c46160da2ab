/*
 * Gives each hot key a number that ties the platform's registration to the action to run. The port
 * reports a press by number to one shared handler, which looks the action up on the loop's thread.
 * A successful registration fills both maps under the same number, and unregistering clears both.
 */
#include <TorvaSystem/HotkeyCenter.hpp>

#include <algorithm>
#include <utility>

namespace torva {

HotkeyCenter::HotkeyCenter(HotkeyPort& port, MainLoop& loop, std::uint32_t firstNumber)
    : port_(port), loop_(loop), nextID_(std::max<std::uint32_t>(firstNumber, 1)) {}

HotkeyCenter::~HotkeyCenter() {
    for (const auto& [number, registration] : refs_) {
        port_.unregisterHotkey(registration);
    }
    // Only a center whose own install succeeded removes the handler, since the one on the port may
    // belong to another center.
    if (handlerInstalled_) {
        port_.removeHandler();
    }
}

std::uint32_t HotkeyCenter::carbonModifiers(Shortcut::Modifiers modifiers) {
    std::uint32_t bits = 0;
    if (modifiers.contains(Shortcut::Modifiers::command)) {
        bits |= commandKey;
    }
    if (modifiers.contains(Shortcut::Modifiers::shift)) {
        bits |= shiftKey;
    }
    if (modifiers.contains(Shortcut::Modifiers::option)) {
        bits |= optionKey;
    }
    if (modifiers.contains(Shortcut::Modifiers::control)) {
        bits |= controlKey;
    }
    return bits;
}

void HotkeyCenter::installHandlerIfNeeded() {
    if (handlerInstalled_) {
        return;
    }
    handlerInstalled_ = port_.installHandler([this](std::uint32_t number) { pressed(number); });
}

std::optional<std::uint32_t> HotkeyCenter::registerHotkey(const Shortcut& shortcut, Action action) {
    installHandlerIfNeeded();
    if (nextID_ > lastNumber) {
        return std::nullopt;
    }
    // Spent before the handler check, so that refusal uses it up. The counter is 64 bits wide:
    // after 4294967294 it holds 4294967295, and the check above refuses without wrapping.
    const auto id = static_cast<std::uint32_t>(nextID_++);
    if (!handlerInstalled_) {
        return std::nullopt;
    }
    const auto registration =
        port_.registerHotkey(shortcut.keyCode, carbonModifiers(shortcut.modifiers), id);
    // A registration value of 0 counts as a refusal too, so refs_ never holds one.
    if (!registration || *registration == 0) {
        return std::nullopt;
    }
    refs_[id] = *registration;
    handlers_[id] = std::move(action);
    return id;
}

void HotkeyCenter::unregisterHotkey(std::uint32_t number) {
    if (const auto found = refs_.find(number); found != refs_.end()) {
        port_.unregisterHotkey(found->second);
        refs_.erase(found);
    }
    handlers_.erase(number);
}

void HotkeyCenter::pressed(std::uint32_t number) {
    if (!loop_.isOwnerThread()) {
        // The platform reported from elsewhere: the action still runs on the owner's loop, if the
        // registration is still there by then.
        loop_.post([this, alive = std::weak_ptr<bool>(alive_), number] {
            // Runs on the thread that also destroys the center, so the center cannot vanish
            // between this check and the call.
            if (!alive.expired()) {
                pressed(number);
            }
        });
        return;
    }
    const auto found = handlers_.find(number);
    if (found == handlers_.end()) {
        return;
    }
    // A copy: the action may unregister itself.
    const Action action = found->second;
    if (action) {
        action();
    }
}

}  // namespace torva
