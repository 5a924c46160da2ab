// The composition root: every real backend built once, attached to the loop, sharing one
// connection per bus and one to the X display, each opened by the first service that needs it.

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/res.h>
#include <TorvaSystem/GuardService.hpp>
#include <TorvaSystem/HotkeyCenter.hpp>
#include <TorvaSystem/MacOSLock.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>

#include <GuardHarness.hpp>
#include <Support/SessionWorld.hpp>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "XHarness.hpp"
#include "XTestClient.hpp"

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

/// The X clients of process `pid` on the server `via` is connected to (`via` among them when it
/// is this process's), as the X-Resource extension tells them.
std::size_t xClientsOf(test::XTestClient& via, pid_t pid) {
    xcb_connection_t* c = via.get();
    std::free(xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
    xcb_res_client_id_spec_t spec{XCB_NONE, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr);
    if (reply == nullptr) {
        throw std::runtime_error("the X server does not tell its clients' pids");
    }
    std::size_t count = 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        if (xcb_res_client_id_value_value_length(it.data) == 1 &&
            *xcb_res_client_id_value_value(it.data) == static_cast<std::uint32_t>(pid)) {
            ++count;
        }
    }
    std::free(reply);
    return count;
}

/// Sets DISPLAY for the test's duration (nullptr: unset).
class ScopedDisplay {
  public:
    explicit ScopedDisplay(const char* display) {
        if (const char* old = std::getenv("DISPLAY")) {
            previous_ = old;
        }
        set(display);
    }
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;
    ~ScopedDisplay() { set(previous_ ? previous_->c_str() : nullptr); }
    static void set(const char* display) {
        if (display != nullptr) {
            setenv("DISPLAY", display, 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

  private:
    std::optional<std::string> previous_;
};

// How many connections this process has opened since a start: session bus, system bus, X.
using Opened = std::array<std::size_t, 3>;

TEST(SystemServicesTest, EachServerGetsOneConnectionOpenedByTheFirstServiceThatNeedsIt) {
    test::SessionWorld peers;
    test::ResizableXServer x;
    const ScopedDisplay display{x.display().c_str()};
    test::XTestClient counter{x.display()};
    const pid_t self = getpid();
    const Opened before{peers.connectionsOf(peers.world().sessionBus(), self).size(),
                        peers.connectionsOf(peers.world().systemBus(), self).size(),
                        xClientsOf(counter, self)};
    const auto opened = [&] {
        return Opened{peers.connectionsOf(peers.world().sessionBus(), self).size() - before[0],
                      peers.connectionsOf(peers.world().systemBus(), self).size() - before[1],
                      xClientsOf(counter, self) - before[2]};
    };

    // The session is locked as it stands, so that the subscription reports it.
    peers.setLockedHint(true);
    MainLoop loop;
    const auto services = makeSystemServices(loop);
    // Building them, and what needs no server, opens nothing.
    EXPECT_TRUE(services->hotkeys->installHandler([](std::uint32_t) {}));
    services->haptics->perform(0, 0);
    EXPECT_GT(services->uptime->systemUptime(), 0);
    EXPECT_EQ(opened(), (Opened{0, 0, 0}));

    std::vector<SessionReport> reports;
    std::unique_ptr<SessionSignalsPort::Subscription> sessionSubscription;
    int screenChanges = 0;
    std::unique_ptr<ScreenChangesPort::Subscription> screenSubscription;
    struct Use {
        const char* service;
        std::function<void()> use;
        Opened after;
    };
    const Use uses[] = {
        {"window list", [&] { EXPECT_TRUE(services->windowList->onScreenNumbers()); }, {0, 0, 1}},
        {"displays", [&] { EXPECT_TRUE(services->displays->monitors()); }, {0, 0, 1}},
        {"pointer", [&] { EXPECT_TRUE(services->pointer->query()); }, {0, 0, 1}},
        {"hot keys", [&] { services->hotkeys->registerHotkey(40, 0x1800, 1); }, {0, 0, 1}},
        {"screen changes",
         [&] { screenSubscription = services->screenChanges->subscribe([&] { ++screenChanges; }); },
         {0, 0, 1}},
        {"account service",
         [&] { EXPECT_EQ(services->account->serviceIconFile("nobody"), std::nullopt); },
         {0, 1, 1}},
        {"screen lock",
         [&] { EXPECT_TRUE(services->screenLock->userDisplaySession()); },
         {0, 1, 1}},
        {"session signals",
         [&] {
             sessionSubscription = services->sessionSignals->subscribe(
                 SessionSource{}, [&](SessionReport report) { reports.push_back(report); });
         },
         {1, 1, 1}},
        {"display inhibit",
         [&] { EXPECT_TRUE(services->displayInhibit->inhibit("Kavra", "test")); },
         {1, 1, 1}},
        {"main app", [&] { EXPECT_FALSE(services->mainApp->isRunning()); }, {1, 1, 1}},
        {"service job",
         [&] { EXPECT_TRUE(services->serviceJob->startUnit(GuardService::unitName())); },
         {1, 1, 1}},
    };
    for (const Use& use : uses) {
        SCOPED_TRACE(use.service);
        use.use();
        EXPECT_EQ(opened(), use.after);
    }

    // What the shared connections carry still arrives: the lock state as it stands, its change,
    // a change of screens.
    ASSERT_TRUE(test::runUntil(loop, [&] { return !reports.empty(); }));
    peers.setLockedHint(false);
    ASSERT_TRUE(
        test::runUntil(loop, [&] { return reports.back() == SessionReport::sessionUnlocked; }));
    x.resize(800, 600);
    ASSERT_TRUE(test::runUntil(loop, [&] { return screenChanges >= 1; }));
    EXPECT_EQ(reports, (std::vector<SessionReport>{SessionReport::sessionLocked,
                                                   SessionReport::sessionUnlocked}));
    EXPECT_EQ(opened(), (Opened{1, 1, 1}));
}

TEST(SystemServicesTest, AMissingDisplayFailsOnlyTheDesktopAndTheNextUseConnects) {
    test::SessionWorld peers;
    harness::XServer x;
    const ScopedDisplay display{nullptr};
    MainLoop loop;
    const auto services = makeSystemServices(loop);
    HotkeyCenter center{*services->hotkeys, loop};
    const Shortcut controlOptionK{
        40, "K", Shortcut::Modifiers{Shortcut::Modifiers::control, Shortcut::Modifiers::option}};

    EXPECT_EQ(services->windowList->onScreenNumbers(), std::nullopt);
    EXPECT_EQ(services->displays->monitors(), std::nullopt);
    EXPECT_EQ(services->pointer->query(), std::nullopt);
    // The center installs its press handler here, before any X connection exists.
    EXPECT_EQ(center.registerHotkey(controlOptionK, [] {}), std::nullopt);
    // The buses do not mind.
    EXPECT_TRUE(services->screenLock->userDisplaySession());

    ScopedDisplay::set(x.display().c_str());
    EXPECT_TRUE(services->windowList->onScreenNumbers());
    EXPECT_TRUE(services->displays->monitors());
    int presses = 0;
    ASSERT_TRUE(center.registerHotkey(controlOptionK, [&] { ++presses; }));
    test::XTestClient client{x.display()};
    client.type({test::xkeys::control, test::xkeys::alt, test::xkeys::k});
    // The handler installed before the connection is the one that hears the press.
    EXPECT_TRUE(test::runUntil(loop, [&] { return presses == 1; }));
}

}  // namespace
}  // namespace torva
