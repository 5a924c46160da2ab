/*
 * Turns one fresh pointer query per call into a plain button flag or a position shifted by the
 * monitors' origin.
 */
#include <TorvaSystem/PointerState.hpp>
#include <TorvaSystem/WindowServer.hpp>

namespace torva {

namespace PointerState {

bool buttonDown(PointerPort& pointer) {
    const auto sample = pointer.query();
    return sample && (sample->pressedButtons & 1U) != 0;
}

Point location(PointerPort& pointer, DisplayPort& displays) {
    const auto sample = pointer.query();
    if (!sample) {
        return Point{};
    }
    const auto monitors = displays.monitors();
    const Point origin = monitors ? windowServerOrigin(*monitors) : Point{};
    // With origin (1920, 0), a pointer at (2000, 300) becomes (80, 300).
    return Point{sample->location.x - origin.x, sample->location.y - origin.y};
}

}  // namespace PointerState

}  // namespace torva
