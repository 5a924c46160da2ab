#pragma once
// Single-app locks: the `lockApp` shortcut locks the app in front; every window of a locked app
// gets an appLock cover, always, even while it is in front; a click on a cover (or the shortcut
// again over a locked app) opens the password prompt on that cover, and the app is unlocked when
// the password check accepts the account's password.
//
// - An app is its desktop-file id: every process whose windows name that id is the app, and the
//   ids are kept (`keep`, the settings' `lockedApps`), so that a restart covers them again at
//   once. The front app is the owner of the window with the input focus, by the pid the X server
//   vouches for ("x11ClientPID"); a focused window without one is no app, and nothing is locked.
// - Never locked: Kavra itself (its process and its id, AppLockRules::excluded) and the
//   desktop's own parts: a window on no covered layer (a dock or panel, the desktop, a
//   notification) and every app one of whose processes shows such a window. The window manager's
//   own windows are never listed, so its menus have no front app.
// - A locked app never gets the keys: whenever one of its windows has the input focus (the
//   window list's change sink), the focus goes to that window's cover, where keys go nowhere;
//   clicks land on the covers, which lie above its windows.
// - The keyboard is grabbed only while a prompt is open, on the prompt's cover, and let go when
//   it closes (Escape, the unlock, another prompt, the whole-screen lock). A grab that cannot be
//   had shows the prompt with the reason and takes no keys.
// - A password goes the whole-screen lock's way: a SecretText, the password check with PAM's own
//   messages and questions, the same back-off (one AppUnlockMachine per locked app, for the life
//   of its lock), failures in the attempt log, and a notice of them after the unlock.
// - The whole-screen lock takes precedence: `screenLocking` closes any prompt before its cover
//   takes the keyboard, no prompt opens while it is in force, and its unlock leaves the app
//   locks as they are.
// - One plan for every window cover: the private apps' controller is given `privacyCovers()` and
//   `privacyWindowList()`, and what it shows goes out with the app locks' covers in one `show`
//   (a window of an app both locked and private has the lock's cover only).
//
// One thread: the loop's.

#include <Kavra/LockController.hpp>
#include <Kavra/PrivacyController.hpp>

#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaCore/lock/AppUnlockMachine.hpp>
#include <TorvaCore/lock/Backoff.hpp>
#include <TorvaCore/settings/Preferences.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/SecretText.hpp>
#include <TorvaSystem/ports/AppearancePort.hpp>
#include <TorvaSystem/ports/NotificationPort.hpp>
#include <TorvaSystem/ports/PasswordCheckPort.hpp>
#include <TorvaSystem/ports/WindowCoverPort.hpp>
#include <TorvaSystem/ports/WindowListPort.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kavra {

/// The services the app locks use; each must outlive the controller.
struct AppLockPorts {
    torva::MainLoop& loop;
    torva::WindowListPort& windowList;
    torva::WindowCoverPort& covers;
    torva::PasswordCheckPort& passwordCheck;
    torva::NotificationPort& notifications;
    torva::AppearancePort& appearance;
};

struct AppLockSettings {
    /// The covers' look (the lock's style, strength and tint).
    torva::Preferences preferences;
    /// The whole-screen lock's back-off.
    torva::Backoff backoff = torva::LockWording::standardBackoff();
    /// For the attempt times in the notice after an unlock.
    std::string locale = "en";
    std::string timeZone = "UTC";
};

/// What an app's cover shows of it.
struct AppFace {
    /// Its desktop entry's `Name`; empty: the id is shown.
    std::string name;
    /// Its icon as an image file; empty for none.
    std::string iconPath;
};

struct AppLockOptions {
    /// The app of a window's process, as for the private apps.
    PrivacyController::AppIdOf appIdOf;
    /// The name and icon of an app id; empty: the id alone.
    std::function<AppFace(const std::string& appId)> faceOf;
    /// Kavra's own process: never locked, never covered.
    std::int64_t ownPID = 0;
    /// Whether the whole-screen lock is in force.
    std::function<bool()> screenLocked;
    Clock clock;
    /// The attempt log the whole-screen lock writes too.
    std::filesystem::path attemptLog;
    /// Keeps the locked apps' ids for the next start (called after every change).
    std::function<void(const std::vector<std::string>& appIds)> keep;
};

class AppLockController {
  public:
    /// Texts shown on the prompt (the password's own are LockController's).
    static constexpr std::string_view noKeyboardText =
        "The keyboard cannot be taken now: another program holds it";

    /// Covers the windows of `lockedApps` (the ids kept by an earlier run) at once.
    AppLockController(AppLockPorts ports, AppLockOptions options, AppLockSettings settings,
                      const std::vector<std::string>& lockedApps);
    AppLockController(const AppLockController&) = delete;
    AppLockController& operator=(const AppLockController&) = delete;
    ~AppLockController();

