/*
 * Builds each overlay's look from the preferences: a clamped intensity becomes the radius, the
 * tint becomes a tone, and reduced transparency makes the look solid. The three public functions
 * share the tone rule and differ in the intensity they read and the tint opacity they set; only
 * the lock also branches on a style.
 */
#include <TorvaCore/settings/Looks.hpp>

namespace torva {

namespace {

// A fixed tint wins over the system appearance; `automatic` leaves the switch to follow it.
OverlayLook::Tone toneFor(OverlayTint tint, bool darkAppearance) {
    switch (tint) {
        case OverlayTint::light:
            return OverlayLook::Tone::light;
        case OverlayTint::dark:
            return OverlayLook::Tone::dark;
        case OverlayTint::automatic:
            break;
    }
    return darkAppearance ? OverlayLook::Tone::dark : OverlayLook::Tone::light;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const OverlayLook& look) {
    return out << "OverlayLook(radius: " << look.radius << ", tone: " << look.tone
               << ", tintOpacity: " << look.tintOpacity
               << ", solid: " << (look.solid ? "true" : "false") << ")";
}

namespace Looks {

OverlayLook lock(const Preferences& preferences, bool reduceTransparency, bool darkAppearance) {
    const auto tone = toneFor(preferences.tint, darkAppearance);
    const auto radius = BlurIntensity::clamped(preferences.lockIntensity, false);
    switch (preferences.lockStyle) {
        case LockStyle::ambient:
            // Ambient ignores the lock intensity and uses the fixed radius, with a stronger tint
            // of 0.7 instead of 0.45.
            return OverlayLook{ambientRadius, tone, 0.7, reduceTransparency};
        case LockStyle::solid:
            // Opaque whatever reduceTransparency says; the radius is still filled in from the
            // preference.
            return OverlayLook{radius, tone, 0.45, true};
        case LockStyle::frosted:
            break;
    }
    return OverlayLook{radius, tone, 0.45, reduceTransparency};
}

OverlayLook quickBlur(const Preferences& preferences, bool reduceTransparency,
                      bool darkAppearance) {
    return OverlayLook{BlurIntensity::clamped(preferences.quickBlurIntensity, false),
                       toneFor(preferences.tint, darkAppearance), 0.3, reduceTransparency};
}

OverlayLook focusBlur(const Preferences& preferences, bool reduceTransparency,
                      bool darkAppearance) {
    // Passes true to `clamped` where the lock and the quick blur pass false, so a shared helper
    // would have to carry that flag.
    return OverlayLook{BlurIntensity::clamped(preferences.focusBlurIntensity, true),
                       toneFor(preferences.tint, darkAppearance), 0.3, reduceTransparency};
}

}  // namespace Looks

}  // namespace torva
