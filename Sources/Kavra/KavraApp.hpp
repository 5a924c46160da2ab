#pragma once
// The main app put together: one instance per session (a second start hands its URL to the
// first and ends), the crash guard started, the settings loaded from the user-defaults domain,
// the whole-screen lock and its triggers, and the launch that resumes a lock of this boot with
// the cover up at once and no window opened.
//
// The app takes its services as ports, so that the same composition runs over the real backends
// (main.cpp, from makeSystemServices) and over test doubles. One thread: the loop's.

#include <Kavra/LockController.hpp>
#include <Kavra/TriggerController.hpp>

#include <TorvaCore/settings/LaunchPolicy.hpp>
#include <TorvaCore/settings/UserDefaults.hpp>
#include <TorvaSystem/SessionEvents.hpp>
#include <TorvaSystem/SoundPlayer.hpp>
#include <TorvaSystem/ports/AppInstancePort.hpp>
#include <TorvaSystem/ports/ScreenChangesPort.hpp>
#include <TorvaSystem/ports/ServiceJobPort.hpp>
#include <TorvaSystem/ports/SessionSignalsPort.hpp>
#include <TorvaSystem/ports/SoundOutputPort.hpp>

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
};

struct AppOptions {
    Clock clock = Clock::system();
    /// Makes a sound's bytes (the synthesis; tests pass something cheaper).
    torva::SoundPlayer::Builder soundBuilder = torva::SoundPlayer::synthesize;
    /// For the attempt times on the cover.
    std::string locale = "en";
    std::string timeZone = "UTC";
    /// The launch policy's environment.
    torva::LaunchPolicy::Environment environment;
    /// Where the app's lines go (a refused URL handed over, a bus name it could not take).
    std::function<void(std::string_view line)> say = [](std::string_view) {};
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

    KavraApp(AppPorts ports, LockFiles files, torva::UserDefaults& defaults, AppOptions options);
    KavraApp(const KavraApp&) = delete;
    KavraApp& operator=(const KavraApp&) = delete;
    ~KavraApp();

    /// Starts the app, with the URL it was opened with.
    Outcome start(const std::optional<std::string>& url);

    /// Read the settings again from the defaults and apply them.
    void reloadSettings();

    /// Present once started.
    LockController* lock() { return lock_.get(); }
    TriggerController* triggers() { return triggers_.get(); }
    /// The window the launch asked for (nothing when it resumed a lock). This app has no windows
    /// yet: the screen is chosen and kept, not opened.
    torva::LaunchScreen launchScreen() const { return launchScreen_; }
    /// Whether the launch resumed a lock.
    bool resumedLock() const { return resumedLock_; }

  private:
    LockSettings lockSettings() const;
    /// A URL another start handed over: empty when taken, else why not.
    std::string received(const std::string& url);
    /// Expires with the app: a URL carried out from the loop finds it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    AppPorts ports_;
    LockFiles files_;
    torva::UserDefaults& defaults_;
    AppOptions options_;
    torva::SoundPlayer sounds_;
    std::unique_ptr<LockController> lock_;
    std::shared_ptr<torva::SessionEvents> session_;
    std::unique_ptr<TriggerController> triggers_;
    torva::LaunchScreen launchScreen_ = torva::LaunchScreen::nothing;
    bool resumedLock_ = false;
};

/// The locale for the attempt times: `LC_ALL`, `LC_TIME` or `LANG` (the first set and not empty)
/// without its encoding and modifier; "en" for none, "C" and "POSIX".
std::string localeFromEnvironment();
/// The time zone: `TZ` (without a leading ':'), else the zone /etc/localtime links to, else
/// /etc/timezone, else "UTC".
std::string timeZoneFromSystem();

}  // namespace kavra
