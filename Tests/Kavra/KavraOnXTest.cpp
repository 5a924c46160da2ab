// The built Kavra, its password helper and its guard on a private X display with openbox, private
// buses and PAM through pam_wrapper (KavraWorld.hpp), seen from outside as any other client sees
// them: what the screen shows, who holds the keyboard and the pointer.

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/guard/LockMarker.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>

#include "CoverStacking.hpp"
#include "KavraWorld.hpp"
#include "XTestClient.hpp"

namespace kavra::test {
namespace {

using torva::harness::KavraWorld;
using torva::test::Witness;

constexpr const char* secret = "QUARTERLY FIGURES - CONFIDENTIAL";

// A window of text on the screen, and what the screen looked like without it.
struct Desk {
    std::vector<std::uint32_t> bare;
    std::unique_ptr<Witness> text;
};

Desk openText(KavraWorld& world) {
    Desk desk;
    desk.bare = world.probe().capture();
    world.x().startClient(
        {"xmessage", "-center", "-fn", "-*-*-bold-r-*-*-24-*-*-*-*-*-*-*", secret});
    world.waitUntil("the window of text", [&] { return world.probe().capture() != desk.bare; });
    // The window is mapped; its text is drawn on the next expose: wait until the screen is still.
    auto last = world.probe().capture();
    world.waitUntil("the text drawn", [&] {
        auto now = world.probe().capture();
        const bool still = now == last;
        last = std::move(now);
        return still;
    });
    desk.text = std::make_unique<Witness>(last, desk.bare);
    return desk;
}

TEST(KavraOnX, LocksWithTheShortcutHidesTheScreenAndTakesOnlyTheRightPassword) {
    KavraWorld world;
    // A damaged settings domain is read as the defaults: the shortcut is still Super+L.
    std::filesystem::create_directories(world.settingsFolder());
    std::ofstream{world.settingsFolder() / (std::string{torva::Brand::bundleIdentifier} + ".plist")}
        << "<plist><dict><key>shortcut.lockMac";
    world.startApp();
    const Desk desk = openText(world);

    world.waitForLockShortcut();
    world.pressLockShortcut();
    world.waitUntil("the lock", [&] { return world.probe().grabsHeld(); });
    EXPECT_FALSE(desk.text->shows(world.probe().capture()));
    // Another client can take neither the keyboard nor the pointer.
    torva::test::XTestClient other{world.x().display()};
    EXPECT_FALSE(torva::test::grabKeyboard(other.get(), other.root()));

    world.typePassword("not my password");
    world.waitUntil("the failed attempt", [&] { return world.attempts() == 1; });
    EXPECT_TRUE(world.probe().grabsHeld());
    EXPECT_FALSE(desk.text->shows(world.probe().capture()));

    world.typePassword(KavraWorld::password);
    world.waitUntil("the unlock", [&] {
        return world.probe().grabsFree() && desk.text->shows(world.probe().capture());
    });
    EXPECT_EQ(world.attempts(), 1U);
}

TEST(KavraOnX, WithTheAppGoneTheCoverHolderIsALockerOfItsOwn) {
    // No guard: the app stays dead, and the holder holds the lock alone.
    KavraWorld world;
    const pid_t app = world.startApp();
    const Desk desk = openText(world);
    world.waitForLockShortcut();
    world.pressLockShortcut();
    world.waitUntil("the lock", [&] { return world.probe().grabsHeld(); });
    const auto marker = world.world().dataHome() / "Kavra" / "state.json";
    ASSERT_TRUE(std::filesystem::exists(marker));
    const auto locked = world.probe().capture();

    world.world().killMainApp(app);
    // The holder's own face: the last picture with its password bar over it.
    world.waitUntil("the holder alone", [&] { return world.probe().capture() != locked; });
    torva::test::XTestClient other{world.x().display()};
    EXPECT_FALSE(torva::test::grabKeyboard(other.get(), other.root()));

    // A wrong password is refused by the same PAM check; the lock holds.
    const auto before = world.probe().capture();
    world.typePassword("not my password");
    world.waitUntil("the refusal shown", [&] { return world.probe().capture() != before; });
    EXPECT_TRUE(world.probe().grabsHeld());
    EXPECT_FALSE(desk.text->shows(world.probe().capture()));
    EXPECT_TRUE(std::filesystem::exists(marker));

    // The right one unlocks: covers and grabs gone, and the marker with them, so that an app
    // started later does not lock again.
    world.typePassword(KavraWorld::password);
    world.waitUntil("the unlock", [&] {
        return world.probe().grabsFree() && desk.text->shows(world.probe().capture());
    });
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(KavraOnX, ARelaunchAfterSigkillTakesTheLockBackAndTheTextNeverShows) {
    KavraWorld world;
    auto guard = world.startGuard();
    const pid_t app = world.startApp();
    const Desk desk = openText(world);
    world.waitForLockShortcut();
    world.pressLockShortcut();
    world.waitUntil("the lock", [&] { return world.probe().grabsHeld(); });

    world.world().killMainApp(app);
    std::size_t showing = 0;
    world.waitUntil(
        "the relaunched app's lock",
        [&] {
            showing += desk.text->shows(world.probe().capture()) ? 1U : 0U;
            const auto owner = world.world().mainAppPid();
            return owner && *owner != app && world.probe().grabsHeld();
        },
        20'000);
    EXPECT_EQ(showing, 0U);
    EXPECT_FALSE(desk.text->shows(world.probe().capture()));

    world.typePassword(KavraWorld::password);
    world.waitUntil("the unlock", [&] {
        return world.probe().grabsFree() && desk.text->shows(world.probe().capture());
    });
    guard.stop();
    world.world().reapAdopted();
}

TEST(KavraOnX, EndsWithOneLineWhenTheDisplayGoesAway) {
    // A session that ends takes its X server along; a Kavra left running would keep the bus name
    // from the next session's Kavra.
    KavraWorld world;
    const std::filesystem::path log = world.world().dataHome() / "kavra.log";
    world.logTo(log);
    const pid_t app = world.startApp();
    world.x().stopServer();
    EXPECT_EQ(world.world().waitForMainAppExit(app, 10'000), std::optional<int>{1});
    std::ifstream in{log};
    std::string text{std::istreambuf_iterator<char>{in}, {}};
    EXPECT_NE(text.find("Kavra: the X display has gone away\n"), std::string::npos) << text;
}

TEST(KavraOnX, ADisplayGoneDuringALockEndsKavraAndKeepsTheMarker) {
    // Ending is as a crash is: the marker stays, so the guard locks the session and relaunches.
    KavraWorld world;
    const torva::LockMarkerStore markers{world.world().dataHome() / "Kavra" / "state.json"};
    const pid_t app = world.startApp();
    world.waitForLockShortcut();
    world.pressLockShortcut();
    world.waitUntil("the lock", [&] { return world.probe().grabsHeld(); });
    ASSERT_TRUE(markers.read().has_value());
    world.x().stopServer();
    EXPECT_EQ(world.world().waitForMainAppExit(app, 10'000), std::optional<int>{1});
    EXPECT_TRUE(markers.read().has_value());
}

/// Whether Kavra's covers are above every other window.
bool coverOnTop(torva::test::XTestClient& client) {
    return torva::test::coversOnTop(
        client.get(), client.root(),
        torva::test::namedCoverWindows(client.get(), client.root(), client.atom("_KAVRA_COVER")));
}

TEST(KavraOnX, AHandOffGivesTheScreenToTheDesktopsLockerOrTakesItBackAfterTwoSeconds) {
    struct Case {
        const char* name;
        KavraWorld::DesktopLocker locker;
    };
    for (const Case& c : {Case{"i3lock takes it", KavraWorld::DesktopLocker::i3lock},
                          Case{"no locker answers", KavraWorld::DesktopLocker::none}}) {
        SCOPED_TRACE(c.name);
        KavraWorld world{c.locker};
        ::setenv("XDG_CONFIG_HOME", world.settingsFolder().parent_path().c_str(), 1);
        ASSERT_EQ(world.x().run({KAVRACTL_PATH, "defaults", "write",
                                 std::string{torva::Brand::bundleIdentifier}, "handOffAfter",
                                 "-int", "1"}),
                  0);
        const Desk desk = openText(world);
        torva::test::XTestClient looker{world.x().display()};
        world.startApp();
        world.waitForLockShortcut();
        world.pressLockShortcut();
        world.waitUntil("the lock",
                        [&] { return world.probe().grabsHeld() && coverOnTop(looker); });
        std::size_t showing = 0;
        const auto sample = [&] { showing += desk.text->shows(world.probe().capture()) ? 1U : 0U; };
        if (c.locker == KavraWorld::DesktopLocker::i3lock) {
            // Kavra lets go; i3lock takes the keyboard and puts its window above the covers, and
            // keeps them: the login manager confirmed.
            world.waitUntil("i3lock on top with the grabs", [&] {
                sample();
                return !coverOnTop(looker) && world.probe().grabsHeld();
            });
            const double since = torva::harness::monotonicMilliseconds();
            while (torva::harness::monotonicMilliseconds() - since < 3000) {
                sample();
                ASSERT_FALSE(coverOnTop(looker)) << "a confirmed hand-off is not taken back";
            }
        } else {
            // Kavra lets go; nothing takes the screen; after 2 s Kavra takes it back.
            world.waitUntil("the keyboard let go", [&] {
                sample();
                return world.probe().grabsFree();
            });
            const double freed = world.waitUntil("the keyboard held again", [&] {
                sample();
                return world.probe().grabsHeld() && coverOnTop(looker);
            });
            EXPECT_LT(freed, 3000) << "an unconfirmed hand-off frees the keyboard for 2 s at most";
        }
        EXPECT_EQ(showing, 0U) << "the desktop showed during the hand-off";
    }
}

}  // namespace
}  // namespace kavra::test
