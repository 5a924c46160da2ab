#include <TorvaSystem/linux/X11HeldKeys.hpp>

#include <algorithm>
#include <utility>

namespace torva {

bool X11HeldKeys::taken(std::uint8_t keycode, std::uint16_t modifiers) const {
    return std::any_of(hotkeys_.begin(), hotkeys_.end(), [&](const auto& entry) {
        return entry.second.keycode == keycode && entry.second.modifiers == modifiers;
    });
}

void X11HeldKeys::beginRegistration(std::uint8_t keycode) {
    reading_.insert(keycode);
}

X11HeldKeys::Registration X11HeldKeys::finishRegistration(Hotkey hotkey, bool downNow) {
    if (const auto found = reading_.find(hotkey.keycode); found != reading_.end()) {
        reading_.erase(found);
    }
    // Held already through another registration of the key: still that one press.
    if (downNow && rawReleases_) {
        down_.insert(hotkey.keycode);
    }
    const Registration registration = nextRegistration_++;
    hotkeys_.emplace(registration, std::move(hotkey));
    return registration;
}

void X11HeldKeys::cancelRegistration(std::uint8_t keycode) {
    if (const auto found = reading_.find(keycode); found != reading_.end()) {
        reading_.erase(found);
    }
}

std::optional<X11HeldKeys::Hotkey> X11HeldKeys::remove(Registration registration) {
    const auto found = hotkeys_.find(registration);
    if (found == hotkeys_.end()) {
        return std::nullopt;
    }
    Hotkey hotkey = std::move(found->second);
    hotkeys_.erase(found);
    // A held key stays held while another registration grabs it: its repeats are still those of
    // one physical press.
    if (!grabbed(hotkey.keycode)) {
        down_.erase(hotkey.keycode);
        if (lastEnded_ && lastEnded_->keycode == hotkey.keycode) {
            lastEnded_.reset();
        }
    }
    return hotkey;
}

std::optional<std::uint32_t> X11HeldKeys::press(const KeyEvent& event) {
    if (event.sent) {
        return std::nullopt;
    }
    const auto state = static_cast<std::uint16_t>(event.modifiers & 0xffU);
    const auto match = std::find_if(hotkeys_.begin(), hotkeys_.end(), [&](const auto& entry) {
        const Hotkey& hotkey = entry.second;
        return hotkey.keycode == event.keycode &&
               std::find(hotkey.states.begin(), hotkey.states.end(), state) != hotkey.states.end();
    });
    const bool repeatAfterRelease =
        lastEnded_ && lastEnded_->keycode == event.keycode && lastEnded_->time == event.time;
    lastEnded_.reset();
    if (repeatAfterRelease) {
        // Without detectable auto-repeat: the release just before was the repeat's, and the key
        // is still held, whatever modifiers the repeat carries.
        down_.insert(event.keycode);
        return std::nullopt;
    }
    if (match == hotkeys_.end() || !down_.insert(event.keycode).second) {
        return std::nullopt;  // no registration's, or the auto-repeat of a press already reported
    }
    return match->second.number;
}

void X11HeldKeys::release(const KeyEvent& event) {
    ended(event);
}

void X11HeldKeys::rawRelease(const KeyEvent& event) {
    ended(event);
}

void X11HeldKeys::ended(const KeyEvent& event) {
    if (event.sent) {
        return;  // what another client claims neither ends a press nor marks a repeat
    }
    if (down_.erase(event.keycode) != 0 && !detectableAutoRepeat_) {
        lastEnded_ = Ended{event.keycode, event.time};
    } else if (lastEnded_ && lastEnded_->keycode != event.keycode) {
        // Another key's release came between: the next press is no repeat's. (The raw and the
        // core release of one key may both come.)
        lastEnded_.reset();
    }
}

bool X11HeldKeys::grabbed(std::uint8_t keycode) const {
    return std::any_of(hotkeys_.begin(), hotkeys_.end(),
                       [&](const auto& entry) { return entry.second.keycode == keycode; });
}

}  // namespace torva
