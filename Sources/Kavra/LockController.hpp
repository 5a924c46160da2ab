#pragma once
// The whole-screen lock of the main app: one LockMachine, fed the lock requests, the typed
// password's results, the system lock's reports and the clock, and the machine's effects carried
// out in the order it returns them, on the cover, the password check, the system lock, the lock
// marker, the attempt log, the sounds and the display wake.
//
// - A lock begins by writing the lock marker, then raising the cover (so a crash at any point
//   leaves the guard a marker to act on); it ends by lowering the cover, then clearing the marker.
// - The typed password lives in a SecretText only while it is typed; it is handed to the password
//   check and wiped at once. Keys are taken only while a password can be entered.
// - A check that cannot be made is no wrong password: the lock stays, the reason is the notice.
// - The cover counts as in force only when it says so. A cover that cannot take its grabs
//   (`notInForce`) stays up, and the system lock is engaged behind it, at every such loss. A
//   cover that comes down during a lock is raised again, with the system lock engaged.
// - A finger on the account's reader ends the lock too, wherever the password stands; the reader
//   is verifying only while the cover holds the screen itself (released on a hand-off, so that
//   the desktop's locker can use it, and at the end of the lock).
// - The cover counts the failed attempts for whoever stands at the keyboard; the owner is told
//   after unlocking, by a desktop notice ("2 failed attempts while you were away").
// - The clock is ticked by a timer that exists only while something is due: the countdown's next
//   second, the timed hand-off to the system lock, the end of an unconfirmed hand-off's wait.
//   None while unlocked.
//
// One thread: the loop's. Never throws from a callback: a marker or attempt log that cannot be
// written leaves the lock as it is.

#include <TorvaCore/foundation/Date.hpp>
#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaCore/lock/AttemptLog.hpp>
#include <TorvaCore/lock/Backoff.hpp>
#include <TorvaCore/lock/LockMachine.hpp>
#include <TorvaCore/lock/LockWording.hpp>
#include <TorvaCore/settings/Preferences.hpp>
#include <TorvaSystem/DisplayAwake.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/SecretText.hpp>
#include <TorvaSystem/SoundPlayer.hpp>
#include <TorvaSystem/ports/AccountPort.hpp>
#include <TorvaSystem/ports/AppearancePort.hpp>
#include <TorvaSystem/ports/BootSessionPort.hpp>
#include <TorvaSystem/ports/DisplayInhibitPort.hpp>
#include <TorvaSystem/ports/FingerprintPort.hpp>
#include <TorvaSystem/ports/InterfaceSoundSettingPort.hpp>
#include <TorvaSystem/ports/LockCoverPort.hpp>
#include <TorvaSystem/ports/NotificationPort.hpp>
#include <TorvaSystem/ports/PasswordCheckPort.hpp>
#include <TorvaSystem/ports/ScreenLockPort.hpp>
#include <TorvaSystem/ports/UptimePort.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavra {

/// The two clocks of the app: seconds on a monotonic clock for the lock machine, and the date
/// for the marker and the attempt log.
struct Clock {
    std::function<double()> seconds;
    std::function<torva::Date()> date;

    /// The system's uptime (Linux: CLOCK_BOOTTIME, which counts time asleep, so a cooldown runs
    /// on through a sleep) and the system clock; `uptime` must outlive the clock.
    static Clock of(torva::UptimePort& uptime);
};

struct LockSettings {
    torva::Preferences preferences;
    /// Seconds after the start of a lock at which it is handed to the system lock; none: never.
    std::optional<double> handOffAfter;
    torva::Backoff backoff = torva::LockWording::standardBackoff();
    /// For the attempt times on the cover ("en_US", "Europe/Berlin").
    std::string locale = "en";
    std::string timeZone = "UTC";
};

/// The services the lock uses; each must outlive the controller.
struct LockPorts {
    torva::MainLoop& loop;
    torva::LockCoverPort& cover;
    torva::PasswordCheckPort& passwordCheck;
    torva::ScreenLockPort& screenLock;
    torva::DisplayInhibitPort& displayInhibit;
    torva::AccountPort& account;
    torva::BootSessionPort& bootSession;
    torva::SoundPlayer& sounds;
    torva::InterfaceSoundSettingPort& soundSetting;
    torva::NotificationPort& notifications;
    torva::FingerprintPort& fingerprint;
    torva::AppearancePort& appearance;
};

/// Where the lock keeps its files.
struct LockFiles {
    torva::LockMarkerStore markers;
    std::filesystem::path attemptLog;
};

/// Where the lock stands, for status and tests.
struct LockStatus {
    torva::LockPhase phase = torva::LockPhase::idle();
    torva::CoverState cover = torva::CoverState::down;
    /// The machine is locked and the cover holds the screen with both grabs.
    bool inForce = false;
    /// The system lock was engaged during this lock (a hand-off, or a cover not in force).
    bool systemLockEngaged = false;
    /// Characters typed so far.
    std::size_t typedCharacters = 0;
    /// Whether the clock timer is set.
    bool ticking = false;
};

