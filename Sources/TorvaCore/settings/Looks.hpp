#pragma once
// The look of an overlay (the lock cover, the quick blur, the focus blur): how strongly it blurs,
// the tone and strength of its tint, and whether it is opaque. `Looks` turns the user's
// preferences plus two facts about the system (reduce transparency, dark appearance) into the
// look of each of the three overlays; the main app renders it. The lock style affects only the
// lock cover; no preference other than the style, the three intensities and the tint is read.
// Intensities are clamped here as on loading, so a record edited in memory with an out-of-range
// intensity still gives a radius on the scale. Pure; any thread; never fails.

#include <TorvaCore/settings/Preferences.hpp>

#include <cstdint>
#include <ostream>

namespace torva {

struct OverlayLook {
    enum class Tone { light, dark };

    std::int64_t radius = 0;
    Tone tone = Tone::dark;
    double tintOpacity = 0;
    bool solid = false;

    bool operator==(const OverlayLook&) const = default;

    /// Looks of overlays drawn without the preferences.
    static const OverlayLook standardLock;  ///< 28, dark, 0.45, not solid
    static const OverlayLook standardMode;  ///< 28, dark, 0.3, not solid
};

inline constexpr OverlayLook OverlayLook::standardLock{28, OverlayLook::Tone::dark, 0.45, false};
inline constexpr OverlayLook OverlayLook::standardMode{28, OverlayLook::Tone::dark, 0.3, false};

template <>
struct EnumCases<OverlayLook::Tone> {
    static constexpr std::array values{
        std::pair{OverlayLook::Tone::light, std::string_view{"light"}},
        std::pair{OverlayLook::Tone::dark, std::string_view{"dark"}},
    };
};

std::ostream& operator<<(std::ostream& out, const OverlayLook& look);

namespace Looks {

/// Radius of the ambient lock cover, beyond the user's scale.
inline constexpr std::int64_t ambientRadius = 96;

/// The full-screen lock cover.
OverlayLook lock(const Preferences& preferences, bool reduceTransparency, bool darkAppearance);
/// The quick blur over the whole screen.
OverlayLook quickBlur(const Preferences& preferences, bool reduceTransparency, bool darkAppearance);
/// The focus blur behind the front window.
OverlayLook focusBlur(const Preferences& preferences, bool reduceTransparency, bool darkAppearance);

}  // namespace Looks

}  // namespace torva
