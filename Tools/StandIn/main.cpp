// KavraStandIn: a stand-in for the main app, for the live demo, the end-to-end tests, the
// benchmarks and the soak. Installed as `Brand.executable` beside KavraGuard in a bundle folder.
//
// It owns the session-bus name `Brand.bundleIdentifier` while it runs (exits 3 when the name is
// taken) and, once it owns it, emits `Started(resumed b, pid u)` on /net/kavralabs/Kavra/StandIn,
// interface net.kavralabs.Kavra.StandIn, where `resumed` says whether it found a lock marker of
// this boot to resume. Its methods `Lock()` and `Unlock()` write and clear the marker through
// LockMarkerStore, as the real app does when a lock begins and ends.
//
// With KAVRA_STANDIN_CRASH_ON_START=1 in its environment it aborts right after `Started`: a main
// app that dies on every start. Exits when its bus connection ends.

#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaSystem/BootSession.hpp>
#include <TorvaSystem/UserFolders.hpp>
#include <TorvaSystem/linux/BusServices.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr const char* objectPath = "/net/kavralabs/Kavra/StandIn";
constexpr const char* interfaceName = "net.kavralabs.Kavra.StandIn";

// The boot session the markers name, read once at start.
std::string bootSession;

int lockMethod(sd_bus_message* message, void*, sd_bus_error* error) {
    const auto now =
        std::chrono::time_point_cast<torva::Date::duration>(std::chrono::system_clock::now());
    try {
        torva::UserFolders::markerStore().write(torva::LockMarker{now, bootSession, 0});
    } catch (const std::exception& failure) {
        return sd_bus_error_set(error, "net.kavralabs.Kavra.StandIn.Error", failure.what());
    }
    return sd_bus_reply_method_return(message, "");
}

int unlockMethod(sd_bus_message* message, void*, sd_bus_error*) {
    torva::UserFolders::markerStore().clear();
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Lock", "", "", lockMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Unlock", "", "", unlockMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Started", "bu", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main() {
    {
        torva::MainLoop loop;
        bootSession = torva::BootSession::current(*torva::makeBusServices(loop).bootSession);
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        std::cerr << "KavraStandIn: no session bus\n";
        return 1;
    }
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus, &slot, objectPath, interfaceName, vtable, nullptr) < 0) {
        return 1;
    }
    const std::string name{torva::Brand::bundleIdentifier};
    if (sd_bus_request_name(bus, name.c_str(), 0) < 0) {
        std::cerr << "KavraStandIn: " << name << " is taken\n";
        return 3;
    }
    const bool resumed = torva::UserFolders::markerStore().activeMarker(bootSession).has_value();
    std::cout << (resumed ? "resumed a lock of this boot" : "no lock to resume") << std::endl;
    sd_bus_emit_signal(bus, objectPath, interfaceName, "Started", "bu", resumed ? 1 : 0,
                       static_cast<std::uint32_t>(getpid()));
    sd_bus_flush(bus);
    if (const char* crash = std::getenv("KAVRA_STANDIN_CRASH_ON_START");
        crash != nullptr && std::strcmp(crash, "1") == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::abort();
    }
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return 0;
        }
        if (r > 0) {
            continue;
        }
        if (sd_bus_wait(bus, UINT64_MAX) < 0) {
            return 0;
        }
    }
}
