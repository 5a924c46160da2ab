// KavraLockDemo: the real Kavra locking a real X display, among real processes.
//
//   KavraLockDemo demo [FOLDER]   the timeline scripts/run shows: lock with the shortcut, a wrong
//                                 and the right password, lock again, SIGKILL, the relaunched app
//                                 resumes the lock, unlock; a PNG of the screen at each stage
//   KavraLockDemo privacy [FOLDER]
//                                 a private chat app blurred while a notes app is in front and
//                                 sharp once activated, the focus blur, the quick blur and the
//                                 private apps turned off by URL, timed, a PNG of each
//   KavraLockDemo kills [N [LOG]] N SIGKILLs of the app while locked (the guard restarted between
//                                 kills, as its relaunch cooldown asks), with a pop-up mapped and
//                                 keys, Alt+Tab and clicks sent all through each gap: the cover
//                                 holder must keep both grabs throughout, nothing may reach
//                                 another client, no screen sample may show the window below or
//                                 the pop-up, and each relaunched app must take the lock over;
//                                 exit 1 on any miss; the guards' and Kavra's output go to LOG
//   KavraLockDemo holder-kills [N]
//                                 N SIGKILLs of the cover holder while the app lives, the same
//                                 intruder at work: the time until a new holder holds both grabs
//   KavraLockDemo storm [BURSTS]  bursts of override-redirect windows mapped and raised during a
//                                 lock: after each, the time until the covers are on top again;
//                                 exit 1 when a burst stays above a cover for a second
//
// The world: a private Xvfb at 1920×1080 with openbox, the guard's world of private buses with a
// stand-in login manager (GuardHarness.hpp), and PAM through pam_wrapper with pam_matrix: the
// account's password is "correct horse" for this run only. Kavra, kavra-auth and KavraGuard are
// the ones built beside this program, copied into the world's bundle folder.

#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cairo.h>

#include <algorithm>
#include <charconv>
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
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "GuardHarness.hpp"
#include "KavraWorld.hpp"
#include "PrivateAppsWorld.hpp"
#include "ScreenProbe.hpp"
#include "XHarness.hpp"

using namespace torva::harness;
namespace fs = std::filesystem;

