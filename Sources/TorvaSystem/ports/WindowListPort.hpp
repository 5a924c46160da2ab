#pragma once
// Port: the window server's descriptions of windows (Linux: the X server through the window
// manager's stacking list, with the viewable override-redirect children of the root, which no
// window manager lists: an app's menus, tooltips and the toasts it draws itself, each at its place
// among the frames, owned by the client the server names; without a window manager, the root's
// children). A description is the dictionary WindowInfo::fromCGDictionary reads:
// "kCGWindowNumber", "kCGWindowOwnerPID", "kCGWindowLayer", "kCGWindowBounds" (in window-server
// space: origin at the primary display's top-left, y down), "kCGWindowIsOnscreen", and where
// known "kCGWindowOwnerName" (the X backend gives no "kCGWindowName": nothing reads a window's
// title, and leaving it out keeps titles out of every listing). The backend only fetches and
// describes; WindowServer decides what to make of the answers.
//
// The X backend adds, where the window has them: "x11ClientPID", the pid of the client that made
// the window as the X server itself knows it (X-Resource; "kCGWindowOwnerPID" falls back on
// `_NET_WM_PID`, which any client can write, so only this key may decide whose a window is),
// "x11ClassInstance", WM_CLASS's instance part, and "x11ApplicationID", `_GTK_APPLICATION_ID`.
//
// Every call is synchronous and absorbs its failures: nothing means the window server could not
// be asked. One thread: the owner's.

#include <TorvaCore/foundation/PropertyValue.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace torva {

class WindowListPort {
  public:
    WindowListPort() = default;
    WindowListPort(const WindowListPort&) = delete;
    WindowListPort& operator=(const WindowListPort&) = delete;
    virtual ~WindowListPort() = default;

    /// The descriptions of the on-screen windows, front-most first, without desktop elements
    /// (the desktop picture and icons).
    virtual std::optional<PropertyValue::Array> onScreenDescriptions() = 0;

    /// Whether this window server has the cheap list of on-screen window numbers alone.
    virtual bool hasNumberList() = 0;
    /// That list, in the same order and of the same windows as `onScreenDescriptions`; nothing
    /// when it cannot be had.
    virtual std::optional<std::vector<std::uint32_t>> onScreenNumbers() = 0;

    /// The descriptions of those of `windows` that exist, on screen or not, in the order asked.
    virtual std::optional<PropertyValue::Array> descriptions(
        const std::vector<std::uint32_t>& windows) = 0;

    /// The window listed last by `onScreenDescriptions` that has the input focus as the window
    /// server reports it (X: GetInputFocus): the focused window itself when it is listed, the
    /// listed window that the focused frame holds, or the listed window the focused window lies
    /// in when the same client made both (another client's window reparented into it puts no
    /// listed window in front). Nothing when the focus is on no listed window (the root, none, a
    /// window the list does not know, a frame that holds more than one) or the server cannot be
    /// asked.
    virtual std::optional<std::uint32_t> focusedWindow() = 0;

    /// `onChanged` (empty: none) is called from the loop, once after each round of the server's
    /// events in which the list may have changed: a window listed or unlisted (the window
    /// manager's stacking list; an override-redirect child of the root mapped, unmapped, moved or
    /// restacked), a listed window or a frame around it mapped, unmapped, moved,
    /// resized, reparented or destroyed, a property a description reads changed, the current
    /// desktop changed, or the input focus moved to, from or within a listed window or the root.
    /// Only windows listed by an earlier `onScreenDescriptions` are heard; other properties and
    /// windows never call it. It may call this port.
    virtual void setChangeSink(std::function<void()> onChanged) = 0;
};

}  // namespace torva
