// The desktop portal's appearance settings against a stand-in portal (python3-dbusmock) on a
// private session bus: what newer and older portals answer, answers of the wrong form, the
// portal's own changes, look-alikes from other peers, and a portal that comes, goes, hangs or
// changes hands.
//
// "Nothing happened" is always proven with a barrier: after the look-alike or the answer under
// test, the portal itself says the other setting changed, and that must be heard next.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <TorvaSystem/MainLoop.hpp>

#include <GuardHarness.hpp>
#include <Support/PortalStandIn.hpp>
#include <Support/SessionWorld.hpp>
#include <Support/StandaloneBackends.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torva::test {
namespace {

constexpr const char* colorScheme = "color-scheme";
constexpr const char* contrast = "contrast";

std::function<void(sd_bus_message*)> number(std::uint32_t value) {
    return [value](sd_bus_message* m) { sd_bus_message_append(m, "v", "u", value); };
}

struct LinuxPortalAppearanceTest : ::testing::Test {
    harness::TemporaryFolder folder{"kavra-portal"};
    harness::PrivateBus bus{folder.path() / "session"};
    MainLoop loop;

    LinuxPortalAppearanceTest() { setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1); }

    /// A port on a connection of its own, watched: `changes` counts its calls.
    struct Watched {
        std::unique_ptr<AppearanceSettingPort> port;
        std::unique_ptr<PortSubscription> watch;
        std::shared_ptr<int> changes = std::make_shared<int>(0);
    };
    Watched watched() {
        Watched w{makePortalAppearancePort(loop), nullptr};
        w.watch = w.port->watch([changes = w.changes] { ++*changes; });
        return w;
    }

    bool runUntilSaid(AppearanceSettingPort& port, const PublishedAppearance& expected) {
        return runUntil(loop, [&] { return port.published() == expected; });
    }

    /// The unique names of this process's connections to the bus (the port's among them).
    std::vector<std::string> connectionsOfThisProcess(harness::BusConnection& client) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error{};
        checkCall(sd_bus_call_method(client.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "ListNames", &error, &reply, ""),
                  error, "ListNames");
        char** names = nullptr;
        sd_bus_message_read_strv(reply, &names);
        sd_bus_message_unref(reply);
        std::vector<std::string> found;
        for (char** n = names; n != nullptr && *n != nullptr; ++n) {
            if (**n == ':' && client.ownerPid(*n) == getpid()) {
                found.emplace_back(*n);
            }
            std::free(*n);
        }
        std::free(names);
        return found;
    }
};

