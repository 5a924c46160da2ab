#pragma once
// The guard process: builds the watcher over the real services, starts it, tells the service
// manager it is ready, and runs the process's main loop. The loop waits on the session bus's
// descriptor (and the others' the services attached) with no timer, so a waiting guard takes no
// CPU time and no wake-ups; it runs only when a bus has something.
//
// Fails by returning a non-zero exit status after reporting one line (the program: on standard
// error): when there is no session bus, when the main app cannot be watched, and when the bus
// connection ends (the service manager starts the guard again). One thread.
//
// The program uses no C++ streams: they would cost the resident guard their locale set-up.

#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaGuard/GuardWatcher.hpp>
#include <TorvaSystem/MainLoop.hpp>

#include <functional>
#include <string_view>

namespace torva::GuardMain {

/// Receives one line of failure, with its line break.
using Reporter = std::function<void(std::string_view line)>;

/// Starts a watcher over `services`, then (once it is subscribed and has judged the marker)
/// tells the service manager it is ready and runs `loop` until the main app's connection ends.
int run(MainLoop& loop, LockMarkerStore markers, GuardServices services, const Reporter& report);

/// The program entry: this OS's real services and this user's marker store.
int main();

}  // namespace torva::GuardMain