    /// The `lockApp` shortcut: locks the front app, or opens the prompt over a locked one.
    void shortcut();
    /// The whole-screen lock is about to raise: any prompt closes and lets the keyboard go.
    void screenLocking();
    /// New settings: the covers' look and the back-off for the next failures.
    void apply(const AppLockSettings& settings);

    /// The port the private apps' controller shows its covers on, and the window list it reads
    /// and hears changes from.
    torva::WindowCoverPort& privacyCovers() { return privacyCovers_; }
    torva::WindowListPort& privacyWindowList() { return privacyList_; }

    /// The ids of the locked apps.
    const std::set<std::string>& lockedApps() const { return lockedApps_; }
    /// The covered window whose prompt is open; nothing while none is.
    std::optional<std::uint32_t> promptWindow() const;
    /// Whether the keyboard is held for the prompt.
    bool holdsKeyboard() const { return grabbed_; }
    /// The unlock machine of a locked app; nothing for an app not locked.
    const torva::AppUnlockMachine* machine(const std::string& appId) const;
    /// The clock timer's work, public so that a test can advance its clock and tick.
    void tick();

    /// Plans the covers again and shows them.
    void replan();

  private:
    class Covers final : public torva::WindowCoverPort {
      public:
        explicit Covers(AppLockController& owner) : owner_(owner) {}
        void show(const std::vector<torva::WindowCover>& covers) override;
        bool readsContent() const override;

      private:
        AppLockController& owner_;
    };
    class WindowList final : public torva::WindowListPort {
      public:
        explicit WindowList(AppLockController& owner) : owner_(owner) {}
        std::optional<torva::PropertyValue::Array> onScreenDescriptions() override;
        bool hasNumberList() override;
        std::optional<std::vector<std::uint32_t>> onScreenNumbers() override;
        std::optional<torva::PropertyValue::Array> descriptions(
            const std::vector<std::uint32_t>& windows) override;
        std::optional<std::uint32_t> focusedWindow() override;
        void setChangeSink(std::function<void()> onChanged) override;

      private:
        AppLockController& owner_;
    };

    struct Lock {
        torva::AppUnlockMachine machine;
        AppFace face;
        std::vector<torva::Date> failureDates;
    };
    struct Prompt {
        std::string appId;
        std::uint32_t window = 0;
        torva::WindowCoverPrompt shown;
        /// PAM asked a question: keys go to its answer.
        bool answering = false;
        std::string unavailableReason;
    };
    struct Listing {
        std::vector<torva::WindowInfo> windows;
        /// Each window's app, where the server vouches for its owner and the app is known.
        std::unordered_map<std::int64_t, std::string> appOfWindow;
        std::unordered_map<std::int64_t, std::int64_t> pidOfWindow;
        /// Apps and processes that show the desktop's own parts.
        std::set<std::string> desktopApps;
        std::set<std::int64_t> desktopPIDs;
    };

    std::optional<Listing> list();
    std::optional<std::string> appOf(std::int64_t pid,
                                     const torva::PropertyValue::Dictionary& description);
    void changed();
    void showAll();
    void keepFocusOff();
    void lockApp(const std::string& appId);
    void openPrompt(std::uint32_t window);
    void closePrompt();
    void input(const torva::WindowCoverInput& input);
    void typed(const torva::WindowCoverInput& input);
    void answer(const torva::WindowCoverInput& input);
    void feed(torva::AppUnlockMachine::Event event);
    void carryOut(const torva::AppUnlockMachine::Effect& effect);
    void verify();
    void passwordChecked(const torva::PasswordResult& result);
    void recordFailure(Lock& lock);
    void unlocked();
    void scheduleTick();
    void showPrompt();
    void keep();
    Lock& lockOf(const std::string& appId);
    torva::OverlayLook look() const;

    AppLockPorts ports_;
    AppLockOptions options_;
    AppLockSettings settings_;
    Covers privacyCovers_{*this};
    WindowList privacyList_{*this};
    std::function<void()> privacySink_;
    std::set<std::string> lockedApps_;
    std::map<std::string, Lock> locks_;
    std::optional<Prompt> prompt_;
    torva::SecretText typed_;
    bool grabbed_ = false;
    // The apps of the processes with windows listed, asked once per process while listed.
    std::unordered_map<std::int64_t, std::optional<std::string>> apps_;
    // The covers of each kind as planned last, and what the port was given last.
    std::vector<torva::WindowCover> lockCovers_;
    std::unordered_map<std::uint32_t, std::string> coveredApps_;
    // Every listed window of a locked app's processes, covered or not (too small for a cover,
    // or on a layer above the covered ones): the focus is kept off them all.
    std::set<std::uint32_t> lockedWindows_;
    std::vector<torva::WindowCover> privateShown_;
    std::unordered_map<std::int64_t, double> stacking_;
    std::vector<torva::WindowCover> shown_;
    bool shownOnce_ = false;
    // A round of changes under way: one `show` at its end.
    bool batching_ = false;
    // The locked window the focus was taken from last, while the focus is on its cover.
    std::optional<std::uint32_t> focusTaken_;
    torva::MainLoop::Source tickTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kavra
