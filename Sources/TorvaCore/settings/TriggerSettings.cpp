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
    if (!defaults.objectForKey(key)) {
        return fallback;
    }
    const double value = defaults.doubleForKey(key);
    if (value > 0) {
        return value;
    }
    return std::nullopt;
}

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
    const CornerAction action =
        actionText == "quickBlur" ? CornerAction::quickBlur : CornerAction::lock;
    const auto blur = seconds(defaults, idleBlurAfterKey, std::nullopt);
    const auto lock = seconds(defaults, idleLockAfterKey, std::nullopt);
    const auto handOff = seconds(defaults, handOffAfterKey, defaultHandOffAfter);
    return TriggerSettings{corner, action, blur, lock, handOff};
}

void TriggerSettings::save(UserDefaults& defaults) const {
    if (hotCorner) {
        defaults.setObject(hotCornerKey, std::string{rawValue(*hotCorner)});
    } else {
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

namespace HotCorner {

Rect rect(TriggerSettings::Corner corner, const Rect& display) {
    using C = TriggerSettings::Corner;
    const bool left = corner == C::topLeft || corner == C::bottomLeft;
    const bool top = corner == C::topLeft || corner == C::topRight;
    const double x = left ? display.minX() : display.maxX() - 1;
    const double y = top ? display.maxY() - 1 : display.minY();
    return Rect{x, y, 1, 1};
}

std::set<TriggerSettings::Corner> cornersMacOSUses(const PropertyValue::Dictionary& dock) {
    using C = TriggerSettings::Corner;
    static constexpr std::array<std::pair<std::string_view, C>, 4> keys{{
        {"wvous-tl-corner", C::topLeft},
        {"wvous-tr-corner", C::topRight},
        {"wvous-bl-corner", C::bottomLeft},
        {"wvous-br-corner", C::bottomRight},
    }};
    std::set<C> corners;
    for (const auto& [key, corner] : keys) {
        const auto it = dock.find(key);
        if (it == dock.end()) {
            continue;
        }
        if (const auto value = it->second.doubleValue(); value && *value > 1) {
            corners.insert(corner);
        }
    }
    return corners;
}

}  // namespace HotCorner

namespace IdlePolicy {

IdleAction action(double idle, bool displayKeptAwake, const IdleSettings& settings,
                  bool blurredByIdle, bool locked) {
    return action(idle, idle, displayKeptAwake, settings, blurredByIdle, locked);
}

IdleAction action(double inputIdle, double timerIdle, bool displayKeptAwake,
                  const IdleSettings& settings, bool blurredByIdle, bool locked) {
    if (blurredByIdle && inputIdle < inputThreshold) {
        return IdleAction::reveal;
    }
    if (displayKeptAwake || locked) {
        return IdleAction::none;
    }
    if (settings.lockAfter && timerIdle >= *settings.lockAfter) {
        return IdleAction::lock;
    }
    if (settings.blurAfter && !blurredByIdle && timerIdle >= *settings.blurAfter) {
        return IdleAction::blur;
    }
    return IdleAction::none;
}

}  // namespace IdlePolicy

namespace PeekRule {

bool active(bool optionOnly, double heldFor, double sinceKeyDown) {
    return optionOnly && heldFor >= hold && heldFor <= sinceKeyDown;
}

}  // namespace PeekRule

}  // namespace torva
