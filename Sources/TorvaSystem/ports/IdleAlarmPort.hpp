#pragma once
// Port: the user has been idle for a while. On X11 the server's own idle counter (XSync
// "IDLETIME") with an alarm, so nothing polls: the server wakes us when the time has passed.
//
// One thread: the loop's. Reports run from the loop. Never fails: without an X server or the
// counter, nothing is ever reported.

#include <TorvaSystem/ports/PortSubscription.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace torva {

class IdleAlarmPort {
  public:
    using Subscription = PortSubscription;

    IdleAlarmPort() = default;
    IdleAlarmPort(const IdleAlarmPort&) = delete;
    IdleAlarmPort& operator=(const IdleAlarmPort&) = delete;
    virtual ~IdleAlarmPort() = default;

    /// Calls `onIdle` each time the user has been idle for `after`: once per idle spell, again
    /// only after input has ended the spell. Destroying the subscription ends it.
    virtual std::unique_ptr<Subscription> watch(std::chrono::milliseconds after,
                                                std::function<void()> onIdle) = 0;
};

}  // namespace torva
