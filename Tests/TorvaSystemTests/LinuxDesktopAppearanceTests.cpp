// The desktop's appearance as the composition root builds it, against real peers: a private
// session bus where a stand-in portal comes and goes, and a private X server where a real
// settings manager (xsettingsd) publishes the theme. The portal decides each setting it says;
// the theme's name decides the rest.

#include <gtest/gtest.h>
#include <signal.h>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>

#include <GuardHarness.hpp>
#include <Support/PortalStandIn.hpp>
#include <Support/SessionWorld.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "XHarness.hpp"

namespace torva::test {
namespace {

void writeTheme(const std::filesystem::path& file, const std::string& theme) {
    std::ofstream out{file, std::ios::trunc};
    out << "Net/ThemeName \"" << theme << "\"\n";
}

TEST(LinuxDesktopAppearanceTest, ThePortalDecidesWhatItSaysAndTheThemeTheRest) {
    harness::TemporaryFolder folder{"kavra-appearance"};
    harness::PrivateBus bus{folder.path() / "session"};
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    harness::XServer server{{.windowManager = false}};
    MainLoop loop;
    SystemOptions options;
    options.display = server.display();
    const auto services = makeSystemServices(loop, options);
    AppearancePort& appearance = *services->appearance;
    int changes = 0;
    const auto watch = appearance.watch([&] { ++changes; });
    const auto becomes = [&](Appearance expected) {
        return runUntil(loop, [&] { return appearance.current() == expected; });
    };
    // Neither a portal nor a settings manager.
    EXPECT_EQ(appearance.current(), Appearance{});

    const auto config = folder.path() / "xsettingsd.conf";
    writeTheme(config, "Adwaita-dark");
    const pid_t manager = server.startClient({"xsettingsd", "-c", config.string()});
    ASSERT_TRUE(becomes({.dark = true, .reduceTransparency = false}));
    EXPECT_EQ(changes, 1);

    {
        // A portal that prefers light wins over the dark theme; its "no preference" leaves the
        // theme to decide again; its higher contrast is reduced transparency.
        PortalStandIn portal{bus.address(),
                             folder.path(),
                             PortalStandIn::Kind::newer,
                             {{"color-scheme", "dbus.UInt32(2)"}, {"contrast", "dbus.UInt32(0)"}}};
        ASSERT_TRUE(becomes({.dark = false, .reduceTransparency = false}));
        EXPECT_EQ(changes, 2);
        portal.change("color-scheme",
                      [](sd_bus_message* m) { sd_bus_message_append(m, "v", "u", 0U); });
        ASSERT_TRUE(becomes({.dark = true, .reduceTransparency = false}));
        portal.change("contrast",
                      [](sd_bus_message* m) { sd_bus_message_append(m, "v", "u", 1U); });
        ASSERT_TRUE(becomes({.dark = true, .reduceTransparency = true}));
        EXPECT_EQ(changes, 4);
    }
    // The portal has gone: the theme decides both.
    ASSERT_TRUE(becomes({.dark = true, .reduceTransparency = false}));
    EXPECT_EQ(changes, 5);

    writeTheme(config, "HighContrastInverse");
    ASSERT_EQ(::kill(manager, SIGHUP), 0);
    ASSERT_TRUE(becomes({.dark = true, .reduceTransparency = true}));
    EXPECT_EQ(changes, 6);
}

}  // namespace
}  // namespace torva::test
