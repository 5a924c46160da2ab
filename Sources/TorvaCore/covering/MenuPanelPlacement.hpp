#pragma once
// The menu bar's small decisions for the main app: where the status item's panel goes, whether
// the panel takes the keyboard when it opens, and which icon state the status item shows.
//
// Unlike the covering decisions, the panel placement works in toolkit screen space: origin at the
// bottom-left corner of the primary display, y growing upward, where the toolkit reports a status
// item's frame and places windows.
//
// Pure functions; any thread. Never throws.

#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaCore/foundation/RawValue.hpp>

#include <array>
#include <cstdint>
#include <string_view>

namespace torva {

namespace MenuPanelPlacement {

/// The least distance, in points, between the panel and the left or right edge of the screen.
inline constexpr double margin = 8;

/// The panel's frame: centred under `anchor` (the status item's frame) with its top edge on the
/// item's bottom edge, pulled inside the screen's left and then right margin, x rounded to a whole
/// point (halves away from zero). On a screen narrower than the panel plus both margins the right
/// margin wins. The size is `size`, unchanged; there is no vertical adjustment.
Rect frame(const Rect& anchor, Size size, const Rect& screen);

}  // namespace MenuPanelPlacement

namespace MenuPanelKeyboard {

/// Whether the panel becomes the key window when it opens: always for VoiceOver users, and
/// otherwise when full keyboard access is on or the panel was opened from the keyboard.
bool takesKeyboard(bool voiceOver, bool fullKeyboardAccess, bool openedByMouse);

}  // namespace MenuPanelKeyboard

enum class MenuBarIconState {
    /// Kavra hides nothing.
    rest,
    /// Kavra hides part of the screen: the focus blur, private-app covers or app locks.
    partial,
    /// Kavra hides the whole screen: the Mac is locked behind Kavra's cover, or the quick blur.
    full,
};

template <>
struct EnumCases<MenuBarIconState> {
    static constexpr std::array values{
        std::pair{MenuBarIconState::rest, std::string_view{"rest"}},
        std::pair{MenuBarIconState::partial, std::string_view{"partial"}},
        std::pair{MenuBarIconState::full, std::string_view{"full"}},
    };
};

/// The icon state: `full` while the Mac is locked or the quick blur is on; `partial` while the
/// focus blur, private-app covering or at least one app lock is in force; `rest` otherwise. A
/// negative `appLocks` counts as none.
MenuBarIconState menuBarIconState(bool macLocked, bool quickBlur, bool focusBlur,
                                  bool privateAppsActive, std::int64_t appLocks);

}  // namespace torva
