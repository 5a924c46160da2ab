/*
 * Works out the panel's frame, its claim on the keyboard and the status icon from the arguments
 * alone, as independent functions.
 */
#include <TorvaCore/covering/MenuPanelPlacement.hpp>

#include <cmath>

namespace torva {

namespace MenuPanelPlacement {

Rect frame(const Rect& anchor, Size size, const Rect& screen) {
    double x = anchor.midX() - size.width / 2;
    if (x <= screen.minX() + margin) {
        x = screen.minX() + margin;
    }
    // Runs second so that it overrides the left margin: on a screen from 0 to 300, a panel 300
    // wide centred at 150 starts at 0, moves to 8, then ends at -8.
    if (screen.maxX() - margin - size.width < x) {
        x = screen.maxX() - margin - size.width;
    }
    return Rect{std::round(x), anchor.minY() - size.height, size.width, size.height};
}

}  // namespace MenuPanelPlacement

namespace MenuPanelKeyboard {

bool takesKeyboard(bool voiceOver, bool fullKeyboardAccess, bool openedByMouse) {
    return voiceOver || fullKeyboardAccess || !openedByMouse;
}

}  // namespace MenuPanelKeyboard

MenuBarIconState menuBarIconState(bool macLocked, bool quickBlur, bool focusBlur,
                                  bool privateAppsActive, std::int64_t appLocks) {
    // Tested first, so quick blur together with app locks gives full, not partial.
    if (macLocked || quickBlur) {
        return MenuBarIconState::full;
    }
    if (focusBlur || privateAppsActive || appLocks > 0) {
        return MenuBarIconState::partial;
    }
    return MenuBarIconState::rest;
}

}  // namespace torva
