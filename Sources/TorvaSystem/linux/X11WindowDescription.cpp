/*
 * Turns the raw property replies for one X11 window into a dictionary with kCGWindow keys, plus a
 * few flags. describeWindow drives it: small decoders turn the replies into numbers and strings,
 * and the desktop, visibility and layer tests then work on those. Nothing here talks to the server
 * or keeps state, so the result depends on the arguments alone. A property that cannot be decoded
 * becomes an empty list or nullopt, which leads to a default or an omitted key.
 */
#include <TorvaSystem/linux/X11WindowDescription.hpp>

#include <xcb/xproto.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace torva::x11 {

namespace {

// Window levels as the window server orders them.
constexpr std::int64_t normalLayer = 0;
constexpr std::int64_t floatingLayer = 3;
constexpr std::int64_t dockLayer = 20;
constexpr std::int64_t statusLayer = 25;
// Works out to -2147483623, far below the other layers; adding to the minimum cannot overflow.
constexpr std::int64_t desktopLayer = std::numeric_limits<std::int32_t>::min() + 25;
/// The layers from here up are never covered (CoverPlanner::coveredLayers).
constexpr std::int64_t firstUncoveredLayer = dockLayer;

constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

// The first match wins, so the order of the tests is the precedence: a dock that also carries the
// above state gets 20, not 3.
std::int64_t layer(const std::vector<std::uint32_t>& types,
                   const std::vector<std::uint32_t>& states, bool desktopElement,
                   const LayerAtoms& atoms) {
    if (desktopElement) {
        return desktopLayer;
    }
    // The XCB_ATOM_NONE test keeps an unset atom from matching a zero in the window's list.
    const auto has = [](const std::vector<std::uint32_t>& list, xcb_atom_t atom) {
        return atom != XCB_ATOM_NONE && std::find(list.begin(), list.end(), atom) != list.end();
    };
    if (has(types, atoms.notificationType)) {
        return statusLayer;
    }
    if (has(types, atoms.dockType)) {
        return dockLayer;
    }
    if (has(states, atoms.aboveState) ||
        std::any_of(types.begin(), types.end(),
                    [&atoms](std::uint32_t t) { return atoms.floatingTypes.contains(t); })) {
        return floatingLayer;
    }
    return normalLayer;
}

}  // namespace

// Accepts any property type with 32-bit items, so it serves atom lists as well as numbers.
// Trailing bytes short of a full item are dropped: 10 bytes give two values.
std::vector<std::uint32_t> cardinals(const PropertyReply& property) {
    std::vector<std::uint32_t> values;
    if (property.format != 32 || property.type == XCB_ATOM_NONE) {
        return values;
    }
    values.resize(property.value.size() / 4);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (values.empty()) {
        return values;
    }
    std::memcpy(values.data(), property.value.data(), values.size() * 4);
    return values;
}

std::optional<std::uint32_t> cardinal(const PropertyReply& property) {
    const auto values = cardinals(property);
    return values.empty() ? std::nullopt : std::optional{values.front()};
}

// WM_CLASS holds two NUL-terminated strings, instance then class, and this takes the second:
// "xterm\0XTerm\0" gives "XTerm". The final NUL may be missing, but the separator may not.
std::optional<std::string> windowClass(const PropertyReply& property) {
    if (property.format != 8) {
        return std::nullopt;
    }
    const std::string_view text = property.value;
    const auto split = text.find('\0');
    if (split == std::string_view::npos) {
        return std::nullopt;
    }
    std::string name{text.substr(split + 1)};
    if (const auto end = name.find('\0'); end != std::string::npos) {
        name.resize(end);
    }
    return name.empty() ? std::nullopt : std::optional{name};
}

// Takes the part before the separator. An empty instance gives nullopt here, while windowClass can
// still find a class in the same reply.
std::optional<std::string> windowInstance(const PropertyReply& property) {
    if (property.format != 8) {
        return std::nullopt;
    }
    const std::string_view text = property.value;
    const auto split = text.find('\0');
    if (split == std::string_view::npos || split == 0) {
        return std::nullopt;
    }
    return std::string{text.substr(0, split)};
}

