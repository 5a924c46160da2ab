/*
 * Builds the private display, PAM setup and environment that Kavra and its guard are started with,
 * then drives the running lock from outside through synthetic keys. The constructor does the whole
 * setup, and the start methods later pass on the environment and log path it filled in. Input
 * takes two routes: shortcuts and passwords go through one shared XTest connection, other keys
 * through an xdotool process. Failures end in an exception, except in the cleanup of leftover PAM
 * folders, which runs as the world is destroyed.
 */
#include "KavraWorld.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <TorvaCore/lock/AttemptLog.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace torva::harness {

namespace {

// The display name is pasted into the Python text here, so the X server must already be running
// when this is called.
WorldOptions lockWorldOptions(KavraWorld::DesktopLocker locker, const std::string& display) {
    WorldOptions options;
    options.guardExecutable = KAVRA_GUARD_BUILT_PATH;
    options.standInExecutable = KAVRA_APP_BUILT_PATH;
    options.bundleExtras = {KAVRA_AUTH_BUILT_PATH, KAVRA_COVER_BUILT_PATH};
    switch (locker) {
        case KavraWorld::DesktopLocker::confirmsAtOnce:
            break;
        // confirm runs every 5 ms for as long as it returns True. A non-zero exit of i3lock ends
        // the polling with LockedHint left unset. The default arguments bind p, self and dbus at
        // definition, so the later timer calls don't depend on those names still being in scope.
        case KavraWorld::DesktopLocker::i3lock:
            // i3lock's first process exits once it holds the keyboard and its window is mapped;
            // the stand-in's loop goes on meanwhile.
            options.sessionLockCode =
                "import subprocess, os\n"
                "from gi.repository import GLib\n"
                "p = subprocess.Popen(['i3lock', '-c', '203040'], env=dict(os.environ, "
                "DISPLAY='" +
                display +
                "'))\n"
                "def confirm(p=p, session=self, dbus=dbus):\n"
                "    code = p.poll()\n"
                "    if code is None:\n"
                "        return True\n"
                "    if code == 0:\n"
                "        session.UpdateProperties('org.freedesktop.login1.Session', "
                "{'LockedHint': dbus.Boolean(True)})\n"
                "    return False\n"
                "GLib.timeout_add(5, confirm)\n";
            break;
        case KavraWorld::DesktopLocker::none:
            options.sessionLockCode = "pass";
            break;
    }
    return options;
}

}  // namespace

// Members are initialised in the order the header declares them: x_ must stay ahead of world_ and
// probe_, which both need its display name.
KavraWorld::KavraWorld(DesktopLocker locker)
    : x_(XServer::Options{true, screenWidth, screenHeight}),
      world_(lockWorldOptions(locker, x_.display())),
      pam_("kavra-pam"),
      config_("kavra-config"),
      probe_(x_.display(), screenWidth, screenHeight) {
    const passwd* account = getpwuid(getuid());
    if (account == nullptr) {
        fail("this account has no name");
    }
    const auto passdb = pam_.path() / "passdb";
    // One line of name:password:service. The last field has to match the name of the service file
    // written next, and each temporary stream closes its file at the end of its statement.
    std::ofstream{passdb} << account->pw_name << ':' << password << ":kavra\n";
    const std::string matrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
    std::ofstream{pam_.path() / "kavra"} << "auth required " << matrix
                                         << " passdb=" << passdb.string() << "\naccount required "
                                         << matrix << " passdb=" << passdb.string() << "\n";
    if (const char* log = std::getenv("KAVRA_WORLD_LOG")) {
        log_ = log;
    }
    environment_ = {"DISPLAY=" + x_.display(), "LD_PRELOAD=libpam_wrapper.so", "PAM_WRAPPER=1",
                    "PAM_WRAPPER_SERVICE_DIR=" + pam_.path().string(),
                    "XDG_CONFIG_HOME=" + config_.path().string()};
}

KavraWorld::PamFolders::~PamFolders() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator{"/tmp", error}) {
        const std::string name = entry.path().filename().string();
        // Four characters of prefix plus one more, so "pam.A" passes and "pam.AB" does not.
        if (name.size() != 5 || name.rfind("pam.", 0) != 0) {
            continue;
        }
        // Stays 0 when the pid file is missing or unreadable, and the folder is then kept.
        pid_t pid = 0;
        std::ifstream{entry.path() / "pid"} >> pid;
        // Signal 0 only tests for existence. ESRCH means the process is gone; EPERM would mean it
        // lives under another user, so that folder stays.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
}

// Loads the file afresh on each call, so attempts written by a running Kavra are counted.
std::size_t KavraWorld::attempts() const {
    return AttemptLog::load(attemptLog()).attempts().size();
}

test::XTestClient& KavraWorld::keyboard() {
    if (!keyboard_) {
        keyboard_ = std::make_unique<test::XTestClient>(x_.display());
    }
    return *keyboard_;
}

void KavraWorld::waitForLockShortcut() {
    // The probe holds the shortcut for a moment each time it finds it free, and Kavra's own grab
    // in that moment would be refused: tried seldom, so that the moment is rarely met.
    waitUntil(
        "the lock shortcut's grab",
        [&] {
            // A successful grab shows that nobody holds the shortcut yet, so it is given back at
            // once and the wait goes on; a refusal ends it.
            if (keyboard().grabKey(test::xkeys::l, XCB_MOD_MASK_4)) {
                keyboard().ungrabKey(test::xkeys::l, XCB_MOD_MASK_4);
                return false;
            }
            return true;
        },
        10'000, 25);
}

void KavraWorld::pressLockShortcut() {
    // Super_L and L in the server's default keymap.
    constexpr xcb_keycode_t super = 133;
    constexpr xcb_keycode_t l = 46;
    keyboard().type({super, l});
}

void KavraWorld::keys(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (x_.run(argv) != 0) {
        fail("xdotool failed");
    }
}

void KavraWorld::typePassword(const std::string& text) {
    // The server's default keymap (US): each character's key, typed through XTest one at a time
    // with a round trip each, so no key is merged with the next.
    static constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr xcb_keycode_t rowStarts[] = {24, 38, 52};
    constexpr xcb_keycode_t space = 65;
    constexpr xcb_keycode_t enter = 36;
    for (const char c : text) {
        std::optional<xcb_keycode_t> key;
        if (c == ' ') {
            key = space;
        }
        // The keycodes of a row are consecutive, so the offset in the string is added to the row's
        // first code: 'h' is at 5 in the second row, giving 38 + 5 = 43. A key already found,
        // space included, skips the search.
        for (std::size_t row = 0; row < 3 && !key; ++row) {
            if (const auto at = rows[row].find(c); at != std::string_view::npos) {
                key = static_cast<xcb_keycode_t>(rowStarts[row] + at);
            }
        }
        // Capitals and digits end here, after the characters before them have already been typed
        // and without a Return.
        if (!key) {
            fail(std::string{"cannot type '"} + c + "'");
        }
        keyboard().type({*key});
    }
    keyboard().type({enter});
}

void KavraWorld::fail(const std::string& why) {
    throw std::runtime_error("lock world: " + why);
}

void KavraWorld::pauseMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace torva::harness