// Each row: one setting as the portal answers it at the start; the other setting, not found at
// the start, is then changed by the portal to 1, which proves every answer has been heard.
TEST_F(LinuxPortalAppearanceTest, EachSettingIsWhatThePortalAnswersInAFormItDefines) {
    using Kind = PortalStandIn::Kind;
    struct Row {
        const char* name;
        Kind kind;
        const char* key;
        std::string answer;
        std::optional<bool> said;
    };
    const Row rows[] = {
        {"ReadOne: prefer dark", Kind::newer, colorScheme, "dbus.UInt32(1)", true},
        {"ReadOne: prefer light", Kind::newer, colorScheme, "dbus.UInt32(2)", false},
        {"ReadOne: no preference", Kind::newer, colorScheme, "dbus.UInt32(0)", std::nullopt},
        {"ReadOne: a scheme the portal does not define", Kind::newer, colorScheme, "dbus.UInt32(3)",
         std::nullopt},
        {"ReadOne: a scheme as text", Kind::newer, colorScheme, "dbus.String('1')", std::nullopt},
        {"ReadOne: a scheme as a signed number", Kind::newer, colorScheme, "dbus.Int32(1)",
         std::nullopt},
        {"ReadOne: in a variant in a variant", Kind::newer, colorScheme,
         "dbus.UInt32(1, variant_level=2)", true},
        {"ReadOne: three variants deep", Kind::newer, colorScheme,
         "dbus.UInt32(1, variant_level=3)", std::nullopt},
        {"ReadOne: not found", Kind::newer, colorScheme, "", std::nullopt},
        {"ReadOne: higher contrast", Kind::newer, contrast, "dbus.UInt32(1)", true},
        {"ReadOne: normal contrast says nothing", Kind::newer, contrast, "dbus.UInt32(0)",
         std::nullopt},
        {"ReadOne: contrast as a Boolean", Kind::newer, contrast, "dbus.Boolean(True)",
         std::nullopt},
        {"Read: prefer dark", Kind::older, colorScheme, "dbus.UInt32(1)", true},
        {"Read: prefer light", Kind::older, colorScheme, "dbus.UInt32(2)", false},
        {"Read: a scheme as text", Kind::older, colorScheme, "dbus.String('1')", std::nullopt},
        {"Read: higher contrast", Kind::older, contrast, "dbus.UInt32(1)", true},
        {"Read: not found", Kind::older, contrast, "", std::nullopt},
    };
    PortalStandIn portal{bus.address(), folder.path()};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool schemeUnderTest = std::string_view{row.key} == colorScheme;
        const char* other = schemeUnderTest ? contrast : colorScheme;
        portal.setKind(row.kind);
        portal.answer(row.key, row.answer);
        portal.answer(other, "");
        portal.forgetCalls();

        auto w = watched();
        // Asked, not waited for.
        EXPECT_EQ(w.port->published(), PublishedAppearance{});
        const char* method = row.kind == Kind::newer ? "ReadOne" : "Read";
        ASSERT_TRUE(runUntil(loop, [&] { return portal.calls(method) == 2; }));
        portal.change(other, number(1));
        const PublishedAppearance expected =
            schemeUnderTest ? PublishedAppearance{.dark = row.said, .higherContrast = true}
                            : PublishedAppearance{.dark = true, .higherContrast = row.said};
        ASSERT_TRUE(runUntilSaid(*w.port, expected)) << ::testing::PrintToString(row.said);
        EXPECT_EQ(*w.changes, row.said ? 2 : 1);
    }
}

TEST_F(LinuxPortalAppearanceTest, ThePortalsOwnChangesAreHeardAndEachIsOneCall) {
    PortalStandIn portal{bus.address(),
                         folder.path(),
                         PortalStandIn::Kind::newer,
                         {{colorScheme, "dbus.UInt32(0)"}, {contrast, "dbus.UInt32(0)"}}};
    auto w = watched();
    ASSERT_TRUE(runUntil(loop, [&] { return portal.calls("ReadOne") == 2; }));

    portal.change(colorScheme, number(1));
    ASSERT_TRUE(runUntilSaid(*w.port, {.dark = true}));
    EXPECT_EQ(*w.changes, 1);
    portal.change(colorScheme, number(2));
    ASSERT_TRUE(runUntilSaid(*w.port, {.dark = false}));
    EXPECT_EQ(*w.changes, 2);
    // A value of another form says nothing; "no preference" after it changes nothing.
    portal.change(colorScheme, [](sd_bus_message* m) { sd_bus_message_append(m, "v", "s", "1"); });
    portal.change(colorScheme, number(0));
    portal.change(contrast, number(1));
    ASSERT_TRUE(runUntilSaid(*w.port, {.higherContrast = true}));
    EXPECT_EQ(*w.changes, 4);
    // Another namespace's setting of the same name is not ours.
    portal.change(contrast, number(0), nullptr, "org.gnome.desktop.a11y.interface");
    portal.change(colorScheme, number(1));
    ASSERT_TRUE(runUntil(loop, [&] { return *w.changes == 5; }));
    EXPECT_EQ(w.port->published(), (PublishedAppearance{.dark = true, .higherContrast = true}));
}

TEST_F(LinuxPortalAppearanceTest, LookAlikesFromAnotherPeerChangeNothing) {
    PortalStandIn portal{bus.address(),
                         folder.path(),
                         PortalStandIn::Kind::newer,
                         {{colorScheme, "dbus.UInt32(2)"}}};
    auto w = watched();
    ASSERT_TRUE(runUntilSaid(*w.port, {.dark = false}));
    ASSERT_EQ(*w.changes, 1);

    harness::BusConnection spoofer{bus.address()};
    std::vector<std::string> targets{""};  // broadcast
    for (const auto& name : connectionsOfThisProcess(spoofer)) {
        targets.push_back(name);
    }
    ASSERT_GE(targets.size(), 4u);  // the stand-in's client, the spoofer's and the port's
    for (const auto& target : targets) {
        SCOPED_TRACE("to '" + target + "'");
        sendLookAlike(
            spoofer.get(), PortalStandIn::path, PortalStandIn::settings, "SettingChanged",
            [](sd_bus_message* m) {
                sd_bus_message_append(m, "ssv", PortalStandIn::appearance, colorScheme, "u", 1);
            },
            target);
    }
    // Asked through the spoofer's connection, the portal's own change comes after the
    // look-alikes.
    portal.change(contrast, number(1), spoofer.get());
    ASSERT_TRUE(runUntil(loop, [&] { return *w.changes == 2; }));
    EXPECT_EQ(w.port->published(), (PublishedAppearance{.dark = false, .higherContrast = true}));
}

