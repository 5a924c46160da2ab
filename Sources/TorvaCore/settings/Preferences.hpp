#pragma once
// The user's look-and-behaviour preferences: the style and strength of the lock cover and of the
// two blurs, the tint, what the lock cover shows, whether the system unlock also ends a lock,
// whether the displays stay awake, peeking with Option, the menu-bar icon, sounds, and the four
// configurable shortcuts. The record decides nothing and does not clamp on assignment; the
// overlay looks (Looks.hpp) read the style, intensities and tint, and the main app hands the
// other fields to the lock machine, the display-wake assertion, the peek rule, the sounds and
// the hot keys.
//
// Stored form (keys of the caller's user-defaults store; all written by `save`, none removed):
//   "lockStyle", "overlayTint"     raw value strings; read with stringForKey, any other value
//                                  gives frosted and auto.
//   "lockIntensity", "quickBlurIntensity", "focusBlurIntensity"
//                                  integers, saved as held; read (when present) with
//                                  integerForKey and clamped: 28...64, 28...64, 8...64; absent 28.
//   "showsClock", "unlocksWithMacOS", "keepsDisplaysAwake", "peekWithOption",
//   "showsMenuBarIcon", "soundsOn" Booleans; read (when present) with boolForKey, else the default.
//   "awayMessage"                  string, saved as held; read with stringForKey, trimmed of white
//                                  space and newlines at both ends, then cut to the first
//                                  `awayMessageLimit` user-perceived characters (grapheme
//                                  clusters, ICU).
//   "shortcut.lockMac", "shortcut.lockApp", "shortcut.quickBlur", "shortcut.focusBlur"
//                                  the shortcut's stored text form, or "" when it is none. Read:
//                                  absent keeps the default; "" is none; text that parses is that
//                                  shortcut; other text gives the default for lockMac and lockApp
//                                  and none for quickBlur and focusBlur.
// The presence test matters: the typed readers give false and 0 for a missing key, so a default
// applies only when `objectForKey` finds nothing. Loading and saving never fail (a persistent
// store reports its own save errors from its `synchronize()`).
// Pure values; any thread.

#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaCore/settings/UserDefaults.hpp>
#include <TorvaCore/shortcuts/Shortcut.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace torva {

enum class LockStyle { frosted, ambient, solid };
enum class OverlayTint { automatic, light, dark };

template <>
struct EnumCases<LockStyle> {
    static constexpr std::array values{
        std::pair{LockStyle::frosted, std::string_view{"frosted"}},
        std::pair{LockStyle::ambient, std::string_view{"ambient"}},
        std::pair{LockStyle::solid, std::string_view{"solid"}},
    };
};

/// `auto` is a C++ keyword, so the case is named `automatic`; its raw value is "auto".
template <>
struct EnumCases<OverlayTint> {
    static constexpr std::array values{
        std::pair{OverlayTint::automatic, std::string_view{"auto"}},
        std::pair{OverlayTint::light, std::string_view{"light"}},
        std::pair{OverlayTint::dark, std::string_view{"dark"}},
    };
};

/// The intensity scale of all overlays (the blur radius).
namespace BlurIntensity {

struct ClosedRange {
    std::int64_t lowerBound;
    std::int64_t upperBound;
    constexpr bool contains(std::int64_t value) const {
        return value >= lowerBound && value <= upperBound;
    }
};

inline constexpr ClosedRange range{8, 64};
/// The smallest intensity at which covered content cannot be read; the lock cover and the quick
/// blur never go below it.
inline constexpr std::int64_t unreadable = 28;
inline constexpr std::int64_t soft = 12;
inline constexpr std::int64_t strong = 48;

/// `value` raised to 8 (`allowsReadable`) or 28 (`unreadable`), then lowered to 64.
constexpr std::int64_t clamped(std::int64_t value, bool allowsReadable) {
    const std::int64_t lower = allowsReadable ? range.lowerBound : unreadable;
    return std::min(std::max(value, lower), range.upperBound);
}

}  // namespace BlurIntensity

struct Preferences {
    static constexpr std::size_t awayMessageLimit = 60;

    LockStyle lockStyle = LockStyle::frosted;
    std::int64_t lockIntensity = 28;
    std::int64_t quickBlurIntensity = 28;
    std::int64_t focusBlurIntensity = 28;
    OverlayTint tint = OverlayTint::automatic;
    bool showsClock = true;
    std::string awayMessage;
    bool unlocksWithMacOS = true;
    bool keepsDisplaysAwake = false;
    bool peekWithOption = true;
    bool showsMenuBarIcon = true;
    bool soundsOn = false;
    ShortcutSet shortcuts;

    bool operator==(const Preferences&) const = default;

    static Preferences load(const UserDefaults& defaults);
    void save(UserDefaults& defaults) const;

    /// The away message as loading makes it: trimmed, then cut to `awayMessageLimit` grapheme
    /// clusters. Invalid UTF-8 is replaced by U+FFFD.
    static std::string cleanedAwayMessage(std::string_view text);
};

std::ostream& operator<<(std::ostream& out, const Preferences& preferences);

}  // namespace torva
