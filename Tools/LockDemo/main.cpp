// KavraLockDemo: the real Kavra locking a real X display, among real processes.
//
//   KavraLockDemo demo [FOLDER]   the timeline scripts/run shows: lock with the shortcut, a wrong
//                                 and the right password, lock again, SIGKILL, the relaunched app
//                                 resumes the lock, unlock; a PNG of the screen at each stage
//   KavraLockDemo kills [N]       N SIGKILLs while locked (the guard restarted between kills, as
//                                 its relaunch cooldown asks): each relaunched app must hold both
//                                 grabs again, and no screen sample taken in the gap may show the
//                                 window below; prints the kill-to-grabs figures; exit 1 on any
//                                 miss
//
// The world: a private Xvfb at 1920×1080 with openbox, the guard's world of private buses with a
// stand-in login manager (GuardHarness.hpp), and PAM through pam_wrapper with pam_matrix: the
// account's password is "correct horse" for this run only. Kavra, kavra-auth and KavraGuard are
// the ones built beside this program, copied into the world's bundle folder.

#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <TorvaCore/foundation/Brand.hpp>

#include <xcb/xcb.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "GuardHarness.hpp"
#include "KavraWorld.hpp"
#include "ScreenProbe.hpp"
#include "XHarness.hpp"

using namespace torva::harness;
namespace fs = std::filesystem;

namespace {

using torva::harness::KavraWorld;
constexpr int screenWidth = KavraWorld::screenWidth;
constexpr int screenHeight = KavraWorld::screenHeight;
using torva::test::savePng;
using torva::test::ScreenProbe;
using torva::test::Witness;
const std::string password = KavraWorld::password;
constexpr const char* secretText =
    "QUARTERLY FIGURES - CONFIDENTIAL - revenue 4,812,330 - do not share";

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error(why);
}

void line(const std::string& text) {
    std::cout << text << std::endl;
}

std::string ms(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%9.1f ms", value);
    return text;
}

void pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int demo(const fs::path& folder) {
    fs::create_directories(folder);
    line(
        "Kavra on a private X display (Xvfb 1920x1080, openbox), private buses, PAM via "
        "pam_wrapper");
    KavraWorld lock;
    line("  display       " + lock.x().display());
    line("  screenshots   " + fs::absolute(folder).string());
    auto guard = lock.startGuard();
    const auto desktop = lock.probe().capture();
    const pid_t app = lock.startApp();
    line("  Kavra         pid " + std::to_string(app) + ", owns " +
         std::string{torva::Brand::bundleIdentifier});
    lock.x().startClient(
        {"xmessage", "-center", "-fn", "-*-*-bold-r-*-*-24-*-*-*-*-*-*-*", secretText});
    lock.waitUntil("the window of text", [&] { return lock.probe().capture() != desktop; });
    pause(200);  // let the window finish drawing before it is the witness
    const auto shown = lock.probe().capture();
    const Witness witness{shown, desktop};
    savePng(shown, screenWidth, screenHeight, folder / "1-desktop.png");
    line("");
    line("timeline (ms from each step's start)");

    // Each figure runs from just before the step's input to what another client sees.
    auto step = [&](const std::string& what, auto&& input, auto&& done) {
        const double start = monotonicMilliseconds();
        input();
        lock.waitUntil(what, done);
        return ms(monotonicMilliseconds() - start);
    };
    auto locked = [&] { return lock.probe().grabsHeld(); };
    auto unlocked = [&] {
        return lock.probe().grabsFree() && witness.shows(lock.probe().capture());
    };

    line("  lock shortcut (Super+L) to cover drawn and both grabs held  " +
         step(
             "the lock", [&] { lock.pressLockShortcut(); }, locked));
    const auto lockedScreen = lock.probe().capture();
    savePng(lockedScreen, screenWidth, screenHeight, folder / "2-locked.png");
    line(std::string{"  the text below readable on the locked screen:               "} +
         (witness.shows(lockedScreen) ? "YES" : "no"));

    const auto before = lock.attempts();
    line("  wrong password typed to the failed attempt logged           " +
         step(
             "the failed attempt", [&] { lock.typePassword("not my password"); },
             [&] { return lock.attempts() > before; }));
    pause(100);
    savePng(lock.probe().capture(), screenWidth, screenHeight, folder / "3-wrong-password.png");

    line("  right password typed to the cover gone and the grabs free   " +
         step(
             "the unlock", [&] { lock.typePassword(password); }, unlocked));
    savePng(lock.probe().capture(), screenWidth, screenHeight, folder / "4-unlocked.png");

    line("  lock shortcut again to both grabs held                      " +
         step(
             "the second lock", [&] { lock.pressLockShortcut(); }, locked));

    lock.world().observer().sync();
    const std::size_t from = lock.world().observer().events().size();
    const double killedAt = lock.world().killMainApp(app);
    std::size_t samples = 0;
    std::size_t showing = 0;
    std::optional<double> relaunched;
    std::optional<double> regrabbed;
    while (monotonicMilliseconds() - killedAt < 15'000) {
        const auto sample = lock.probe().capture();
        ++samples;
        showing += witness.shows(sample) ? 1U : 0U;
        lock.world().observer().pump(0);
        if (!relaunched) {
            if (auto event =
                    lock.world().observer().waitFor(ObservedEvent::Kind::appeared, from, 0)) {
                relaunched = event->at - killedAt;
            }
        }
        const auto owner = lock.world().mainAppPid();
        if (relaunched && owner && *owner != app && lock.probe().grabsHeld()) {
            regrabbed = monotonicMilliseconds() - killedAt;
            break;
        }
    }
    if (auto event = lock.world().observer().waitFor(ObservedEvent::Kind::sessionLock, from, 0)) {
        line("  SIGKILL to the system lock requested by the guard           " +
             ms(event->at - killedAt));
    }
    if (!relaunched || !regrabbed) {
        fail("the relaunched Kavra did not take the lock back");
    }
    line("  SIGKILL to Kavra relaunched by the guard                    " + ms(*relaunched));
    line("  SIGKILL to the relaunched Kavra holding both grabs again    " + ms(*regrabbed));
    line("  screen samples in the gap: " + std::to_string(samples) +
         ", showing the text: " + std::to_string(showing));
    savePng(lock.probe().capture(), screenWidth, screenHeight, folder / "5-resumed-after-kill.png");

    line("  right password typed to unlocked                            " +
         step(
             "the last unlock", [&] { lock.typePassword(password); }, unlocked));
    savePng(lock.probe().capture(), screenWidth, screenHeight, folder / "6-unlocked-again.png");
    line("");
    line(
        "screenshots: 1-desktop, 2-locked, 3-wrong-password, 4-unlocked, 5-resumed-after-kill, "
        "6-unlocked-again (.png) in " +
        fs::absolute(folder).string());
    guard.stop();
    lock.world().reapAdopted();
    return showing == 0 ? 0 : 1;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

int kills(int count) {
    KavraWorld lock;
    const auto desktop = lock.probe().capture();
    pid_t app = lock.startApp();
    lock.x().startClient(
        {"xmessage", "-center", "-fn", "-*-*-bold-r-*-*-24-*-*-*-*-*-*-*", secretText});
    lock.waitUntil("the window of text", [&] { return lock.probe().capture() != desktop; });
    pause(200);
    const Witness witness{lock.probe().capture(), desktop};
    lock.pressLockShortcut();
    lock.waitUntil("the lock", [&] { return lock.probe().grabsHeld(); });
    std::vector<double> regrabs;
    std::size_t samples = 0;
    std::size_t showing = 0;
    int resumed = 0;
    for (int kill = 0; kill < count; ++kill) {
        // A fresh guard each time: a guard relaunches once per 600 s and only locks after that.
        auto guard = lock.startGuard();
        const double killedAt = lock.world().killMainApp(app);
        std::optional<double> regrabbed;
        while (monotonicMilliseconds() - killedAt < 15'000) {
            ++samples;
            showing += witness.shows(lock.probe().capture()) ? 1U : 0U;
            const auto owner = lock.world().mainAppPid();
            if (owner && *owner != app && lock.probe().grabsHeld()) {
                regrabbed = monotonicMilliseconds() - killedAt;
                app = *owner;
                break;
            }
        }
        guard.stop();
        lock.world().reapAdopted();
        if (regrabbed) {
            ++resumed;
            regrabs.push_back(*regrabbed);
        } else {
            line("kill " + std::to_string(kill + 1) + ": the lock was not resumed");
            break;
        }
    }
    line("kills: " + std::to_string(count) +
         ", locks resumed with both grabs: " + std::to_string(resumed) + "/" +
         std::to_string(count) + ", screen samples: " + std::to_string(samples) +
         ", showing the text: " + std::to_string(showing));
    if (!regrabs.empty()) {
        line("SIGKILL to both grabs held again: median " + ms(percentile(regrabs, 0.5)) + ", p99 " +
             ms(percentile(regrabs, 0.99)));
    }
    return resumed == count && showing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "demo";
    try {
        if (mode == "demo") {
            return demo(argc > 2 ? fs::path{argv[2]} : fs::path{"kavra-demo"});
        }
        if (mode == "kills") {
            return kills(argc > 2 ? std::atoi(argv[2]) : 100);
        }
        std::cerr << "usage: KavraLockDemo demo [FOLDER] | kills [N]\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "KavraLockDemo: " << error.what() << "\n";
        return 1;
    }
}
