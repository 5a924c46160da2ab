// The sleep delay inhibitor against the stand-in login manager (python3-dbusmock's logind
// template on a private system bus), which lists an inhibitor for as long as the descriptor it
// answered with is open anywhere: so the list empties only once our copy is closed.

#include <gtest/gtest.h>
#include <TorvaSystem/MainLoop.hpp>

#include <Support/SessionWorld.hpp>
#include <Support/StandaloneBackends.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace torva::test {
namespace {

// Exercises the sleep delay and idle query of a port from makeSleepInhibitPort, and checks its
// effect from outside by asking the login manager directly over peers.system(). The ListInhibitors
// reply is reduced to four strings per entry, so that a test can compare the whole list, order
// included. A new hold is expected in the list at once, while a released one is polled for,
// because the login manager notices the closed descriptor a little later. The tests declare the
// world before the loop and the port, so it is destroyed after them.
struct Inhibitor {
    std::string what, who, why, mode;
    bool operator==(const Inhibitor&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed list comparison prints the four
// fields instead of raw bytes.
void PrintTo(const Inhibitor& i, std::ostream* out) {
    *out << "(" << i.what << ", " << i.who << ", " << i.why << ", " << i.mode << ")";
}

/// The login manager's inhibitors now.
std::vector<Inhibitor> inhibitors(sd_bus* system) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    checkCall(sd_bus_call_method(system, login1Name, login1Path, "org.freedesktop.login1.Manager",
                                 "ListInhibitors", &error, &reply, ""),
              error, "ListInhibitors");
    std::vector<Inhibitor> found;
    // The reply is an array of structs. Once it is entered, each read takes one whole struct and
    // returns 0 at the end of the array, which ends the loop. The uid and pid have to be read
    // along with the strings, but are dropped since they differ from run to run.
    sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    std::uint32_t uid = 0, pid = 0;
    while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
        // The pointers lead into the reply's own memory, so the strings are copied here, before
        // the message is released.
        found.push_back({what, who, why, mode});
    }
    sd_bus_message_unref(reply);
    return found;
}

/// Asks until the login manager lists `count` inhibitors (it drops one when it sees the
/// descriptor's other end close); false after five seconds.
bool waitForInhibitors(sd_bus* system, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The count must match exactly: a list that has already shrunk below it runs into the
    // deadline. The list is asked for at least once, however late the deadline check comes.
    while (inhibitors(system).size() != count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(LinuxSleepInhibitTest, EachHoldDelaysSleepUntilItIsDestroyed) {
    SessionWorld peers;
    MainLoop loop;
    const auto port = makeSleepInhibitPort(loop);
    auto first = port->delaySleep("Kavra", "Covers the screen before sleep");
    auto second = port->delaySleep("Kavra", "Another reason");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(inhibitors(peers.system()),
              (std::vector<Inhibitor>{{"sleep", "Kavra", "Covers the screen before sleep", "delay"},
                                      {"sleep", "Kavra", "Another reason", "delay"}}));
    // The older hold goes first, and the list is then compared by content: the count alone would
    // not show that the entry left is the second one's.
    first.reset();
    ASSERT_TRUE(waitForInhibitors(peers.system(), 1));
    EXPECT_EQ(inhibitors(peers.system()),
              (std::vector<Inhibitor>{{"sleep", "Kavra", "Another reason", "delay"}}));
    second.reset();
    EXPECT_TRUE(waitForInhibitors(peers.system(), 0));
}

TEST(LinuxSleepInhibitTest, AnIdleInhibitorIsReadFromTheLoginManager) {
    SessionWorld peers;
    MainLoop loop;
    const auto port = makeSleepInhibitPort(loop);
    // A property that cannot be read has to count as "not inhibited", not as an error.
    EXPECT_FALSE(port->idleInhibited()) << "the stand-in has no such property yet";
    sd_bus_error error{};
    checkCall(sd_bus_call_method(peers.system(), login1Name, login1Path,
                                 "org.freedesktop.DBus.Mock", "AddProperty", &error, nullptr, "ssv",
                                 "org.freedesktop.login1.Manager", "BlockInhibited", "s", ""),
              error, "AddProperty");
    struct Case {
        const char* blocked;
        bool idle;
    };
    // The value is a colon-separated list, and "idle" must match a whole entry: "sleep:idle"
    // counts, while "idleness" does not, although it begins with the same letters.
    for (const Case& c : {Case{"", false}, Case{"sleep:handle-lid-switch", false},
                          Case{"sleep:idle", true}, Case{"idle", true}, Case{"idleness", false}}) {
        SCOPED_TRACE(c.blocked);
        checkCall(
            sd_bus_call_method(peers.system(), login1Name, login1Path,
                               "org.freedesktop.DBus.Properties", "Set", &error, nullptr, "ssv",
                               "org.freedesktop.login1.Manager", "BlockInhibited", "s", c.blocked),
            error, "Set");
        // The same port is asked after each change, so an answer kept from an earlier call would
        // fail at "sleep:idle", which follows two false cases.
        EXPECT_EQ(port->idleInhibited(), c.idle);
    }
}

TEST(LinuxSleepInhibitTest, NothingIsHeldWhenTheLoginManagerRefusesOrIsGone) {
    struct Case {
        const char* name;
        std::function<void(SessionWorld&)> prepare;
    };
    const std::vector<Case> cases{
        {"refused",
         [](SessionWorld& peers) {
             sd_bus_error error{};
             checkCall(sd_bus_call_method(peers.system(), login1Name, login1Path, mockInterface,
                                          "AddMethod", &error, nullptr, "sssss",
                                          "org.freedesktop.login1.Manager", "Inhibit", "ssss", "h",
                                          "raise dbus.exceptions.DBusException('not now', "
                                          "name='org.freedesktop.DBus.Error.AccessDenied')"),
                       error, "AddMethod Inhibit");
         }},
        {"no login manager", [](SessionWorld& peers) { peers.world().stopLoginManager(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own world, because a replaced method or a stopped login manager would
        // carry over into the next one.
        SessionWorld peers;
        c.prepare(peers);
        MainLoop loop;
        const auto port = makeSleepInhibitPort(loop);
        EXPECT_EQ(port->delaySleep("Kavra", "Covers the screen before sleep"), nullptr);
    }
}

}  // namespace
}  // namespace torva::test
