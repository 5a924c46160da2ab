#pragma once
// The main app put together: one instance per session (a second start hands its URL to the
// first and ends), the crash guard started, the settings loaded from the user-defaults domain
// (and again whenever its file changes),
// the whole-screen lock and its triggers, the private apps' covers and the two blurs, and the
// launch that resumes a lock of this boot with the cover up at once and no window opened.
//
// The app takes its services as ports, so that the same composition runs over the real backends
// (main.cpp, from makeSystemServices) and over test doubles. One thread: the loop's.

#include <Kavra/AppLockController.hpp>
#include <Kavra/HotCornerController.hpp>
#include <Kavra/LockController.hpp>
#include <Kavra/PrivacyController.hpp>
#include <Kavra/TriggerController.hpp>

#include <TorvaCore/settings/LaunchPolicy.hpp>
#include <TorvaSystem/AccountLockout.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>
#include <TorvaSystem/SessionEvents.hpp>
#include <TorvaSystem/SoundPlayer.hpp>
#include <TorvaSystem/ports/AppInstancePort.hpp>
#include <TorvaSystem/ports/DesktopInputPort.hpp>
#include <TorvaSystem/ports/FileChangesPort.hpp>
#include <TorvaSystem/ports/PointerPort.hpp>
#include <TorvaSystem/ports/ScreenChangesPort.hpp>
#include <TorvaSystem/ports/ServiceJobPort.hpp>
#include <TorvaSystem/ports/SessionSignalsPort.hpp>
#include <TorvaSystem/ports/SoundOutputPort.hpp>

#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavra {

/// Every service the app uses; each must outlive the app.
struct AppPorts {
    torva::MainLoop& loop;
    torva::LockCoverPort& cover;
    torva::PasswordCheckPort& passwordCheck;
    torva::IdleAlarmPort& idleAlarm;
    torva::SleepInhibitPort& sleepInhibit;
    torva::AppInstancePort& appInstance;
    torva::HotkeyPort& hotkeys;
    torva::SessionSignalsPort& sessionSignals;
    torva::ScreenChangesPort& screenChanges;
    torva::ScreenLockPort& screenLock;
    torva::DisplayInhibitPort& displayInhibit;
    torva::AccountPort& account;
    torva::BootSessionPort& bootSession;
    torva::SoundOutputPort& soundOutput;
    torva::InterfaceSoundSettingPort& soundSetting;
    torva::ServiceJobPort& serviceJob;
    torva::NotificationPort& notifications;
    torva::FileChangesPort& fileChanges;
    torva::FingerprintPort& fingerprint;
    torva::AppearancePort& appearance;
    torva::WindowListPort& windowList;
    torva::DisplayPort& displays;
    torva::WindowCoverPort& windowCovers;
    /// The hot corner's barriers and the peek key.
    torva::DesktopInputPort& desktopInput;
    /// Where the pointer is, for a peek.
    torva::PointerPort& pointer;
};

struct AppOptions {
    /// The composition root's clock (main: `Clock::of` the system's uptime).
    Clock clock;
    /// Makes a sound's bytes (the synthesis; tests pass something cheaper).
    torva::SoundPlayer::Builder soundBuilder = torva::SoundPlayer::synthesize;
    /// For the attempt times on the cover.
    std::string locale = "en";
    std::string timeZone = "UTC";
    /// The launch policy's environment.
    torva::LaunchPolicy::Environment environment;
    /// Where the app's lines go (a refused URL handed over, a bus name it could not take).
    std::function<void(std::string_view line)> say = [](std::string_view) {};
    /// The PAM files that say whether the system locks the account after failed passwords.
    torva::AccountLockout::Files pam;
    /// Ends the app's run, from the loop (a quit that was allowed).
    std::function<void()> quit = [] {};
    /// The app of a window's process (main: AppIds::Resolver); none names no app.
    PrivacyController::AppIdOf appIdOf;
    /// The name and icon an app's lock cover shows (main: its desktop entry); empty: the id.
    std::function<AppFace(const std::string& appId)> appFaceOf;
    /// This process: its windows are never covered.
    std::int64_t ownPID = getpid();
};

