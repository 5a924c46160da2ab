/*
 * Keeps one inhibit and its cookie, so that release() hands back exactly what hold() obtained.
 */
#include <TorvaSystem/DisplayAwake.hpp>

#include <TorvaCore/foundation/Brand.hpp>

namespace torva {

DisplayAwake::DisplayAwake(std::string reason, DisplayInhibitPort& port)
    : reason_(std::move(reason)), port_(port) {}

DisplayAwake::~DisplayAwake() {
    release();
}

void DisplayAwake::hold() {
    if (isHeld_) {
        return;
    }
    const auto cookie = port_.inhibit(std::string{Brand::name}, reason_);
    if (!cookie) {
        return;
    }
    assertion_ = *cookie;
    // The flag marks the hold, not the cookie's value, so a cookie of 0 is still released.
    isHeld_ = true;
}

void DisplayAwake::release() {
    if (!isHeld_) {
        return;
    }
    port_.uninhibit(assertion_);
    assertion_ = 0;
    isHeld_ = false;
}

}  // namespace torva
