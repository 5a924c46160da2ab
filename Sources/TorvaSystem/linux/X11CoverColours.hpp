#pragma once
// The colours of Kavra's covers, one set for the lock's cover and the covers over single
// windows: the opaque base of a look's tone and the ink of its text and marks. Pure; any thread.
// Internal to the X11 backends.

#include <TorvaCore/settings/Looks.hpp>

namespace torva::x11 {

struct Colour {
    double r, g, b;
};

/// The opaque base of a tone: under the snapshot, the whole of a solid cover, and what shows
/// where no picture can be read.
inline Colour baseColour(OverlayLook::Tone tone) {
    return tone == OverlayLook::Tone::dark ? Colour{0.09, 0.09, 0.11} : Colour{0.93, 0.93, 0.95};
}

/// Text and marks: white on dark, near-black on light.
inline Colour inkColour(OverlayLook::Tone tone) {
    return tone == OverlayLook::Tone::dark ? Colour{1, 1, 1} : Colour{0.07, 0.07, 0.09};
}

}  // namespace torva::x11
