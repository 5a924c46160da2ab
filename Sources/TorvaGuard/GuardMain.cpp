#include <TorvaCore/Brand.hpp>
#include <TorvaGuard/GuardMain.hpp>

#include <poll.h>

#include <cerrno>
#include <iostream>
#include <stdexcept>

namespace torva::GuardMain {

int run(LockMarkerStore markers, GuardServices services, std::ostream& errors) {
    GuardWatcher watcher{std::move(markers), services};
    try {
        watcher.start();
    } catch (const std::exception& error) {
        errors << Brand::guardExecutable << ": " << error.what() << "\n";
        return 1;
    }
    for (;;) {
        if (!services.mainApp.dispatch()) {
            errors << Brand::guardExecutable << ": the session bus connection ended\n";
            return 1;
        }
        const PollRequest request = services.mainApp.pollRequest();
        pollfd descriptor{request.fd, request.events, 0};
        if (poll(&descriptor, 1, request.timeoutMilliseconds) < 0 && errno != EINTR) {
            errors << Brand::guardExecutable << ": poll failed\n";
            return 1;
        }
    }
}

int main() {
    std::unique_ptr<MainAppPort> mainApp;
    try {
        mainApp = makeMainAppPort();
    } catch (const std::exception& error) {
        std::cerr << Brand::guardExecutable << ": " << error.what() << "\n";
        return 1;
    }
    const auto screenLock = makeScreenLockPort();
    const auto launcher = makeAppLauncherPort();
    const auto uptime = makeUptimePort();
    const auto bootSession = makeBootSessionPort();
    return run(LockMarkerStore::standard(),
               GuardServices{*mainApp, *screenLock, *launcher, *uptime, *bootSession}, std::cerr);
}

}  // namespace torva::GuardMain
