#pragma once
// What the idle timers ask for now: blur the screen, lock, reveal an idle blur, or nothing. The
// main app measures the idle times and passes them in with the user's `IdleSettings`
// (TriggerSettings.hpp) and what is in force; it carries out the `IdleAction` itself.
// Pure functions; any thread; nothing fails.

#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaCore/settings/TriggerSettings.hpp>

#include <array>
#include <string_view>
#include <utility>

namespace torva {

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

}  // namespace torva
