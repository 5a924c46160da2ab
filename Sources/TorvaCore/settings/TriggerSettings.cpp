/*
 * Loads the trigger choices from a user-defaults store, saves them back and prints them. Both
 * directions share the five keys below and one convention for timers, with seconds as its reading
 * half and setSeconds as its writing half, so a change to one needs the matching change in the
 * other. The convention keeps "never chosen" apart from "switched off", which the hand-off timer
 * depends on.
 */
#include <TorvaCore/settings/TriggerSettings.hpp>

namespace torva {

namespace {

constexpr std::string_view hotCornerKey = "hotCorner";
constexpr std::string_view hotCornerActionKey = "hotCornerAction";
constexpr std::string_view idleBlurAfterKey = "idleBlurAfter";
constexpr std::string_view idleLockAfterKey = "idleLockAfter";
constexpr std::string_view handOffAfterKey = "handOffAfter";

// A timer: present and greater than zero is on; present and anything else is off; absent is the
// default. NaN compares false and so reads as off.
std::optional<double> seconds(const UserDefaults& defaults, std::string_view key,
                              std::optional<double> fallback) {
    // Presence has to be tested on its own, because doubleForKey gives 0 for an absent key too.
    // Without this test an absent hand-off timer would read as off instead of 1800.
    if (!defaults.objectForKey(key)) {
        return fallback;
    }
    const double value = defaults.doubleForKey(key);
    if (value > 0) {
        return value;
    }
    return std::nullopt;
}

// A held value is written unchecked: 0, a negative number or NaN loads back as none.
void setSeconds(UserDefaults& defaults, std::string_view key, std::optional<double> value) {
    if (value) {
        defaults.setObject(key, *value);
    } else {
        defaults.setObject(key, std::int64_t{0});
    }
}

void printOptional(std::ostream& out, const std::optional<double>& value) {
    if (value) {
        out << *value;
    } else {
        out << "none";
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const IdleSettings& settings) {
    out << "IdleSettings(blurAfter: ";
    printOptional(out, settings.blurAfter);
    out << ", lockAfter: ";
    printOptional(out, settings.lockAfter);
    return out << ")";
}

TriggerSettings TriggerSettings::load(const UserDefaults& defaults) {
    std::optional<Corner> corner;
    if (const auto text = defaults.stringForKey(hotCornerKey)) {
        corner = fromRawValue<Corner>(*text);
    }
    const auto actionText = defaults.stringForKey(hotCornerActionKey);
    // An empty optional compares unequal to the literal, so an absent key gives lock without a
    // test of its own.
    const CornerAction action =
        actionText == "quickBlur" ? CornerAction::quickBlur : CornerAction::lock;
    const auto blur = seconds(defaults, idleBlurAfterKey, std::nullopt);
    const auto lock = seconds(defaults, idleLockAfterKey, std::nullopt);
    const auto handOff = seconds(defaults, handOffAfterKey, defaultHandOffAfter);
    // The values are matched to members by position. The three timers have the same type, so
    // swapping two of them would still compile.
    return TriggerSettings{corner, action, blur, lock, handOff};
}

void TriggerSettings::save(UserDefaults& defaults) const {
    if (hotCorner) {
        defaults.setObject(hotCornerKey, std::string{rawValue(*hotCorner)});
    } else {
        // Clears a corner saved earlier, which load would otherwise bring back.
        defaults.removeObjectForKey(hotCornerKey);
    }
    defaults.setObject(hotCornerActionKey, std::string{rawValue(hotCornerAction)});
    setSeconds(defaults, idleBlurAfterKey, idleBlurAfter);
    setSeconds(defaults, idleLockAfterKey, idleLockAfter);
    setSeconds(defaults, handOffAfterKey, handOffAfter);
}

std::ostream& operator<<(std::ostream& out, const TriggerSettings& settings) {
    out << "TriggerSettings(hotCorner: ";
    if (settings.hotCorner) {
        out << *settings.hotCorner;
    } else {
        out << "none";
    }
    out << ", hotCornerAction: " << settings.hotCornerAction << ", idleBlurAfter: ";
    printOptional(out, settings.idleBlurAfter);
    out << ", idleLockAfter: ";
    printOptional(out, settings.idleLockAfter);
    out << ", handOffAfter: ";
    printOptional(out, settings.handOffAfter);
    return out << ")";
}

}  // namespace torva
