#pragma once
// The triggers that act on their own: the hot corner, the idle timers and the hand-off of a long
// lock to the system lock. `TriggerSettings` is the user's choice with its stored form, and
// `IdleSettings` the two idle timers of it. The rules the main app consults while it watches the
// pointer, the keyboard and the idle time have their own headers: HotCorner.hpp, IdlePolicy.hpp
// and PeekRule.hpp.
//
// Stored form (keys of the caller's user-defaults store):
//   "hotCorner"        the corner's raw value; removed when there is no hot corner. Read with
//                      stringForKey: one of the four raw values, else no hot corner.
//   "hotCornerAction"  the action's raw value. Read: exactly "quickBlur" gives quickBlur,
//                      anything else lock.
//   "idleBlurAfter", "idleLockAfter", "handOffAfter"
//                      seconds as a real; a timer that is off is stored as the integer 0 (so that
//                      "off" survives for handOffAfter, whose absent value is 1800). Read: when
//                      the key is present, doubleForKey, kept when greater than 0, else off;
//                      when absent: off, off and 1800.
// Loading never fails; saving writes the keys in the order above and never fails.
// Pure values and functions; any thread.

#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaCore/settings/UserDefaults.hpp>

#include <array>
#include <optional>
#include <ostream>
#include <string_view>

namespace torva {

/// The two idle timers, in seconds; none means that timer is off.
struct IdleSettings {
    std::optional<double> blurAfter;
    std::optional<double> lockAfter;

    bool operator==(const IdleSettings&) const = default;
};
std::ostream& operator<<(std::ostream& out, const IdleSettings& settings);

struct TriggerSettings {
    enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
    enum class CornerAction { lock, quickBlur };

    static constexpr double defaultHandOffAfter = 1800;

    std::optional<Corner> hotCorner;
    CornerAction hotCornerAction = CornerAction::lock;
    std::optional<double> idleBlurAfter;
    std::optional<double> idleLockAfter;
    std::optional<double> handOffAfter;

    bool operator==(const TriggerSettings&) const = default;

    IdleSettings idle() const { return IdleSettings{idleBlurAfter, idleLockAfter}; }

    static TriggerSettings load(const UserDefaults& defaults);
    void save(UserDefaults& defaults) const;
};
std::ostream& operator<<(std::ostream& out, const TriggerSettings& settings);

template <>
struct EnumCases<TriggerSettings::Corner> {
    using C = TriggerSettings::Corner;
    static constexpr std::array values{
        std::pair{C::topLeft, std::string_view{"topLeft"}},
        std::pair{C::topRight, std::string_view{"topRight"}},
        std::pair{C::bottomLeft, std::string_view{"bottomLeft"}},
        std::pair{C::bottomRight, std::string_view{"bottomRight"}},
    };
};

template <>
struct EnumCases<TriggerSettings::CornerAction> {
    using A = TriggerSettings::CornerAction;
    static constexpr std::array values{
        std::pair{A::lock, std::string_view{"lock"}},
        std::pair{A::quickBlur, std::string_view{"quickBlur"}},
    };
};

}  // namespace torva
