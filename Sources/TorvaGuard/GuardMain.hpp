#pragma once
// The guard process: builds the watcher over the real services, starts it, and runs the one poll
// loop of the process, which waits on the session bus's descriptor with no timeout. A waiting
// guard therefore takes no CPU time and no wake-ups; it runs only when the bus has something.
//
// Fails by returning a non-zero exit status after reporting one line (the program: on standard
// error): when there is no session bus, when the main app cannot be watched, and when the bus
// connection ends (the service manager starts the guard again). One thread.
//
// The program uses no C++ streams: they would cost the resident guard their locale set-up.

#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaGuard/GuardWatcher.hpp>

#include <functional>
#include <string_view>

namespace torva::GuardMain {

/// Receives one line of failure, with its line break.
using Reporter = std::function<void(std::string_view line)>;

/// Starts a watcher over `services` and runs the loop until the main app's connection ends.
int run(LockMarkerStore markers, GuardServices services, const Reporter& report);

/// The program entry: the standard marker store and this OS's real services.
int main();

}  // namespace torva::GuardMain
