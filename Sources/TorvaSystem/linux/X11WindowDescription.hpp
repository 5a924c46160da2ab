#pragma once
// The part of the X11 window list that takes no round trip: what the server's replies about one
// window (its attributes, geometry, position and properties) make of it as a window description,
// the dictionary WindowInfo::fromCGDictionary reads. Any X client can set a window's properties
// to anything (another type or format, any length, any bytes), so nothing here trusts them: a
// property of the wrong form reads as absent. Pure; any thread. Internal to the backends (not a
// port).

#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaCore/foundation/PropertyValue.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace torva::x11 {

/// One GetProperty reply as the server sent it: the property's type (0, None, when the window
/// has no such property), its format (8, 16 or 32 bits per item) and its value bytes.
struct PropertyReply {
    std::uint32_t type = 0;
    std::uint8_t format = 0;
    std::string_view value;
};

/// The 32-bit items of a property; empty when it is absent or not of format 32.
std::vector<std::uint32_t> cardinals(const PropertyReply& property);

/// The first 32-bit item of a property, if it has one.
std::optional<std::uint32_t> cardinal(const PropertyReply& property);

/// The class part of WM_CLASS ("instance\0class\0"), up to its NUL or the end: nothing when the
/// property is not 8-bit text, has no NUL after the instance, or the class is empty.
std::optional<std::string> windowClass(const PropertyReply& property);

/// The instance part of WM_CLASS, up to its NUL: nothing when the property is not 8-bit text, has
/// no NUL after the instance, or the instance is empty (as `windowClass` reads the property).
std::optional<std::string> windowInstance(const PropertyReply& property);

/// An 8-bit text property that holds one string, such as `_GTK_APPLICATION_ID` (UTF8_STRING, no
/// NUL at its end): its bytes up to a NUL or the end; nothing when it is absent, not of format 8,
/// or empty.
std::optional<std::string> singleText(const PropertyReply& property);

/// The atoms that decide a window's layer, as interned on the connection (None where interning
/// failed: such an atom matches nothing but the desktop type).
struct LayerAtoms {
    std::uint32_t desktopType = 0;
    std::uint32_t dockType = 0;
    std::uint32_t notificationType = 0;
    std::uint32_t aboveState = 0;
    std::unordered_set<std::uint32_t> floatingTypes;
};

/// Whether a window of these `_NET_WM_WINDOW_TYPE` atoms is a desktop element (the desktop
/// picture and icons).
bool isDesktopElement(const std::vector<std::uint32_t>& types, const LayerAtoms& atoms);

/// Whether a window is on screen: viewable, not input-only, and on the current desktop (or on
/// all, or the desktops unknown). `desktop` is its `_NET_WM_DESKTOP`.
bool isOnScreen(std::uint8_t mapState, std::uint16_t windowClass, const PropertyReply& desktop,
                std::optional<std::uint32_t> currentDesktop);

/// The replies about one window that exists.
struct WindowReplies {
    std::uint32_t window = 0;
    /// GetWindowAttributes.
    std::uint8_t mapState = 0;
    std::uint16_t windowClass = 0;
    /// GetGeometry: the size inside the frame.
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    /// TranslateCoordinates of the window's origin to the root.
    std::int16_t x = 0;
    std::int16_t y = 0;
    /// `_NET_WM_PID`, `WM_CLASS`, `_NET_WM_WINDOW_TYPE`, `_NET_WM_STATE`, `_NET_WM_DESKTOP`,
    /// `_NET_FRAME_EXTENTS`.
    PropertyReply pid, wmClass, type, state, desktop, extents;
    /// `_GTK_APPLICATION_ID`.
    PropertyReply applicationId;
    /// The pid of the client that made the window, as the server knows it (X-Resource); absent
    /// (or 0) when the server cannot say (a remote client, or no X-Resource).
    std::optional<std::uint32_t> clientPid;
    /// An override-redirect child of the root (a menu, a tooltip, a toast an app draws itself)
    /// whose client, by the id range the server gave it, also made a window the window manager
    /// lists: that app's own content, whatever type it claims.
    bool popUpOfListedClient = false;
};

struct WindowDescription {
    /// "kCGWindowNumber", "kCGWindowLayer" (from the type and state; a pop-up of a listed
    /// client whose type would put it on a layer never covered, a notification's or a dock's,
    /// is on the normal layer: it shows the app's content, which a private app's or a locked
    /// app's covers must not leave bare), "kCGWindowBounds" (the frame widened by the four
    /// `_NET_FRAME_EXTENTS`, when the property holds exactly four, and moved by `-origin`),
    /// "kCGWindowIsOnscreen", and where known "kCGWindowOwnerName" (the WM_CLASS class) and
    /// "kCGWindowOwnerPID" (the client's pid as the server knows it, else a `_NET_WM_PID` other
    /// than 0: the property is any client's to write, so it only speaks when the server cannot);
    /// and the keys of the X server's alone: "x11ClientPID" (the client's pid when the server
    /// knows it, not 0), "x11ClassInstance" (WM_CLASS's instance) and "x11ApplicationID"
    /// (`_GTK_APPLICATION_ID`), each only where the window has it.
    PropertyValue description;
    /// As `isOnScreen` says.
    bool onScreen = false;
    bool desktopElement = false;
    /// Whether "kCGWindowOwnerPID" is set; without it the description does not parse.
    bool hasOwnerPID = false;
};

/// The description of one window from its replies, the current desktop (when the window manager
/// says) and the origin of window-server space in root coordinates. Never fails.
WindowDescription describeWindow(const WindowReplies& replies, const LayerAtoms& atoms,
                                 std::optional<std::uint32_t> currentDesktop, Point origin);

}  // namespace torva::x11
