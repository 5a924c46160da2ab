#pragma once
// Port: what the pointer and the keyboard tell the main app's triggers, and nothing more. The hot
// corner: the pointer has reached or left the chosen corner of the desktop. The peek: whether the
// peek modifier (Alt, the design's Option) is held and whether another modifier is held with it,
// and, only while it is held, that some other key went down (never which one).
//
// On X11: XFixes pointer barriers along the two edges at the corner, which change no motion (the
// pointer cannot go past the edge of the desktop anyway) and take no click, with XInput 2's
// barrier events; XKB's state notifications of the modifiers for the peek, and XInput 2 raw key
// presses only while the peek modifier is held. Nothing polls: with the pointer at rest and no key
// typed, the app is never woken.
//
// One thread: the loop's. Reports run from the loop. Never fails: without an X server (or one
// without the extensions) a watch simply never reports. A watch must not outlive its port;
// destroying it ends it (also from inside one of its reports) and takes back what it asked the
// server for.

#include <TorvaCore/settings/TriggerSettings.hpp>
#include <TorvaSystem/ports/PortSubscription.hpp>

#include <functional>
#include <memory>
#include <ostream>

namespace torva {

class DesktopInputPort {
  public:
    using Subscription = PortSubscription;
    using Corner = TriggerSettings::Corner;

    enum class CornerEvent {
        /// The pointer pushed into the corner and sits on its 1 x 1 zone.
        reached,
        /// The pointer moved off the corner's zone after `reached`.
        left,
    };

    /// The keys of the peek, as the keyboard holds them now.
    struct PeekKeys {
        /// A key of the peek modifier is held.
        bool peekDown = false;
        /// A key of another modifier (Shift, Control, Super, AltGr, a lock key) is held.
        bool othersDown = false;

        bool operator==(const PeekKeys&) const = default;
    };

    DesktopInputPort() = default;
    DesktopInputPort(const DesktopInputPort&) = delete;
    DesktopInputPort& operator=(const DesktopInputPort&) = delete;
    virtual ~DesktopInputPort() = default;

    /// Watches `corner` of every monitor where that corner is a corner of the whole desktop (no
    /// monitor lies beyond either of its edges), following the monitors as they change. The
    /// corner is reached by pushing the pointer into it (a motion that the edges stop); a pointer
    /// that another client has grabbed (a drag, an open menu, a lock) reaches no corner.
    /// `reached` and `left` alternate, `reached` first.
    virtual std::unique_ptr<Subscription> watchCorner(Corner corner,
                                                      std::function<void(CornerEvent)> onEvent) = 0;

    /// Whether the pointer sits on the zone of `corner` of a watched monitor now (one read of
    /// its position). A watch of `corner` that has reported `reached` and finds the pointer gone
    /// from it here takes it as left without reporting it: the caller knows.
    virtual bool pointerInCorner(Corner corner) = 0;

    /// Reports each change of the peek keys, and `onOtherKeyDown` for each press of a key that is
    /// not the peek modifier's while the peek modifier is held (key presses are not heard at all
    /// while it is up). The keys held when the watch starts are not reported.
    virtual std::unique_ptr<Subscription> watchPeekKeys(std::function<void(PeekKeys)> onChange,
                                                        std::function<void()> onOtherKeyDown) = 0;
};

inline std::ostream& operator<<(std::ostream& out, DesktopInputPort::CornerEvent event) {
    return out << (event == DesktopInputPort::CornerEvent::reached ? "reached" : "left");
}

inline std::ostream& operator<<(std::ostream& out, const DesktopInputPort::PeekKeys& keys) {
    return out << "PeekKeys(" << (keys.peekDown ? "peek" : "-") << ", "
               << (keys.othersDown ? "others" : "-") << ")";
}

}  // namespace torva
