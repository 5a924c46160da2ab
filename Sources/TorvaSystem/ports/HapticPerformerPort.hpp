#pragma once
// Port: the haptic performer of a trackpad that can give a pulse. The backend only performs a
// pattern; Haptics decides which pattern goes with which outcome.
//
// Never fails: a missing performer or trackpad gives no pulse. Any thread the owner uses.

#include <cstdint>
#include <memory>

namespace torva {

class HapticPerformerPort {
  public:
    HapticPerformerPort() = default;
    HapticPerformerPort(const HapticPerformerPort&) = delete;
    HapticPerformerPort& operator=(const HapticPerformerPort&) = delete;
    virtual ~HapticPerformerPort() = default;

    /// Performs feedback pattern `pattern` at performance time `performanceTime` (the values of
    /// Haptics::Pattern and Haptics::PerformanceTime).
    virtual void perform(std::int64_t pattern, std::int64_t performanceTime) = 0;
};

}  // namespace torva
