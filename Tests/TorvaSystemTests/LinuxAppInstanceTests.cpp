// The app's one-instance bus name on a private session bus. Each instance has a session-bus
// connection of its own, as another process of the app would. A hand-over waits for the owner's
// answer, so an owner that takes URLs runs its own loop on a thread of its own, as it would in
// its own process.

#include <gtest/gtest.h>
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/MainLoop.hpp>

#include <GuardHarness.hpp>
#include <Support/StandaloneBackends.hpp>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torva::test {
namespace {

using Claim = AppInstancePort::Claim;

harness::WorldOptions busesOnly() {
    harness::WorldOptions o;
    o.loginManager = false;
    o.screenSaver = false;
    return o;
}

/// An instance that claims the name on a thread of its own and serves it with its own loop until
/// destroyed; the port is made, used and destroyed on that thread.
class OwnerThread {
  public:
    static constexpr const char* refusedURL = "kavra://blur/sideways";
    static constexpr const char* refusal = "The blur has no such command: sideways";

    OwnerThread() {
        std::promise<Claim> claimed;
        auto result = claimed.get_future();
        thread_ = std::thread([this, &claimed] {
            MainLoop loop;
            auto port = makeAppInstancePort(loop);
            port->setShortcutsSource([] { return std::vector<std::string>{"37:1:L"}; });
            port->setQuitSink([this] {
                ++quitsAsked;
                return refusesQuit ? std::string{"The screen is locked"} : std::string{};
            });
            claimed.set_value(port->claim([this](const std::string& url) {
                const std::lock_guard lock{mutex_};
                urls_.push_back(url);
                changed_.notify_all();
                // As the app refuses a URL it cannot carry out.
                return url == refusedURL ? std::string{refusal} : std::string{};
            }));
            while (!stop_) {
                sd_event_run(loop.native(), 20'000);
            }
        });
        claim_ = result.get();
    }
    OwnerThread(const OwnerThread&) = delete;
    OwnerThread& operator=(const OwnerThread&) = delete;
    ~OwnerThread() {
        stop_ = true;
        thread_.join();
    }

    Claim claim() const { return claim_; }
    std::atomic<int> quitsAsked{0};
    std::atomic<bool> refusesQuit{true};

    /// The URLs taken, once there are `count` of them (what there is after five seconds).
    std::vector<std::string> urls(std::size_t count) {
        std::unique_lock lock{mutex_};
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return urls_.size() >= count; });
        return urls_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> urls_;
    Claim claim_ = Claim::failed;
    std::thread thread_;
};

struct LinuxAppInstanceTest : ::testing::Test {
    harness::GuardWorld world{busesOnly()};
    MainLoop loop;

    LinuxAppInstanceTest() { world.adoptEnvironment(); }
};

TEST_F(LinuxAppInstanceTest, TheFirstOwnsTheNameAndTheNextHandsItsURLsOver) {
    OwnerThread owner;
    ASSERT_EQ(owner.claim(), Claim::owned);
    EXPECT_TRUE(world.sessionBus().nameHasOwner(std::string{Brand::bundleIdentifier}));

    const auto second = makeAppInstancePort(loop);
    int secondURLs = 0;
    EXPECT_EQ(second->claim([&](const std::string&) {
        ++secondURLs;
        return std::string{};
    }),
              Claim::taken);

    const std::string longest = "kavra://open/" + std::string(4096 - 13, 'a');
    ASSERT_EQ(longest.size(), 4096u);
    struct Case {
        std::string url;
        bool taken;
    };
    for (const Case& c : {Case{"kavra://lock", true}, Case{longest, true},
                          Case{longest + "a", false}, Case{"kavra://unlock?x=1", true}}) {
        SCOPED_TRACE(c.url.size());
        EXPECT_EQ(second->handOver(c.url).taken, c.taken);
    }
    // The owner's refusal comes back as its answer, in its words.
    EXPECT_EQ(second->handOver(OwnerThread::refusedURL),
              (AppInstancePort::HandOver{false, OwnerThread::refusal}));
    // The URLs arrive in order: the one too long for the bus would stand before the third.
    EXPECT_EQ(owner.urls(4),
              (std::vector<std::string>{"kavra://lock", longest, "kavra://unlock?x=1",
                                        OwnerThread::refusedURL}));
    EXPECT_EQ(secondURLs, 0);
}

TEST_F(LinuxAppInstanceTest, AQuitRequestGetsTheOwnersAnswer) {
    OwnerThread owner;
    ASSERT_EQ(owner.claim(), Claim::owned);
    const auto asking = makeAppInstancePort(loop);
    EXPECT_EQ(asking->askToQuit(), (AppInstancePort::HandOver{false, "The screen is locked"}));
    owner.refusesQuit = false;
    EXPECT_EQ(asking->askToQuit(), (AppInstancePort::HandOver{true, {}}));
    EXPECT_EQ(owner.quitsAsked, 2);
    // What the owner holds, for the shortcut doctor.
    EXPECT_EQ(asking->heldShortcuts(), (std::vector<std::string>{"37:1:L"}));
}

TEST_F(LinuxAppInstanceTest, WithNobodyOwningTheNameAHandOverFails) {
    const auto port = makeAppInstancePort(loop);
    EXPECT_EQ(port->handOver("kavra://lock"), AppInstancePort::HandOver{});
    EXPECT_EQ(port->askToQuit(), AppInstancePort::HandOver{});
    EXPECT_EQ(port->heldShortcuts(), std::nullopt);
    // Another program's name, without our method, takes nothing either.
    harness::BusConnection impostor{world.sessionAddress()};
    ASSERT_GE(sd_bus_request_name(impostor.get(), std::string{Brand::bundleIdentifier}.c_str(), 0),
              0);
    EXPECT_EQ(port->handOver("kavra://lock"), AppInstancePort::HandOver{});
}

TEST_F(LinuxAppInstanceTest, AnEndedOwnerGivesTheNameUpForTheNext) {
    // A connection shared with other services, as the composition root's is: it stays open after
    // the port has gone, so the name must be given up all the same.
    const auto shared = std::make_shared<sdbus::BusLink>(loop, sdbus::BusLink::Kind::session);
    const std::string name{Brand::bundleIdentifier};
    {
        const auto first = makeAppInstancePort(shared);
        ASSERT_EQ(first->claim([](const std::string&) { return std::string{}; }), Claim::owned);
        EXPECT_TRUE(world.sessionBus().nameHasOwner(name));
    }
    ASSERT_NE(shared->get(), nullptr);
    EXPECT_FALSE(world.sessionBus().nameHasOwner(name));
    const auto next = makeAppInstancePort(loop);
    std::vector<std::string> urls;
    EXPECT_EQ(next->claim([&](const std::string& url) {
        urls.push_back(url);
        return std::string{};
    }),
              Claim::owned);
    // The owner handing a URL to the name takes it itself.
    EXPECT_TRUE(next->handOver("kavra://lock").taken);
    EXPECT_EQ(urls, std::vector<std::string>{"kavra://lock"});
}

TEST_F(LinuxAppInstanceTest, WithoutASessionBusTheClaimFails) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavra-bus", 1);
    const auto port = makeAppInstancePort(loop);
    EXPECT_EQ(port->claim([](const std::string&) { return std::string{}; }), Claim::failed);
    EXPECT_FALSE(port->handOver("kavra://lock").taken);
    world.adoptEnvironment();
}

}  // namespace
}  // namespace torva::test
