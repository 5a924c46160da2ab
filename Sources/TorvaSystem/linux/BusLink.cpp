/*
 * Keeps one bus handle and checks on each call that it is still open. A new handle is stored only
 * once opening and attaching have both succeeded, so a failed call caches nothing and the next one
 * starts again.
 */
#include <TorvaSystem/linux/BusLink.hpp>

namespace torva::sdbus {

sd_bus* BusLink::get() {
    if (bus_ && sd_bus_is_open(bus_.get()) <= 0) {
        bus_.reset();
    }
    if (!bus_) {
        sd_bus* fresh = nullptr;
        const int opened =
            kind_ == Kind::session ? sd_bus_open_user(&fresh) : sd_bus_open_system(&fresh);
        if (opened < 0) {
            lastError_ = -opened;
            return nullptr;
        }
        sd_bus_set_method_call_timeout(fresh, callTimeoutMicroseconds);
        const int attached = loop_ == nullptr ? 0
                                              : sd_bus_attach_event(fresh, loop_->native(),
                                                                    SD_EVENT_PRIORITY_NORMAL);
        // Until the reset below, fresh has no owner, so this path has to close it by hand.
        if (attached < 0) {
            sd_bus_flush_close_unref(fresh);
            lastError_ = -attached;
            return nullptr;
        }
        lastError_ = 0;
        bus_.reset(fresh);
    }
    return bus_.get();
}

}  // namespace torva::sdbus
