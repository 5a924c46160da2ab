#pragma once
// Port: Kavra's covers over parts of the desktop while no whole-screen lock is up, or beneath it:
// one over each window of a locked app, one over each window of a private app not in use, the
// focus blur (the whole screen beneath the front window) and the quick blur (the whole screen,
// above every app's window). On X11 each cover is an override-redirect window of the app's own,
// restacked sibling-relative to the window it covers, showing a blurred picture of that window
// read off screen (Composite), never a screenshot that could hold another cover; where a
// window's content cannot be read, an opaque cover in the look's tint. No cover takes a grab.
//
// `show` is given the whole set each time: covers it no longer names go, new ones come, the
// others follow their window's rectangle and place in the stacking. A cover never sits above the
// whole-screen lock's cover. One thread: the loop's; nothing is reported back.

#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaCore/settings/Looks.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace torva {

struct WindowCover {
    enum class Kind {
        /// A window of a locked app: the blurred window, the app's name and icon, a lock symbol.
        appLock,
        /// A window of a private app not in use: the blurred window.
        privateApp,
        /// The whole screen beneath the front window, blurred.
        focusBlur,
        /// The whole screen above every app's window, blurred.
        quickBlur,
    };

    Kind kind = Kind::privateApp;
    /// appLock, privateApp: the covered window (the window list's "kCGWindowNumber") the cover
    /// sits right above; focusBlur: the front window it sits right beneath; quickBlur: 0.
    std::uint32_t window = 0;
    /// The area the cover spans, in window-server space (origin at the primary display's top
    /// left, y down); the whole screen for the blurs.
    Rect rect;
    OverlayLook look = OverlayLook::standardMode;
    /// appLock: the app's name, as its desktop entry gives it; empty otherwise.
    std::string label;
    /// appLock: the app's icon as an image file; empty for none.
    std::string iconPath;

    bool operator==(const WindowCover&) const = default;
};

class WindowCoverPort {
  public:
    WindowCoverPort() = default;
    WindowCoverPort(const WindowCoverPort&) = delete;
    WindowCoverPort& operator=(const WindowCoverPort&) = delete;
    virtual ~WindowCoverPort() = default;

    /// The covers to have now, front-most first; every cover not among them goes.
    virtual void show(const std::vector<WindowCover>& covers) = 0;

    /// Whether the covers can show the covered windows' content, blurred (else they are opaque).
    virtual bool readsContent() const = 0;
};

}  // namespace torva