class KavraApp {
  public:
    /// How a start ended.
    enum class Start {
        /// This process is the app now; run the loop.
        running,
        /// Another instance runs; it took the URL (if any). Exit 0.
        handedOver,
        /// The URL is refused. Exit 2.
        refused,
        /// Another instance runs and did not take the URL. Exit 1.
        failed,
    };
    struct Outcome {
        Start start = Start::running;
        /// The line to print; empty for none.
        std::string line;
        int exitCode() const;
    };

    KavraApp(AppPorts ports, LockFiles files, torva::PersistentUserDefaults& defaults,
             AppOptions options);
    KavraApp(const KavraApp&) = delete;
    KavraApp& operator=(const KavraApp&) = delete;
    ~KavraApp();

    /// Starts the app, with the URL it was opened with.
    Outcome start(const std::optional<std::string>& url);

    /// Read the settings again from the defaults and apply them (a lock in force goes on). Done
    /// by itself when the settings file changes (`kavractl defaults write`, another program).
    void reloadSettings();
    /// A peek began (the pointer's place read now) or ended.
    void peek(bool on);

    /// The text when a quit is refused.
    static constexpr std::string_view quitRefusedText =
        "The screen is locked: Kavra does not quit while it is (ask again once it is unlocked)";
    /// A request to quit (SIGTERM, `kavra --quit`): allowed, it ends the run through
    /// `AppOptions::quit` and answers empty; refused while the screen is locked, unless the
    /// session is ending (a log-out, a shutdown), with why.
    std::string quitRequest();

    /// Present once started.
    LockController* lock() { return lock_.get(); }
    TriggerController* triggers() { return triggers_.get(); }
    PrivacyController* privacy() { return privacy_.get(); }
    AppLockController* appLocks() { return appLocks_.get(); }
    /// The window the launch asked for (nothing when it resumed a lock). This app has no windows
    /// yet: the screen is chosen and kept, not opened.
    torva::LaunchScreen launchScreen() const { return launchScreen_; }
    /// Whether the launch resumed a lock.
    bool resumedLock() const { return resumedLock_; }

  private:
    LockSettings lockSettings() const;
    PrivacySettings privacySettings() const;
    AppLockSettings appLockSettings(const LockSettings& lock) const;
    /// The locked apps' ids, kept in the settings for the next start.
    void keepLockedApps(const std::vector<std::string>& appIds);
    /// `kavra://private…`: the list's switch, saved to the settings.
    void switchPrivateApps(torva::URLCommand::Switch setting);
    /// A URL another start handed over: empty when taken, else why not.
    std::string received(const std::string& url);
    /// Expires with the app: a URL carried out from the loop finds it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    AppPorts ports_;
    LockFiles files_;
    torva::PersistentUserDefaults& defaults_;
    // The settings file, read again when it changes.
    std::unique_ptr<torva::FileChangesPort::Subscription> settingsWatch_;
    bool settingsReadPosted_ = false;
    AppOptions options_;
    torva::SoundPlayer sounds_;
    std::unique_ptr<LockController> lock_;
    std::shared_ptr<torva::SessionEvents> session_;
    // Before the private apps: they show their covers through it.
    std::unique_ptr<AppLockController> appLocks_;
    std::unique_ptr<PrivacyController> privacy_;
    std::unique_ptr<TriggerController> triggers_;
    /// The hot corner and the peek key, over the triggers and the private apps.
    std::unique_ptr<HotCornerController> hotCorner_;
    torva::LaunchScreen launchScreen_ = torva::LaunchScreen::nothing;
    bool resumedLock_ = false;
};

}  // namespace kavra
