#pragma once
// Small owners for sd-bus objects, shared by the Linux backends that speak D-Bus. Internal to
// the backends (not a port).

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace torva::sdbus {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct BusRefUnref {
    void operator()(sd_bus* bus) const { sd_bus_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

/// A connection of one's own: closed when released.
using Bus = std::unique_ptr<sd_bus, BusUnref>;
/// A hold on a shared connection (a BusLink's): released without closing it.
using BusRef = std::unique_ptr<sd_bus, BusRefUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

/// An sd_bus_error that frees itself.
struct Error {
    // SD_BUS_ERROR_NULL, without the C compound literal of the macro.
    sd_bus_error error{};
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { sd_bus_error_free(&error); }
    sd_bus_error* get() { return &error; }
};

/// How long a method call may take before it counts as failed.
inline constexpr std::uint64_t callTimeoutMicroseconds = 2'000'000;

}  // namespace torva::sdbus