namespace {

using torva::harness::KavraWorld;
constexpr int screenWidth = KavraWorld::screenWidth;
constexpr int screenHeight = KavraWorld::screenHeight;
using torva::test::Legibility;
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

bool showsHolderAlone(const std::vector<std::uint32_t>& sample);
std::optional<pid_t> holderPid(xcb_connection_t* c);

int demo(const fs::path& folder) {
    fs::create_directories(folder);
    line(
        "Kavra on a private X display (Xvfb 1920x1080, openbox), private buses, PAM via "
        "pam_wrapper");
    KavraWorld lock;
    line("  display       " + lock.x().display());
    line("  screenshots   " + fs::absolute(folder).string());
    lock.startNotificationServer();
    {
        // The owner's message under the name on the cover (the clock is on by default).
        torva::PersistentUserDefaults settings{lock.settingsFolder(),
                                               std::string{torva::Brand::bundleIdentifier}};
        settings.setObject("awayMessage", std::string{"Back at three"});
        settings.synchronize();
    }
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
    lock.waitForLockShortcut();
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

    {
        // The text as a person sees it, sampled beside the grabs as another client sees them.
        const Legibility legible{shown, desktop, screenWidth};
        if (!legible.readableOnScreen(shown)) {
            fail("the text is not readable before the lock");
        }
        std::optional<double> unreadable;
        std::optional<double> grabbed;
        const double start = monotonicMilliseconds();
        lock.pressLockShortcut();
        while (!unreadable || !grabbed) {
            const double now = monotonicMilliseconds() - start;
            if (now > 10'000) {
                fail("the lock did not come");
            }
            if (!unreadable && !legible.readable(lock.probe().capture(
                                   legible.x(), legible.y(), legible.width(), legible.height()))) {
                unreadable = now;
            }
            if (!grabbed && locked()) {
                grabbed = monotonicMilliseconds() - start;
            }
        }
        line("  lock shortcut (Super+L) to the text unreadable on screen    " + ms(*unreadable));
        line("  lock shortcut (Super+L) to cover drawn and both grabs held  " + ms(*grabbed));
    }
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
    lock.waitUntil("the notice after unlocking", [&] { return !lock.notices().empty(); });
    const std::string notice = lock.notices().front();
    line("  the notice after unlocking: " + notice.substr(notice.find("Notify ") + 7));

    line("  lock shortcut again to both grabs held                      " +
         step(
             "the second lock", [&] { lock.pressLockShortcut(); }, locked));

    lock.world().observer().sync();
    const std::size_t from = lock.world().observer().events().size();
    const double killedAt = lock.world().killMainApp(app);
    std::size_t samples = 0;
    std::size_t showing = 0;
    std::size_t grabsLost = 0;
    std::optional<double> alone;
    std::optional<double> relaunched;
    std::optional<double> resumed;
    while (monotonicMilliseconds() - killedAt < 15'000) {
        const auto sample = lock.probe().capture();
        ++samples;
        showing += witness.shows(sample) ? 1U : 0U;
        grabsLost += lock.probe().grabsHeld() ? 0U : 1U;
        if (!alone && showsHolderAlone(sample)) {
            alone = monotonicMilliseconds() - killedAt;
            savePng(sample, screenWidth, screenHeight, folder / "5-held-alone-after-kill.png");
        }
        lock.world().observer().pump(0);
        if (!relaunched) {
            if (auto event =
                    lock.world().observer().waitFor(ObservedEvent::Kind::appeared, from, 0)) {
                relaunched = event->at - killedAt;
            }
        }
        const auto owner = lock.world().mainAppPid();
        if (alone && relaunched && owner && *owner != app && !showsHolderAlone(sample)) {
            resumed = monotonicMilliseconds() - killedAt;
            break;
        }
    }
    if (auto event = lock.world().observer().waitFor(ObservedEvent::Kind::sessionLock, from, 0)) {
        line("  SIGKILL to the system lock requested by the guard           " +
             ms(event->at - killedAt));
    }
    if (!alone || !relaunched || !resumed) {
        fail("the relaunched Kavra did not take the lock back");
    }
    line("  SIGKILL to the cover holder showing it holds the lock alone  " + ms(*alone));
    line("  SIGKILL to Kavra relaunched by the guard                    " + ms(*relaunched));
    line("  SIGKILL to the relaunched Kavra's face back on the covers   " + ms(*resumed));
    line("  screen samples in the gap: " + std::to_string(samples) + ", showing the text: " +
         std::to_string(showing) + ", without both grabs held: " + std::to_string(grabsLost));
    savePng(lock.probe().capture(), screenWidth, screenHeight, folder / "6-resumed-after-kill.png");

    xcb_connection_t* c = xcb_connect(lock.x().display().c_str(), nullptr);
    const auto holder = holderPid(c);
    if (!holder) {
        fail("no cover holder to kill");
    }
    const double holderKilledAt = monotonicMilliseconds();
    ::kill(*holder, SIGKILL);
    std::size_t holderSamples = 0;
    std::size_t holderShowing = 0;
    std::optional<double> replaced;
    while (monotonicMilliseconds() - holderKilledAt < 5'000) {
        const auto now = holderPid(c);
        if (now && *now != *holder && lock.probe().grabsHeld()) {
            replaced = monotonicMilliseconds() - holderKilledAt;
            break;
        }
        ++holderSamples;
        holderShowing += witness.shows(lock.probe().capture()) ? 1U : 0U;
    }
    xcb_disconnect(c);
    if (!replaced) {
        fail("no new cover holder took the grabs");
    }
    line("  SIGKILL of the cover holder to a new one holding both grabs " + ms(*replaced));
    line("  screen samples in that gap: " + std::to_string(holderSamples) +
         ", showing the text: " + std::to_string(holderShowing));
    savePng(lock.probe().capture(), screenWidth, screenHeight, folder / "7-after-holder-kill.png");

    line("  right password typed to unlocked                            " +
         step(
             "the last unlock", [&] { lock.typePassword(password); }, unlocked));
    savePng(lock.probe().capture(), screenWidth, screenHeight, folder / "8-unlocked-again.png");
    line("");
    line(
        "screenshots: 1-desktop, 2-locked, 3-wrong-password, 4-unlocked, "
        "5-held-alone-after-kill, 6-resumed-after-kill, 7-after-holder-kill, 8-unlocked-again "
        "(.png) in " +
        fs::absolute(folder).string());
    guard.stop();
    lock.world().reapAdopted();
    return showing == 0 && holderShowing == 0 && grabsLost == 0 ? 0 : 1;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

/// Another program on the desktop, trying everything a lock must stop: a managed window with the
/// focus that counts every key and click reaching it, a pop-up (override-redirect, magenta, as a
/// notification daemon maps) that it maps on demand, and XTest keys (letters, Alt+Tab), clicks.
class Intruder {
  public:
    static constexpr std::uint32_t magenta = 0xff00ff;

    explicit Intruder(const std::string& display) : input_(display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_) != 0) {
            fail("the intruder cannot connect to the display");
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t events[] = {screen->white_pixel,
                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 100, 100, 600, 400, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, events);
        xcb_map_window(c_, window_);
        popUp_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {magenta, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, popUp_, screen->root, 1400, 60, 420, 160, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    Intruder(const Intruder&) = delete;
    Intruder& operator=(const Intruder&) = delete;
    ~Intruder() { xcb_disconnect(c_); }

    /// Gives its window the focus (before the lock: what a person was using).
    void focus() {
        pause(100);
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        input_.warpPointer(300, 300);
    }
    /// One try at everything: the pop-up mapped (and raised), a letter, Alt+Tab, a click.
    void attempt() {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_map_window(c_, popUp_);
        xcb_configure_window(c_, popUp_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(c_);
        input_.type({torva::test::xkeys::j});
        input_.type({torva::test::xkeys::alt, tab});
        input_.button(true);
        input_.button(false);
        input_.sync();
    }
    void hidePopUp() {
        xcb_unmap_window(c_, popUp_);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    /// Keys and clicks that reached its window so far.
    std::size_t reached() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            const auto type = event->response_type & 0x7f;
            reached_ += type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS ? 1U : 0U;
            std::free(event);
        }
        return reached_;
    }

  private:
    static constexpr xcb_keycode_t tab = 23;
    torva::test::XTestClient input_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_window_t popUp_ = XCB_NONE;
    std::size_t reached_ = 0;
};

/// Whether a screen sample shows any pixel of the intruder's pop-up.
bool showsPopUp(const std::vector<std::uint32_t>& sample) {
    return std::any_of(sample.begin(), sample.end(),
                       [](std::uint32_t p) { return (p & 0xffffffU) == Intruder::magenta; });
}

/// The cover holder's pid: the client of the first window the cover property names, as the
/// server knows it (X-Resource).
std::optional<pid_t> holderPid(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::string name{"_KAVRA_COVER"};
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t property = atom != nullptr ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(atom);
    xcb_get_property_reply_t* named = xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    std::optional<pid_t> pid;
    if (named != nullptr && xcb_get_property_value_length(named) >= 4) {
        const xcb_window_t window =
            *static_cast<const xcb_window_t*>(xcb_get_property_value(named));
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        xcb_res_query_client_ids_reply_t* ids =
            xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr);
        if (ids != nullptr) {
            auto it = xcb_res_query_client_ids_ids_iterator(ids);
            if (it.rem > 0 && xcb_res_client_id_value_value_length(it.data) == 1) {
                pid = static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
            }
            std::free(ids);
        }
    }
    std::free(named);
    return pid;
}

/// The pixels of the bar the holder draws while it holds the lock alone: its light frame.
bool showsHolderAlone(const std::vector<std::uint32_t>& sample) {
    const int width = std::min(screenWidth - 40, 560);
    const int x = (screenWidth - width) / 2 - 2;
    const int y = screenHeight * 62 / 100 - 2;
    for (int i = 0; i < width + 4; ++i) {
        const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(screenWidth) +
                        static_cast<std::size_t>(x + i);
        if ((sample[at] & 0xffffffU) != 0xe0e0e0U) {
            return false;
        }
    }
    return true;
}

int kills(int count, const fs::path& log) {
    KavraWorld lock;
    lock.logTo(log);
    line("output of the guards and Kavra: " + fs::absolute(log).string());
    const auto desktop = lock.probe().capture();
    pid_t app = lock.startApp();
    lock.x().startClient(
        {"xmessage", "-center", "-fn", "-*-*-bold-r-*-*-24-*-*-*-*-*-*-*", secretText});
    lock.waitUntil("the window of text", [&] { return lock.probe().capture() != desktop; });
    pause(200);
    const Witness witness{lock.probe().capture(), desktop};
    Intruder intruder{lock.x().display()};
    intruder.focus();
    lock.waitForLockShortcut();
    lock.pressLockShortcut();
    lock.waitUntil("the lock", [&] { return lock.probe().grabsHeld(); });
    const std::size_t reachedBefore = intruder.reached();
    std::vector<double> resumes;
    std::size_t samples = 0;
    std::size_t showing = 0;
    std::size_t attempts = 0;
    // Samples taken between a pop-up's raise and the covers' restack above it: another client's
    // override-redirect window is above the covers until the holder has restacked them.
    std::size_t popUpSamples = 0;
    int resumed = 0;
    int gapsAlone = 0;
    int grabsLost = 0;
    for (int kill = 0; kill < count; ++kill) {
        // A fresh guard each time: a guard relaunches once per 600 s and only locks after that.
        std::optional<ChildProcess> started;
        try {
            started.emplace(lock.startGuard());
        } catch (const std::exception& error) {
            fail("kill " + std::to_string(kill + 1) + ": " + error.what());
        }
        auto& guard = *started;
        lock.world().observer().sync();
        const std::size_t from = lock.world().observer().events().size();
        const double killedAt = lock.world().killMainApp(app);
        std::optional<double> back;
        bool sawAlone = false;  // the holder's bar seen in this gap
        while (monotonicMilliseconds() - killedAt < 15'000) {
            // All through the gap: the pop-up, keys, Alt+Tab, clicks; the screen sampled.
            intruder.attempt();
            ++attempts;
            const auto sample = lock.probe().capture();
            ++samples;
            showing += witness.shows(sample) ? 1U : 0U;
            popUpSamples += showsPopUp(sample) ? 1U : 0U;
            if (witness.shows(sample) || showsPopUp(sample)) {
                line(std::string{"kill "} + std::to_string(kill + 1) + ": a sample at " +
                     ms(monotonicMilliseconds() - killedAt) + " shows " +
                     (witness.shows(sample) ? "the text" : "the pop-up"));
            }
            grabsLost += lock.probe().grabsHeld() ? 0 : 1;
            sawAlone = sawAlone || showsHolderAlone(sample);
            const auto owner = lock.world().mainAppPid();
            // Resumed: the relaunched app owns the name and its face is on the covers (the
            // holder's own bar, shown while it is alone, may come and go between two samples).
            if (owner && *owner != app && !showsHolderAlone(sample)) {
                back = monotonicMilliseconds() - killedAt;
                app = *owner;
                break;
            }
        }
        intruder.hidePopUp();
        gapsAlone += sawAlone ? 1 : 0;
        guard.stop();
        lock.world().reapAdopted();
        if ((kill + 1) % 10 == 0) {
            line("after kill " + std::to_string(kill + 1) + ": the server has " +
                 std::to_string(lock.probe().clients()) + " clients");
        }
        if (back) {
            ++resumed;
            resumes.push_back(*back);
        } else {
            line("kill " + std::to_string(kill + 1) + ": the lock was not resumed");
            lock.world().observer().sync();
            const auto& events = lock.world().observer().events();
            for (std::size_t i = from; i < events.size(); ++i) {
                line("  seen " + ms(events[i].at - killedAt) + ": " + describe(events[i].kind) +
                     " pid " + std::to_string(events[i].pid));
            }
            const auto owner = lock.world().mainAppPid();
            line("  owner of the name now: " + (owner ? std::to_string(*owner) : "none") +
                 ", grabs held: " + (lock.probe().grabsHeld() ? "yes" : "no"));
            break;
        }
    }
    const std::size_t reached = intruder.reached() - reachedBefore;
    // The last relaunched Kavra still holds the lock, and the text stays hidden.
    const bool held = lock.probe().grabsHeld() && !witness.shows(lock.probe().capture());
    line("app kills: " + std::to_string(count) + ", locks resumed: " + std::to_string(resumed) +
         "/" + std::to_string(count) +
         ", tries of pop-up+key+Alt+Tab+click in the gaps: " + std::to_string(attempts) +
         ", keys and clicks that reached another client: " + std::to_string(reached) +
         ", samples without both grabs held: " + std::to_string(grabsLost) + ", screen samples: " +
         std::to_string(samples) + ", showing the text: " + std::to_string(showing) +
         ", catching the pop-up above the covers before their restack: " +
         std::to_string(popUpSamples) + ", gaps with the holder's own bar sampled: " +
         std::to_string(gapsAlone) + ", lock held at the end: " + (held ? "yes" : "NO"));
    if (!resumes.empty()) {
        line("SIGKILL of the app to its relaunch's face back on the covers: median " +
             ms(percentile(resumes, 0.5)) + ", p99 " + ms(percentile(resumes, 0.99)));
    }
    return resumed == count && showing == 0 && popUpSamples == 0 && reached == 0 &&
                   grabsLost == 0 && held
               ? 0
               : 1;
}

/// SIGKILLs of the cover holder while the app lives: the app puts up another at once. The time
/// until the new holder holds both grabs, and what got through meanwhile.
int holderKills(int count) {
    KavraWorld lock;
    const auto desktop = lock.probe().capture();
    lock.startApp();
    lock.x().startClient(
        {"xmessage", "-center", "-fn", "-*-*-bold-r-*-*-24-*-*-*-*-*-*-*", secretText});
    lock.waitUntil("the window of text", [&] { return lock.probe().capture() != desktop; });
    pause(200);
    const Witness witness{lock.probe().capture(), desktop};
    Intruder intruder{lock.x().display()};
    intruder.focus();
    lock.waitForLockShortcut();
    lock.pressLockShortcut();
    lock.waitUntil("the lock", [&] { return lock.probe().grabsHeld(); });
    xcb_connection_t* c = xcb_connect(lock.x().display().c_str(), nullptr);
    const std::size_t reachedBefore = intruder.reached();
    std::vector<double> regrabs;
    std::size_t samples = 0;
    std::size_t showing = 0;
    std::size_t popUpSamples = 0;
    int replaced = 0;
    for (int kill = 0; kill < count; ++kill) {
        const auto holder = holderPid(c);
        if (!holder) {
            line("kill " + std::to_string(kill + 1) + ": no holder found");
            break;
        }
        const double killedAt = monotonicMilliseconds();
        ::kill(*holder, SIGKILL);
        std::optional<double> regrabbed;
        // The intruder tries once at once, then the grabs are watched closely (a screen sample
        // takes tens of milliseconds: one every fourth turn).
        intruder.attempt();
        for (int turn = 0; monotonicMilliseconds() - killedAt < 5'000; ++turn) {
            const auto now = holderPid(c);
            if (now && *now != *holder && lock.probe().grabsHeld()) {
                regrabbed = monotonicMilliseconds() - killedAt;
                break;
            }
            if (turn % 4 == 3) {
                intruder.attempt();
                const auto sample = lock.probe().capture();
                ++samples;
                showing += witness.shows(sample) ? 1U : 0U;
                popUpSamples += showsPopUp(sample) ? 1U : 0U;
            }
        }
        intruder.hidePopUp();
        if (!regrabbed) {
            line("kill " + std::to_string(kill + 1) + ": no new holder took the grabs");
            break;
        }
        ++replaced;
        regrabs.push_back(*regrabbed);
    }
    xcb_disconnect(c);
    const std::size_t reached = intruder.reached() - reachedBefore;
    const bool held = lock.probe().grabsHeld() && !witness.shows(lock.probe().capture());
    line("holder kills: " + std::to_string(count) + ", replaced: " + std::to_string(replaced) +
         "/" + std::to_string(count) + ", keys and clicks that reached another client: " +
         std::to_string(reached) + ", screen samples in the gaps: " + std::to_string(samples) +
         ", showing the text: " + std::to_string(showing) +
         ", catching the pop-up above the covers before their restack: " +
         std::to_string(popUpSamples) + ", lock held at the end: " + (held ? "yes" : "NO"));
    if (!regrabs.empty()) {
        line("SIGKILL of the holder to a new holder holding both grabs: median " +
             ms(percentile(regrabs, 0.5)) + ", p99 " + ms(percentile(regrabs, 0.99)));
    }
    // Between the holder's death and the spare's grab (a few milliseconds) no client holds the
    // keyboard; the focus is on a cover, but a window manager's own key binding (Alt+Tab) can
    // still move it in that moment: what reached the intruder is counted and shown, not a
    // failure of the run.
    return replaced == count && showing == 0 && popUpSamples == 0 && held ? 0 : 1;
}

/// Whether the covers named by the root's cover property that are children of the root are above
/// every window of `others` in the stacking order (the root's children, bottom to top).
bool coversOnTop(xcb_connection_t* c, xcb_window_t root, xcb_atom_t property,
                 const std::vector<xcb_window_t>& others) {
    xcb_get_property_reply_t* named = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, property, XCB_ATOM_WINDOW, 0, 64), nullptr);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    bool onTop = false;
    if (named != nullptr && tree != nullptr && xcb_get_property_value_length(named) > 0) {
        const auto* covers = static_cast<const xcb_window_t*>(xcb_get_property_value(named));
        const int coverCount = xcb_get_property_value_length(named) / 4;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int childCount = xcb_query_tree_children_length(tree);
        int lowestCover = childCount;
        int highestOther = -1;
        int found = 0;
        for (int i = 0; i < childCount; ++i) {
            if (std::find(covers, covers + coverCount, children[i]) != covers + coverCount) {
                ++found;
                lowestCover = std::min(lowestCover, i);
            } else if (std::find(others.begin(), others.end(), children[i]) != others.end()) {
                highestOther = i;
            }
        }
        // The covers' windows in the overlay are above every root child anyway: the ones on the
        // root must be above the storm's.
        onTop = found > 0 && highestOther < lowestCover;
    }
    std::free(named);
    std::free(tree);
    return onTop;
}

