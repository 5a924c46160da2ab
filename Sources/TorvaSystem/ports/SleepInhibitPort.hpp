#pragma once
// Port: the login manager's inhibitors. Holding off sleep until the screen is covered: on Linux a
// delay inhibitor of the login manager (`Inhibit("sleep", …, "delay")`, system bus), which the
// login manager lets us keep for its `InhibitDelayMaxSec` after it announces sleep with
// `PrepareForSleep(true)`. And whether another program keeps the session from going idle (a
// video player's idle inhibitor: the manager's `BlockInhibited` names "idle").
//
// One thread: the loop's. Synchronous, bounded by a short timeout.

#include <memory>
#include <string>

namespace torva {

class SleepInhibitPort {
  public:
    /// A held inhibitor; destroying it lets sleep go on.
    class Hold {
      public:
        Hold() = default;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        virtual ~Hold() = default;
    };

    SleepInhibitPort() = default;
    SleepInhibitPort(const SleepInhibitPort&) = delete;
    SleepInhibitPort& operator=(const SleepInhibitPort&) = delete;
    virtual ~SleepInhibitPort() = default;

    /// A delay inhibitor of sleep registered under `who` with `why`; nothing when refused or the
    /// login manager cannot be reached.
    virtual std::unique_ptr<Hold> delaySleep(const std::string& who, const std::string& why) = 0;
    /// Whether a program holds an idle inhibitor now; false when the login manager cannot say.
    virtual bool idleInhibited() = 0;
};

}  // namespace torva
