#pragma once
// Keeps the displays from idle sleep while its owner holds it. On Linux through the session
// bus's screen saver: the inhibit is registered under the product's name with the reason given
// here, and lasts while the connection that asked for it is open.
//
// Holds do not nest: `hold()` while held and `release()` while not held do nothing. A refused or
// failed hold leaves `isHeld()` false, reports nothing, and a later `hold()` asks again.
// Destroying a held DisplayAwake releases it.
//
// One thread at a time (the loop's); takes no lock.

#include <TorvaSystem/ports/DisplayInhibitPort.hpp>

#include <cstdint>
#include <string>

namespace torva {

class DisplayAwake {
  public:
    /// Holds nothing yet. The port must outlive the object.
    DisplayAwake(std::string reason, DisplayInhibitPort& port);
    DisplayAwake(const DisplayAwake&) = delete;
    DisplayAwake& operator=(const DisplayAwake&) = delete;
    ~DisplayAwake();

    /// Starts holding the displays awake, if not held yet.
    void hold();
    /// Ends the hold, if held.
    void release();

    bool isHeld() const { return isHeld_; }
    const std::string& reason() const { return reason_; }

  private:
    bool isHeld_ = false;
    std::uint32_t assertion_ = 0;
    std::string reason_;
    DisplayInhibitPort& port_;
};

}  // namespace torva
