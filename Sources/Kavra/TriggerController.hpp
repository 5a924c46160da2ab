#pragma once
// What starts a whole-screen lock besides the user's own command, and what the session tells the
// lock:
// - the `lockMac` shortcut of the preferences, as a system-wide hot key;
// - the idle timer `idleLockAfter` of the trigger settings, on the server's idle alarm;
// - sleep: while the screen is not covered a delay hold on sleep is kept; when sleep is announced
//   the lock starts and the hold is let go only once the cover is up (in force, or up without its
//   grabs), so the machine never sleeps with the screen open. After waking unlocked, or when the
//   lock ends, the hold is taken again;
// - the login manager's lock request (`loginctl lock-session`);
// - the system lock coming on and going off, passed on to the lock;
// - the `quickBlur` and `focusBlur` shortcuts, each pressed again switching its blur off;
// - the `lockApp` shortcut, to the `AppLockCommands` (it has no URL), which also hear of every
//   whole-screen lock just before it starts, so that an app's prompt lets the keyboard go first;
// - `kavra://` URLs: lock commands lock; the blur and private-app commands go to the
//   `PrivacyCommands` with their switch; anything else is refused as no command.
//
// One thread: the loop's.

#include <Kavra/LockController.hpp>

#include <TorvaCore/settings/TriggerSettings.hpp>
#include <TorvaCore/settings/URLCommand.hpp>
#include <TorvaSystem/HotkeyCenter.hpp>
#include <TorvaSystem/SessionEvents.hpp>
#include <TorvaSystem/ports/IdleAlarmPort.hpp>
#include <TorvaSystem/ports/NotificationPort.hpp>
#include <TorvaSystem/ports/SleepInhibitPort.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavra {

/// What became of a URL.
struct URLOutcome {
    bool accepted = false;
    /// Why it was refused; empty when accepted.
    std::string line;

    bool operator==(const URLOutcome&) const = default;
};

struct TriggerPorts {
    torva::MainLoop& loop;
    torva::HotkeyPort& hotkeys;
    torva::IdleAlarmPort& idleAlarm;
    torva::SleepInhibitPort& sleepInhibit;
    torva::NotificationPort& notifications;
};

/// Where the blur and private-app commands go (the privacy controller, through the app); an
/// empty one takes nothing. A shortcut is `toggle`.
struct PrivacyCommands {
    std::function<void(torva::URLCommand::Switch)> quickBlur;
    std::function<void(torva::URLCommand::Switch)> focusBlur;
    std::function<void(torva::URLCommand::Switch)> privateApps;
};

/// Where the `lockApp` shortcut goes, and who is told just before a whole-screen lock starts;
/// empty ones take nothing.
struct AppLockCommands {
    std::function<void()> lockApp;
    std::function<void()> beforeScreenLock;
};

class TriggerController {
  public:
    /// Why the sleep hold is taken, as the login manager lists it.
    static constexpr std::string_view sleepHoldReason = "Covering the screen before sleep";
    /// The notice when the lock shortcut cannot be had (another program holds it).
    static constexpr std::string_view shortcutRefusedTitle = "Kavra cannot use its lock shortcut";

    /// Starts every trigger at once. `lock` and `session` must outlive the controller; the
    /// session's actions are this controller's from now on.
    TriggerController(TriggerPorts ports, LockController& lock, torva::SessionEvents& session,
                      const torva::Preferences& preferences, const torva::TriggerSettings& triggers,
                      PrivacyCommands commands = {}, AppLockCommands appLocks = {});
    TriggerController(const TriggerController&) = delete;
    TriggerController& operator=(const TriggerController&) = delete;
    ~TriggerController();

    /// New settings: the hot key and the idle watch are set up again.
    void apply(const torva::Preferences& preferences, const torva::TriggerSettings& triggers);

    /// Carries out a `kavra://` URL.
    URLOutcome handleURL(std::string_view url);
    /// What a URL would come to, without carrying it out: for a start that hands its URL on.
    static URLOutcome judgeURL(std::string_view url);

    /// Locks the whole screen, as the lock shortcut does (an app's password prompt closed
    /// first): for the hot corner too.
    void lockNow();

    /// Whether the lock shortcut is registered now.
    bool hasLockHotkey() const { return hotkey_.has_value(); }
    /// The stored forms of the shortcuts registered now.
    std::vector<std::string> heldShortcuts() const;
    /// Whether the sleep hold is held now.
    bool holdsSleep() const { return sleepHold_ != nullptr; }

  private:
    /// A blur's shortcut, registered while it is set and has a command to go to.
    struct BlurHotkey {
        std::optional<std::uint32_t> number;
        std::optional<torva::Shortcut> shortcut;
        std::optional<torva::Shortcut> refused;
    };
    void registerBlur(BlurHotkey& hotkey, torva::ShortcutSet::Action action,
                      const std::optional<torva::Shortcut>& shortcut,
                      const std::function<void(torva::URLCommand::Switch)>& command);
    void sleeping();
    void woke();
    void lockChanged();
    void takeSleepHold();

    TriggerPorts ports_;
    LockController& lock_;
    torva::SessionEvents& session_;
    torva::HotkeyCenter hotkeys_;
    std::optional<std::uint32_t> hotkey_;
    // The lock shortcut the desktop refused last, told once until it changes or is taken.
    std::optional<torva::Shortcut> refusedShortcut_;
    std::optional<torva::Shortcut> heldShortcut_;
    PrivacyCommands commands_;
    BlurHotkey quickBlurHotkey_;
    BlurHotkey focusBlurHotkey_;
    AppLockCommands appLocks_;
    BlurHotkey lockAppHotkey_;
    std::unique_ptr<torva::IdleAlarmPort::Subscription> idleWatch_;
    std::unique_ptr<torva::SleepInhibitPort::Hold> sleepHold_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kavra
