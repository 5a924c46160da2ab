// Notices against a stand-in notification server (python3-dbusmock's template) on a private
// session bus: what the server is sent, and that a notice sent to nobody costs nothing.

#include <gtest/gtest.h>
#include <TorvaSystem/MainLoop.hpp>

#include <GuardHarness.hpp>
#include <Support/NotificationServerStandIn.hpp>
#include <Support/StandaloneBackends.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>
#include <chrono>
#include <string>
#include <vector>

namespace torva::test {
namespace {

harness::WorldOptions busesOnly() {
    harness::WorldOptions o;
    o.loginManager = false;
    o.screenSaver = false;
    return o;
}

struct LinuxNotificationsTest : ::testing::Test {
    harness::GuardWorld world{busesOnly()};
    MainLoop loop;

    LinuxNotificationsTest() { world.adoptEnvironment(); }

    /// Runs the loop until the server has logged `count` notices (what there is after ten
    /// seconds).
    std::vector<std::string> noticesOnceThereAre(const NotificationServerStandIn& server,
                                                 std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto found = server.notices();
        while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
            sd_event_run(loop.native(), 10'000);
            found = server.notices();
        }
        return found;
    }
};

TEST_F(LinuxNotificationsTest, TheServerIsSentTheTitleAndTheBodyEscaped) {
    NotificationServerStandIn server{world.sessionAddress(), world.dataHome()};
    const auto port = makeNotificationPort(loop);
    port->show("2 failed attempts while you were away", "At 9:41 AM and 9:42 AM");
    port->show("Kavra", "Held by <xbindkeys> & co");

    const auto notices = noticesOnceThereAre(server, 2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].find("\"Kavra\" 0 \"\" \"2 failed attempts while you were away\" "
                              "\"At 9:41 AM and 9:42 AM\""),
              std::string::npos)
        << notices[0];
    EXPECT_NE(notices[0].find("desktop-entry"), std::string::npos) << notices[0];
    // A body the server could read as markup is sent as the text it is.
    EXPECT_NE(notices[1].find("\"Held by &lt;xbindkeys&gt; &amp; co\""), std::string::npos)
        << notices[1];
}

TEST_F(LinuxNotificationsTest, WithoutAServerANoticeIsLostAndNothingElse) {
    const auto session = std::make_shared<sdbus::BusLink>(loop, sdbus::BusLink::Kind::session);
    const auto port = makeNotificationPort(session);
    port->show("Kavra", "nobody reads this");
    // A round trip to the bus on the same connection: the bus has dealt with the notice.
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(session->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", nullptr, &reply, ""),
              0);
    sd_bus_message_unref(reply);
    // The server that comes later is not sent the lost notice; the next one reaches it.
    NotificationServerStandIn server{world.sessionAddress(), world.dataHome()};
    port->show("Kavra", "the next one");
    const auto notices = noticesOnceThereAre(server, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("the next one"), std::string::npos) << notices[0];
}

}  // namespace
}  // namespace torva::test
