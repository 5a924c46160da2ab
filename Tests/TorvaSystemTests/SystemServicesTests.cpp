// The composition root: every real backend built once, the ones on the session bus sharing one
// connection, attached to the loop.

#include <gtest/gtest.h>
#include <unistd.h>
#include <TorvaSystem/GuardService.hpp>
#include <TorvaSystem/MacOSLock.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>

#include <GuardHarness.hpp>

namespace torva {
namespace {

/// The connections of this process on the bus at `address` (as unique names).
std::size_t connectionsOfThisProcess(harness::BusConnection& client) {
    sd_bus_message* reply = nullptr;
    sd_bus_call_method(client.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "ListNames", nullptr, &reply, "");
    char** names = nullptr;
    sd_bus_message_read_strv(reply, &names);
    sd_bus_message_unref(reply);
    std::size_t count = 0;
    for (char** n = names; n != nullptr && *n != nullptr; ++n) {
        if (**n == ':' && client.ownerPid(*n) == getpid()) {
            ++count;
        }
        free(*n);
    }
    free(names);
    return count;
}

TEST(SystemServicesTest, TheBackendsShareOneConnectionPerBus) {
    harness::WorldOptions options;
    options.serviceManager = true;
    harness::GuardWorld world{options};
    world.adoptEnvironment();
    const std::size_t sessionBefore = connectionsOfThisProcess(world.sessionBus());
    const std::size_t systemBefore = connectionsOfThisProcess(world.systemBus());

    MainLoop loop;
    const auto services = makeSystemServices(loop);
    // Nothing is opened before it is used.
    EXPECT_EQ(connectionsOfThisProcess(world.sessionBus()), sessionBefore);
    EXPECT_EQ(connectionsOfThisProcess(world.systemBus()), systemBefore);

    services->mainApp->watchTerminations([] {});
    EXPECT_FALSE(services->mainApp->isRunning());
    EXPECT_TRUE(services->screenLock->lockScreenSaver());
    EXPECT_TRUE(MacOSLock::engage(*services->screenLock));
    EXPECT_EQ(services->serviceJob->startUnit(GuardService::unitName()), std::nullopt);
    EXPECT_EQ(connectionsOfThisProcess(world.sessionBus()), sessionBefore + 1);
    EXPECT_EQ(connectionsOfThisProcess(world.systemBus()), systemBefore + 1);
    EXPECT_EQ(world.serviceManagerRequests(),
              std::vector<std::string>{"StartUnit net.kavralabs.Kavra.guard.service replace"});
    EXPECT_EQ(services->markers.url(), world.dataHome() / "Kavra" / "state.json");
}

}  // namespace
}  // namespace torva
