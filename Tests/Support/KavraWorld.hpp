#pragma once
// The world of the real Kavra locking a real X display, for the main job, the benchmarks and the
// black-box tests: a private Xvfb at 1920×1080 with openbox, the guard's world of private buses
// with a stand-in login manager (GuardHarness.hpp) whose bundle holds the built Kavra, kavra-auth
// and KavraGuard, PAM through pam_wrapper with pam_matrix (this account's password is `password`
// for the world's life only), a settings folder of its own, and a probe of the screen.
// Throws std::runtime_error when something cannot start or a wait times out.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GuardHarness.hpp"
#include "NotificationServerStandIn.hpp"
#include "ScreenProbe.hpp"
#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::harness {

class KavraWorld {
  public:
    static constexpr int screenWidth = 1920;
    static constexpr int screenHeight = 1080;
    static constexpr const char* password = "correct horse";

    /// What answers the login manager's lock request: a locker that confirms at once (sets the
    /// session's LockedHint), the real i3lock (LockedHint set once it holds the keyboard and its
    /// window is up: its first process exits 0 then), or nothing at all.
    enum class DesktopLocker { confirmsAtOnce, i3lock, none };

    explicit KavraWorld(DesktopLocker locker = DesktopLocker::confirmsAtOnce);
    KavraWorld(const KavraWorld&) = delete;
    KavraWorld& operator=(const KavraWorld&) = delete;

    XServer& x() { return x_; }
    GuardWorld& world() { return world_; }
    test::ScreenProbe& probe() { return probe_; }
    /// What Kavra and the guard run with: the display, PAM's wrapper, the settings folder (the
    /// buses and the data folder come from `world()`).
    const std::vector<std::string>& environment() const { return environment_; }
    std::filesystem::path settingsFolder() const { return config_.path() / "Kavra"; }
    std::filesystem::path attemptLog() const {
        return world_.dataHome() / "Kavra" / "attempts.json";
    }
    /// Failed attempts in the attempt log now.
    std::size_t attempts() const;

    ChildProcess startGuard() { return world_.startGuard(environment_, log_); }
    /// Starts Kavra and waits until it owns its bus name; its pid.
    pid_t startApp() { return world_.startMainApp(environment_, log_); }
    /// Where the guard, Kavra and the Kavra the guard relaunches write their output from now on
    /// (appended); by default the file KAVRA_WORLD_LOG names, else nowhere.
    void logTo(const std::filesystem::path& file) { log_ = file; }

    /// Starts a stand-in notification server on the session bus: the notices Kavra shows from
    /// now on are logged, `notices()` reads them (the stand-in's lines).
    void startNotificationServer() {
        notifications_.emplace(world_.sessionAddress(), config_.path());
    }
    std::vector<std::string> notices() const {
        return notifications_ ? notifications_->notices() : std::vector<std::string>{};
    }

    /// Waits until Kavra has grabbed its lock shortcut: the server refuses it to anyone else.
    void waitForLockShortcut();
    /// Types Kavra's lock shortcut, Super+L, through XTest (no process started for it).
    void pressLockShortcut();
    /// Runs xdotool with `arguments` on the display.
    void keys(const std::vector<std::string>& arguments);
    /// Types `text` (lower-case letters and spaces) and Return, through XTest.
    void typePassword(const std::string& text);

    /// Polls every millisecond until `condition` holds; the milliseconds it took.
    template <typename Condition>
    double waitUntil(const std::string& what, Condition condition, int timeoutMilliseconds = 10'000,
                     int everyMilliseconds = 1) {
        const double start = monotonicMilliseconds();
        while (!condition()) {
            if (monotonicMilliseconds() - start > timeoutMilliseconds) {
                fail("timed out waiting for " + what);
            }
            pauseMilliseconds(everyMilliseconds);
        }
        return monotonicMilliseconds() - start;
    }

  private:
    [[noreturn]] static void fail(const std::string& why);
    /// The XTest client that types, connected on first use.
    test::XTestClient& keyboard();
    static void pauseMilliseconds(int milliseconds);

    /// pam_wrapper gives each process that loads it a folder /tmp/pam.X, one of 62, and removes it
    /// when the process exits; a SIGKILLed one leaves its folder. Declared first, so it goes last:
    /// it removes the folders of processes gone once everything of this world has ended.
    struct PamFolders {
        PamFolders() = default;
        PamFolders(const PamFolders&) = delete;
        PamFolders& operator=(const PamFolders&) = delete;
        ~PamFolders();
    } pamFolders_;
    XServer x_;
    GuardWorld world_;
    TemporaryFolder pam_;
    TemporaryFolder config_;
    test::ScreenProbe probe_;
    std::unique_ptr<test::XTestClient> keyboard_;
    std::optional<test::NotificationServerStandIn> notifications_;
    std::vector<std::string> environment_;
    std::filesystem::path log_;
};

}  // namespace torva::harness
