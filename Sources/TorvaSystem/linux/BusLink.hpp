#pragma once
// One connection to a message bus, shared by every backend that speaks to that bus and attached
// to the process's main loop, so that whatever arrives on it is handled as it arrives. Internal
// to the backends (not a port).
//
// The connection is opened on first use and opened again on the next use after it has closed;
// a method call on it stays synchronous, bounded by `sdbus::callTimeoutMicroseconds`, and
// handles nothing else while it waits (what arrives meanwhile is queued for the loop).
// A backend that subscribes to something keeps the connection it subscribed on (`sdbus::BusRef`)
// and frees its match slots with itself; it never closes the connection, which is the link's.
// One thread: the loop's.

#include <TorvaSystem/MainLoop.hpp>

#include <string>

#include <TorvaSystem/linux/SdBus.hpp>

namespace torva::sdbus {

class BusLink {
  public:
    enum class Kind {
        /// The user's session bus (`DBUS_SESSION_BUS_ADDRESS` when set).
        session,
        /// The system bus (`DBUS_SYSTEM_BUS_ADDRESS` when set).
        system,
    };

    BusLink(MainLoop& loop, Kind kind) : loop_(&loop), kind_(kind) {}
    /// A link attached to no loop, for method calls only: nothing that arrives unasked is read.
    explicit BusLink(Kind kind) : kind_(kind) {}
    BusLink(const BusLink&) = delete;
    BusLink& operator=(const BusLink&) = delete;

    /// The open connection; nullptr when it cannot be opened (`lastError()` says why).
    sd_bus* get();

    /// The errno of the last failed open; 0 after a successful one.
    int lastError() const { return lastError_; }

  private:
    MainLoop* loop_ = nullptr;
    Kind kind_;
    Bus bus_;
    int lastError_ = 0;
};

}  // namespace torva::sdbus
