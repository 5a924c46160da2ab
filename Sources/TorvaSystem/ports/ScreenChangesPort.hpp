#pragma once
// Port: the arrangement of screens has changed (a screen added, removed, moved or resized). On
// Linux: the X server's RandR screen-change notifications on the root window of the display in
// `DISPLAY`.
//
// Notifications that arrive together are one change. Reports run on the thread of the loop the
// backend was made with. Never fails: without an X server, or one without RandR, nothing is
// ever reported.

#include <TorvaSystem/ports/PortSubscription.hpp>

#include <functional>
#include <memory>

namespace torva {

class ScreenChangesPort {
  public:
    /// Listening in progress; destroying it ends the listening (also from inside a report).
    using Subscription = PortSubscription;

    ScreenChangesPort() = default;
    ScreenChangesPort(const ScreenChangesPort&) = delete;
    ScreenChangesPort& operator=(const ScreenChangesPort&) = delete;
    virtual ~ScreenChangesPort() = default;

    /// Starts listening; when this returns, every later change is heard.
    virtual std::unique_ptr<Subscription> subscribe(std::function<void()> onChange) = 0;
};

// The real backend comes from `makeSystemServices`: RandR's notifications on the X connection
// the desktop services share.

}  // namespace torva