class LockController {
  public:
    /// Texts shown on the cover.
    static constexpr std::string_view wrongPasswordText = "Wrong password";
    static constexpr std::string_view tooLongText = "That password is too long";
    static constexpr std::string_view unavailableText = "The password cannot be checked now";
    static constexpr std::string_view pausedText =
        "Password entry is stopped before the system locks the account. Unlock from the system "
        "lock.";
    static constexpr std::string_view handedOffText = "Locked by the system lock";
    static constexpr std::string_view fingerprintText = "Or touch the fingerprint reader";
    /// What the field says while it takes no keys.
    static constexpr std::string_view waitingFieldText = "Typing waits for the countdown";
    static constexpr std::string_view stoppedFieldText = "Password entry is stopped";
    static constexpr std::string_view questionCancelledText = "The check was cancelled";
    /// The notice when the lock marker cannot be written.
    static constexpr std::string_view unguardedTitle = "The lock runs without crash protection";
    /// PAM's messages kept on the cover for one check, the newest last.
    static constexpr std::size_t maxMessages = 3;
    /// The countdown's period and the latest a due tick may come.
    static constexpr std::chrono::milliseconds tickPeriod{1000};

    LockController(LockPorts ports, LockFiles files, Clock clock, LockSettings settings);
    LockController(const LockController&) = delete;
    LockController& operator=(const LockController&) = delete;
    ~LockController();

    /// Starts a lock (from a shortcut, a URL, idle, sleep, the login manager). Nothing while
    /// locked.
    void lock();
    /// Starts a lock that resumes `marker`, a lock of this boot left by an earlier run: the
    /// marker keeps its start and failures, and the back-off goes on from those failures (a
    /// count past the free attempts starts with its whole wait).
    void resume(const torva::LockMarker& marker);
    /// The system lock came on / went off (SessionEvents).
    void systemLocked();
    void systemUnlocked();
    /// Hands the lock to the system lock now.
    void handOff();
    /// The clock timer's work: one `clockTick` now. Public so that a test can advance its clock
    /// and tick without waiting.
    void tick();

    /// New settings; they apply from the next event on.
    void apply(const LockSettings& settings);
    const LockSettings& settings() const { return settings_; }

    bool isLocked() const { return machine_.isLocked(); }
    LockStatus status() const;
    /// Called after every change of the machine's phase or the cover's state.
    void setStatusListener(std::function<void()> listener) { listener_ = std::move(listener); }
    /// Where the lock's lines go (a marker it could not write); nowhere by default.
    void setSay(std::function<void(std::string_view line)> say) { say_ = std::move(say); }

  private:
    void feed(torva::LockEvent event);
    void carryOutAll(const std::vector<torva::LockEffect>& effects);
    void carryOut(const torva::LockEffect& effect);
    void beginLock();
    void endLock();
    void verify();
    void passwordChecked(const torva::PasswordResult& result);
    void answer(const torva::CoverInput& input);
    void clearQuestion();
    void recordFailure();
    void typed(const torva::CoverInput& input);
    void coverChanged(torva::CoverState state);
    void engageSystemLock();
    void showScene();
    void scheduleTick();
    std::string countdownText() const;
    void tellAttempts();
    std::string historyText() const;
    std::string clockText() const;
    void playSound(torva::LockSound sound);
    void writeMarker();
    void keepPasswordState();
    void notify();
    void readAccount();
    void watchFingerprint();
    torva::OverlayLook look() const;
    void setHandOffAfter();

    LockPorts ports_;
    LockFiles files_;
    Clock clock_;
    LockSettings settings_;
    torva::LockMachine machine_;
    torva::DisplayAwake displayAwake_;
    torva::SecretText typed_;
    torva::CoverScene scene_;
    torva::MainLoop::Source tickTimer_;
    // The current lock: its start on the monotonic clock and as a date, the marker it resumes,
    // the dates of its failed attempts.
    torva::Date lockedAtDate_{};
    std::optional<torva::LockMarker> resumed_;
    std::vector<torva::Date> failureDates_;
    // Failed attempts during this lock, those of the run it resumes included.
    std::int64_t failures_ = 0;
    // How long a lock taken over after a relaunch had been in force when it was taken over.
    double resumedFor_ = 0;
    bool systemLockEngaged_ = false;
    // The cover let the screen go to the system lock (a hand-off).
    bool handedOver_ = false;
    // PAM asked a question during the running check: keys go to its answer.
    bool answering_ = false;
    // Why the last check could not be made.
    std::string unavailableReason_;
    std::function<void()> listener_;
    std::function<void(std::string_view)> say_;
    // The marker of this lock could not be written, and the owner was told.
    bool toldUnguarded_ = false;
    // Passwords stopped during this lock handed the screen to the system lock (done once).
    bool pausedHandOffDone_ = false;
    // The account's name and picture (a PNG file, what the cover draws; empty for none), read at
    // start and again when the account service says the account changed, never on the way to a
    // cover: the service may be slow to answer, or not answer at all.
    std::string accountName_;
    std::string accountPicture_;
    std::unique_ptr<torva::AccountPort::Subscription> accountWatch_;
    // The fingerprint reader, verifying for as long as a lock holds the screen itself.
    std::unique_ptr<torva::FingerprintPort::Subscription> fingerprintWatch_;
    // The desktop's dark scheme and contrast, for the cover's look (`tint auto`, solid).
    std::unique_ptr<torva::AppearancePort::Subscription> appearanceWatch_;
    bool accountReadPosted_ = false;
    // Expires with the controller: a password result arriving after it finds it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kavra
