#pragma once
// The triggers that act on their own: the hot corner, the idle timers and the hand-off of a long
// lock to the system lock. `TriggerSettings` is the user's choice with its stored form; the rules
// the main app consults while it watches the pointer, the keyboard and the idle time are pure
// functions: where a hot-corner zone lies and which corners the system itself uses
// (`HotCorner`), what the idle timers ask for now (`IdlePolicy`), and when a held Option key
// counts as a peek (`PeekRule`). The timing is measured by the caller and passed in.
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

#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaCore/foundation/PropertyValue.hpp>
#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaCore/settings/UserDefaults.hpp>

#include <array>
#include <optional>
#include <ostream>
#include <set>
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

enum class IdleAction { none, blur, lock, reveal };

template <>
struct EnumCases<IdleAction> {
    static constexpr std::array values{
        std::pair{IdleAction::none, std::string_view{"none"}},
        std::pair{IdleAction::blur, std::string_view{"blur"}},
        std::pair{IdleAction::lock, std::string_view{"lock"}},
        std::pair{IdleAction::reveal, std::string_view{"reveal"}},
    };
};

namespace HotCorner {

/// How long the pointer must rest in the corner zone before the corner fires, in seconds.
inline constexpr double dwell = 0.25;

/// The 1 x 1 point zone at `corner` of `display`, in toolkit screen space (origin at the bottom
/// left, y upward, so the top edge is the largest y).
Rect rect(TriggerSettings::Corner corner, const Rect& display);

/// The corners the system's Dock already uses: its "wvous-tl-corner", "wvous-tr-corner",
/// "wvous-bl-corner" and "wvous-br-corner" preferences when they hold a number greater than 1
/// (0 and 1 mean no action; missing keys and values that are not numbers count for nothing).
std::set<TriggerSettings::Corner> cornersMacOSUses(const PropertyValue::Dictionary& dock);

}  // namespace HotCorner

namespace IdlePolicy {

/// Input this recent (seconds) counts as the user being back.
inline constexpr double inputThreshold = 1.5;

/// What the idle timers ask for now, with one idle time for both input and timers.
IdleAction action(double idle, bool displayKeptAwake, const IdleSettings& settings,
                  bool blurredByIdle, bool locked);

/// The same with the time since the last input (`inputIdle`) and the time the timers are
/// measured against (`timerIdle`) given apart. The first rule that applies wins: recent input
/// reveals an idle blur; a display kept awake or a lock in force does nothing; the lock timer
/// locks; the blur timer blurs a screen not yet blurred by it. Comparisons with NaN are false.
IdleAction action(double inputIdle, double timerIdle, bool displayKeptAwake,
                  const IdleSettings& settings, bool blurredByIdle, bool locked);

}  // namespace IdlePolicy

namespace PeekRule {

/// How long Option must be held before a peek starts, in seconds.
inline constexpr double hold = 0.25;

/// Whether a held Option key counts as a peek: Option is the only modifier down, it has been
/// held at least `hold`, and no other key was pressed since (`heldFor` <= `sinceKeyDown`).
bool active(bool optionOnly, double heldFor, double sinceKeyDown);

}  // namespace PeekRule

}  // namespace torva
