#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaGuard/GuardMain.hpp>
#include <TorvaSystem/MacOSLock.hpp>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace torva::GuardMain {

namespace {
std::string line(std::string_view text) {
    return std::string{Brand::guardExecutable} + ": " + std::string{text} + "\n";
}
}  // namespace

int run(LockMarkerStore markers, GuardServices services, const Reporter& report) {
    GuardWatcher watcher{std::move(markers), services};
    try {
        watcher.start();
    } catch (const std::exception& error) {
        report(line(error.what()));
        return 1;
    }
    for (;;) {
        if (!services.mainApp.dispatch()) {
            report(line("the session bus connection ended"));
            return 1;
        }
        const PollRequest request = services.mainApp.pollRequest();
        pollfd descriptor{request.fd, request.events, 0};
        if (poll(&descriptor, 1, request.timeoutMilliseconds) < 0 && errno != EINTR) {
            report(line("poll failed"));
            return 1;
        }
    }
}

int main() {
    const Reporter toStandardError = [](std::string_view text) {
        (void)!::write(STDERR_FILENO, text.data(), text.size());
    };
    std::unique_ptr<MainAppPort> mainApp;
    try {
        mainApp = makeMainAppPort();
    } catch (const std::exception& error) {
        toStandardError(line(error.what()));
        return 1;
    }
    const auto screenLock = makeScreenLockPort();
    // Opens the login manager's connection and finds the user's session now, so that the first
    // lock after a crash costs one request, not a connection.
    (void)MacOSLock::isAvailable(*screenLock);
    const auto launcher = makeAppLauncherPort();
    const auto uptime = makeUptimePort();
    const auto bootSession = makeBootSessionPort();
    return run(LockMarkerStore::standard(),
               GuardServices{*mainApp, *screenLock, *launcher, *uptime, *bootSession},
               toStandardError);
}

}  // namespace torva::GuardMain