TEST_F(LinuxPortalAppearanceTest, APortalThatComesLaterIsReadAndOneThatGoesSaysNothing) {
    auto w = watched();
    EXPECT_EQ(w.port->published(), PublishedAppearance{});

    PortalStandIn portal{bus.address(),
                         folder.path(),
                         PortalStandIn::Kind::older,
                         {{colorScheme, "dbus.UInt32(1)"}, {contrast, "dbus.UInt32(1)"}}};
    ASSERT_TRUE(runUntilSaid(*w.port, {.dark = true, .higherContrast = true}));
    EXPECT_EQ(*w.changes, 2);

    portal.stop();
    ASSERT_TRUE(runUntilSaid(*w.port, {}));
    EXPECT_EQ(*w.changes, 3);
}

// A peer that takes the portal's name and never answers: the reads wait on nobody, and what it
// says as the name's owner is heard; once it lets the name go, what it says is not.
TEST_F(LinuxPortalAppearanceTest, APortalThatNeverAnswersCostsNothingAndItsChangesAreHeard) {
    harness::BusConnection hung{bus.address()};
    ASSERT_GE(sd_bus_request_name(hung.get(), PortalStandIn::name, 0), 0);
    // Takes the port's reads and answers none of them.
    int reads = 0;
    sd_bus_slot* filter = nullptr;
    ASSERT_GE(
        sd_bus_add_filter(
            hung.get(), &filter,
            [](sd_bus_message* m, void* userdata, sd_bus_error*) {
                if (sd_bus_message_is_method_call(m, PortalStandIn::settings, "ReadOne") > 0) {
                    ++*static_cast<int*>(userdata);
                    return 1;
                }
                return 0;
            },
            &reads),
        0);
    const sdbus::Slot taken{filter};
    auto w = watched();
    EXPECT_EQ(w.port->published(), PublishedAppearance{});
    // Once both reads have reached it, the port has heard who owns the name: it asked the bus
    // before it sent them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reads < 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        pollfd ready[] = {
            {loop.fd(), POLLIN, 0},
            {sd_bus_get_fd(hung.get()), static_cast<short>(sd_bus_get_events(hung.get())), 0}};
        ::poll(ready, 2, 100);
        loop.dispatchPending();
        while (sd_bus_process(hung.get(), nullptr) > 0) {
        }
    }
    EXPECT_EQ(w.port->published(), PublishedAppearance{});

    const auto say = [&](std::uint32_t value) {
        sendLookAlike(hung.get(), PortalStandIn::path, PortalStandIn::settings, "SettingChanged",
                      [value](sd_bus_message* m) {
                          sd_bus_message_append(m, "ssv", PortalStandIn::appearance, colorScheme,
                                                "u", value);
                      });
    };
    say(1);
    ASSERT_TRUE(runUntilSaid(*w.port, {.dark = true}));

    // The name passes to a stand-in portal; the hung peer is not heard from then on.
    ASSERT_GE(sd_bus_release_name(hung.get(), PortalStandIn::name), 0);
    ASSERT_TRUE(runUntilSaid(*w.port, {}));
    PortalStandIn portal{bus.address(),
                         folder.path(),
                         PortalStandIn::Kind::newer,
                         {{colorScheme, "dbus.UInt32(2)"}}};
    ASSERT_TRUE(runUntilSaid(*w.port, {.dark = false}));
    say(1);
    portal.change(contrast, number(1), hung.get());
    ASSERT_TRUE(runUntilSaid(*w.port, {.dark = false, .higherContrast = true}));
}

}  // namespace
}  // namespace torva::test