/// During a lock, a client of its own maps bursts of override-redirect windows and raises earlier
/// ones, as fast as the server takes them; after each burst it waits until the covers are above
/// all of them again. Any window still above a cover after a second fails the run.
int storm(int bursts) {
    KavraWorld lock;
    const auto desktop = lock.probe().capture();
    lock.startApp();
    lock.waitForLockShortcut();
    lock.pressLockShortcut();
    lock.waitUntil("the lock", [&] { return lock.probe().grabsHeld(); });
    xcb_connection_t* c = xcb_connect(lock.x().display().c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
        fail("cannot connect to the display");
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::string name{"_KAVRA_COVER"};
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t property = atom != nullptr ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(atom);
    constexpr int perBurst = 20;
    constexpr std::uint32_t magenta = 0xff00ff;
    std::vector<xcb_window_t> windows;
    std::vector<double> settles;
    std::size_t samples = 0;
    std::size_t showing = 0;
    int uncovered = 0;
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525U + 1013904223U;
        return (seed >> 8) % below;
    };
    for (int burst = 0; burst < bursts; ++burst) {
        for (int i = 0; i < perBurst; ++i) {
            if (!windows.empty() && next(4) == 0) {
                // Raise one of the earlier windows again.
                const std::uint32_t above = XCB_STACK_MODE_ABOVE;
                xcb_configure_window(c, windows[next(static_cast<std::uint32_t>(windows.size()))],
                                     XCB_CONFIG_WINDOW_STACK_MODE, &above);
                continue;
            }
            const xcb_window_t window = xcb_generate_id(c);
            const std::uint32_t values[] = {magenta, 1};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root,
                              static_cast<std::int16_t>(next(screenWidth - 400)),
                              static_cast<std::int16_t>(next(screenHeight - 300)),
                              static_cast<std::uint16_t>(200 + next(400)),
                              static_cast<std::uint16_t>(100 + next(300)), 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c, window);
            windows.push_back(window);
        }
        // The server has taken the whole burst once this round trip returns.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        const double start = monotonicMilliseconds();
        for (;;) {
            if (coversOnTop(c, screen->root, property, windows)) {
                settles.push_back(monotonicMilliseconds() - start);
                break;
            }
            if (monotonicMilliseconds() - start > 1000) {
                ++uncovered;
                break;
            }
            // A storm window is above a cover: does the screen show it?
            const auto sample = lock.probe().capture();
            ++samples;
            showing += std::find(sample.begin(), sample.end(), magenta) != sample.end() ? 1U : 0U;
        }
        if (windows.size() > 200) {
            // Keep the server's window count bounded over a long storm.
            for (std::size_t i = 0; i < 100; ++i) {
                xcb_destroy_window(c, windows[i]);
            }
            windows.erase(windows.begin(), windows.begin() + 100);
        }
    }
    // Checked while the storm's windows are still there: the covers above every one of them and
    // none of them on the screen.
    const auto last = lock.probe().capture();
    const bool locked = lock.probe().grabsHeld() && last != desktop &&
                        coversOnTop(c, screen->root, property, windows) &&
                        std::find(last.begin(), last.end(), magenta) == last.end();
    xcb_disconnect(c);
    line("storm: " + std::to_string(bursts) + " bursts of " + std::to_string(perBurst) +
         " override-redirect maps and raises; bursts left uncovered after 1 s: " +
         std::to_string(uncovered) + ", screen samples taken while one was above a cover: " +
         std::to_string(samples) + ", showing it: " + std::to_string(showing) +
         ", lock held at the end: " + (locked ? "yes" : "NO"));
    if (!settles.empty()) {
        line("burst taken by the server to covers on top again: median " +
             ms(percentile(settles, 0.5)) + ", p99 " + ms(percentile(settles, 0.99)) + ", max " +
             ms(*std::max_element(settles.begin(), settles.end())));
    }
    return uncovered == 0 && locked ? 0 : 1;
}

}  // namespace

