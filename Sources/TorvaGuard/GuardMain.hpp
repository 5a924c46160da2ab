#pragma once
// The guard process: builds the watcher over the real services, starts it, and runs the one poll
// loop of the process, which waits on the session bus's descriptor with no timeout. A waiting
// guard therefore takes no CPU time and no wake-ups; it runs only when the bus has something.
//
// Fails by returning a non-zero exit status after one line on the error stream: when there is no
// session bus, when the main app cannot be watched, and when the bus connection ends (the
// service manager starts the guard again). One thread.

#include <TorvaCore/LockMarker.hpp>
#include <TorvaGuard/GuardWatcher.hpp>

#include <ostream>

namespace torva::GuardMain {

/// Starts a watcher over `services` and runs the loop until the main app's connection ends.
int run(LockMarkerStore markers, GuardServices services, std::ostream& errors);

/// The program entry: the standard marker store and this OS's real services.
int main();

}  // namespace torva::GuardMain
