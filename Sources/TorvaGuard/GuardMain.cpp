#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaGuard/GuardMain.hpp>
#include <TorvaSystem/MacOSLock.hpp>
#include <TorvaSystem/ServiceNotice.hpp>
#include <TorvaSystem/linux/BusServices.hpp>

#include <unistd.h>

#include <stdexcept>
#include <string>

namespace torva::GuardMain {

namespace {
std::string line(std::string_view text) {
    return std::string{Brand::guardExecutable} + ": " + std::string{text} + "\n";
}
}  // namespace

int run(MainLoop& loop, LockMarkerStore markers, GuardServices services, const Reporter& report) {
    GuardWatcher watcher{std::move(markers), services};
    try {
        watcher.start();
        services.mainApp.watchConnectionLoss([&] {
            report(line("the session bus connection ended"));
            loop.exit(1);
        });
    } catch (const std::exception& error) {
        report(line(error.what()));
        return 1;
    }
    ServiceNotice::ready();
    return loop.run();
}

int main() {
    const Reporter toStandardError = [](std::string_view text) {
        (void)!::write(STDERR_FILENO, text.data(), text.size());
    };
    try {
        MainLoop loop;
        // Only the bus and /proc services: the guard links no X or sound library.
        const auto services = makeBusServices(loop);
        // Opens the login manager's connection and finds the user's session now, so that the
        // first lock after a crash costs one request, not a connection.
        (void)MacOSLock::isAvailable(*services.screenLock);
        return run(loop, services.markers,
                   GuardServices{*services.mainApp, *services.screenLock, *services.launcher,
                                 *services.uptime, *services.bootSession},
                   toStandardError);
    } catch (const std::exception& error) {
        toStandardError(line(error.what()));
        return 1;
    }
}

}  // namespace torva::GuardMain
