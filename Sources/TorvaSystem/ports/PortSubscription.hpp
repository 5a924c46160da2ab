#pragma once
// What a port's watch returns: destroying it ends the watch. One base for every port's watches,
// each backend deriving its own; not copyable.

namespace torva {

class PortSubscription {
  public:
    PortSubscription() = default;
    PortSubscription(const PortSubscription&) = delete;
    PortSubscription& operator=(const PortSubscription&) = delete;
    virtual ~PortSubscription() = default;
};

}  // namespace torva