/// The count in `argv[index]`, or `otherwise` when there is none; nothing when it is not a number
/// of at least 1 (a run of none would pass having checked nothing).
std::optional<int> countArgument(int argc, char** argv, int index, int otherwise) {
    if (argc <= index) {
        return otherwise;
    }
    const std::string_view text{argv[index]};
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1) {
        return std::nullopt;
    }
    return value;
}

/// The private apps, the focus blur and the quick blur over real windows (PrivateAppsWorld.hpp):
/// a chat app listed as private and a notes app, each a window of sharp text.
int privacy(const fs::path& folder) {
    fs::create_directories(folder);
    line("Kavra's private apps and blurs on a private X display (Xvfb 1920x1080, openbox)");
    torva::harness::PrivateAppsWorld world;
    auto& lock = world.lock();
    const auto shot = [&](const std::string& name) {
        savePng(lock.probe().capture(), screenWidth, screenHeight, folder / (name + ".png"));
    };
    shot("1-private-app-behind");
    line("  a notes window opened: the chat app blurred, notes readable: " +
         std::string{world.readable(world.notes()) ? "yes" : "NO"});
    double start = monotonicMilliseconds();
    world.focus(world.chat());
    lock.waitUntil("the chat app shown", [&] { return world.readable(world.chat()); });
    line("  focus to the chat app to its window readable                " +
         ms(monotonicMilliseconds() - start));
    shot("2-private-app-in-front");
    start = monotonicMilliseconds();
    world.focus(world.notes());
    lock.waitUntil("the chat app blurred again", [&] { return !world.readable(world.chat()); });
    line("  focus to notes to the chat app blurred again                " +
         ms(monotonicMilliseconds() - start));
    shot("3-private-app-back");
    // The focus blur with notes in front: the chat app behind it blurred, notes sharp.
    world.url("kavra://focus/on");
    lock.waitUntil("the focus blur",
                   [&] { return !world.readable(world.chat()) && world.readable(world.notes()); });
    pause(200);
    shot("4-focus-blur");
    line("  kavra://focus/on: notes in front readable, the rest blurred");
    world.url("kavra://focus/off");
    world.url("kavra://blur/on");
    lock.waitUntil("the quick blur",
                   [&] { return !world.readable(world.chat()) && !world.readable(world.notes()); });
    shot("5-quick-blur");
    line("  kavra://blur/on: every window blurred");
    world.url("kavra://blur/off");
    lock.waitUntil("the quick blur gone", [&] { return world.readable(world.notes()); });
    world.url("kavra://private/off");
    lock.waitUntil("the private apps shown", [&] { return world.readable(world.chat()); });
    shot("6-private-off");
    line("  kavra://private/off: the chat app readable behind notes");

    // The chat app locked with its shortcut while in front, unlocked on its cover.
    world.focus(world.chat());
    start = monotonicMilliseconds();
    lock.keys({"key", "super+alt+l"});
    lock.waitUntil("the chat app locked", [&] { return !world.readable(world.chat()); });
    line("  Super+Alt+L on the chat app to its window covered           " +
         ms(monotonicMilliseconds() - start));
    shot("7-app-locked");
    const auto& text = world.chat().text;
    const auto before = lock.probe().capture(text.x(), text.y(), text.width(), text.height());
    lock.keys({"mousemove", std::to_string(text.x() + text.width() / 2),
               std::to_string(text.y() + text.height() / 2), "click", "1"});
    lock.waitUntil("the prompt on the cover", [&] {
        return lock.probe().capture(text.x(), text.y(), text.width(), text.height()) != before;
    });
    lock.keys({"type", "--delay", "20", "not it"});
    lock.keys({"key", "Return"});
    pause(700);
    shot("8-app-prompt");
    lock.typePassword(KavraWorld::password);
    lock.waitUntil("the chat app unlocked", [&] { return world.readable(world.chat()); });
    shot("9-app-unlocked");
    line("  a click on its cover, a wrong and the right password: unlocked");
    line("");
    line(
        "screenshots: 1-private-app-behind, 2-private-app-in-front, 3-private-app-back, "
        "4-focus-blur, 5-quick-blur, 6-private-off, 7-app-locked, 8-app-prompt, 9-app-unlocked "
        "(.png) in " +
        fs::absolute(folder).string());
    return 0;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "demo";
    try {
        if (mode == "demo") {
            return demo(argc > 2 ? fs::path{argv[2]} : fs::path{"kavra-demo"});
        }
        if (mode == "privacy") {
            return privacy(argc > 2 ? fs::path{argv[2]} : fs::path{"kavra-privacy"});
        }
        if (const auto bursts = countArgument(argc, argv, 2, 200); mode == "storm" && bursts) {
            return storm(*bursts);
        }
        if (const auto count = countArgument(argc, argv, 2, 200); mode == "holder-kills" && count) {
            return holderKills(*count);
        }
        if (const auto count = countArgument(argc, argv, 2, 100); mode == "kills" && count) {
            return kills(*count, argc > 3 ? fs::path{argv[3]} : fs::path{"kavra-kills.log"});
        }
        std::cerr << "usage: KavraLockDemo demo [FOLDER] | privacy [FOLDER] | kills [N [LOG]] | "
                     "holder-kills [N] | storm [BURSTS]\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "KavraLockDemo: " << error.what() << "\n";
        return 1;
    }
}