// Without a NUL, find returns npos and substr keeps the whole value.
std::optional<std::string> singleText(const PropertyReply& property) {
    if (property.format != 8 || property.type == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const std::string_view text = property.value.substr(0, property.value.find('\0'));
    return text.empty() ? std::nullopt : std::optional<std::string>{text};
}

bool isDesktopElement(const std::vector<std::uint32_t>& types, const LayerAtoms& atoms) {
    return std::find(types.begin(), types.end(), atoms.desktopType) != types.end();
}

// Missing desktop information counts in the window's favour: only a known desktop that differs
// from a known current one hides it, such as 2 against 0.
bool isOnScreen(std::uint8_t mapState, std::uint16_t windowClass, const PropertyReply& desktop,
                std::optional<std::uint32_t> currentDesktop) {
    const auto on = cardinal(desktop);
    const bool onCurrentDesktop =
        !on || *on == allDesktops || !currentDesktop || *on == *currentDesktop;
    return mapState == XCB_MAP_STATE_VIEWABLE && windowClass != XCB_WINDOW_CLASS_INPUT_ONLY &&
           onCurrentDesktop;
}

WindowDescription describeWindow(const WindowReplies& replies, const LayerAtoms& atoms,
                                 std::optional<std::uint32_t> currentDesktop, Point origin) {
    const auto pid = cardinal(replies.pid);
    const auto owner = windowClass(replies.wmClass);
    const auto types = cardinals(replies.type);
    const auto states = cardinals(replies.state);
    const auto extents = cardinals(replies.extents);

    const bool desktopElement = isDesktopElement(types, atoms);
    const bool onScreen =
        isOnScreen(replies.mapState, replies.windowClass, replies.desktop, currentDesktop);

    double left = 0, right = 0, above = 0, below = 0;
    // The order is left, right, top, bottom. A list of any other length is ignored whole, leaving
    // a frame of zero width.
    if (extents.size() == 4) {
        left = extents[0];
        right = extents[1];
        above = extents[2];
        below = extents[3];
    }
    // The bounds include the frame: x 100, width 800 and side borders of 5 give X 95 and Width 810
    // at origin 0. Converting to double first lets positions go negative.
    PropertyValue::Dictionary bounds{
        {"X", static_cast<double>(replies.x) - left - origin.x},
        {"Y", static_cast<double>(replies.y) - above - origin.y},
        {"Width", static_cast<double>(replies.width) + left + right},
        {"Height", static_cast<double>(replies.height) + above + below},
    };
    auto level = layer(types, states, desktopElement, atoms);
    // Brings such a pop-up back among the layers that can be covered: a notification type drops
    // from 25 to 0, while a floating 3 stays.
    if (replies.popUpOfListedClient && !desktopElement && level >= firstUncoveredLayer) {
        level = normalLayer;
    }
    PropertyValue::Dictionary description{
        {"kCGWindowNumber", static_cast<std::int64_t>(replies.window)},
        {"kCGWindowLayer", level},
        {"kCGWindowBounds", std::move(bounds)},
        {"kCGWindowIsOnscreen", onScreen},
    };
    if (owner) {
        description.emplace("kCGWindowOwnerName", *owner);
    }
    // The server's word first: any client can write any window's `_NET_WM_PID`. Pid 0 is no
    // process: a server that names it cannot say (a client beyond its pid namespace).
    const auto ownerPID = replies.clientPid && *replies.clientPid != 0 ? replies.clientPid
                          : pid && *pid != 0                           ? pid
                                                                       : std::nullopt;
    // With a clientPid of 0 and a property pid of 42 the owner is 42; if neither is usable, the
    // key is left out and this flag is false.
    const bool hasOwnerPID = ownerPID.has_value();
    if (hasOwnerPID) {
        description.emplace("kCGWindowOwnerPID", static_cast<std::int64_t>(*ownerPID));
    }
    // Whose a window is, for what is private, only as the server says.
    if (replies.clientPid && *replies.clientPid != 0) {
        // This key can be absent while kCGWindowOwnerPID is present, since the property is no
        // fallback here.
        description.emplace("x11ClientPID", static_cast<std::int64_t>(*replies.clientPid));
    }
    if (const auto instance = windowInstance(replies.wmClass)) {
        description.emplace("x11ClassInstance", *instance);
    }
    if (const auto application = singleText(replies.applicationId)) {
        description.emplace("x11ApplicationID", *application);
    }
    return WindowDescription{PropertyValue{std::move(description)}, onScreen, desktopElement,
                             hasOwnerPID};
}

}  // namespace torva::x11
