#pragma once
// The covers over parts of the desktop: the private apps' windows while their app is not the one
// in use, the quick blur over the whole screen and the focus blur beneath the front window. The
// decisions are the planners' (CoverPlanner for the private windows, FocusPlanner for the focus
// blur, IdlePolicy for the idle blur, Looks for every look); this controller gathers their inputs
// and hands the result to the window covers whole.
//
// - A window is private when any name it has is listed: the app of its process (its unit), the
//   app its own properties name (WM_CLASS, `_GTK_APPLICATION_ID`), or either for another window
//   of the same process as the X server vouches for it ("x11ClientPID"). Naming more windows
//   private only covers more: a client that names its window after a private app gets it
//   blurred, and a private app started inside another app's unit is still found by its window.
// - Its cover lifts only while the window with the input focus (as the window list reports it)
//   has the same owner as the X server vouches for it. `_NET_WM_PID` and the names never lift a
//   cover: a focused window the server cannot name leaves no app in front, so that every private
//   window is covered, and a window that claims a private app's name lifts none but its own
//   process's covers.
// - A window's names are asked of `AppIdOf` once per owner and set of properties while such a
//   window is listed: a renamed window is asked about again.
// - Everything is planned again in the loop round after the window list says it changed (its
//   change sink), and at once after a command, new settings or a new appearance; never on a
//   timer. When the window list cannot be had, the private covers shown last stay.
// - The quick blur is one cover over the union of the displays; the focus blur one cover per
//   display, beneath the front window on the display it is on (FocusPlanner). A private window's
//   cover has the quick blur's look, never readable.
// - The whole-screen lock changes nothing here: the covers stay beneath its cover.
//
// One thread: the loop's.

#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaCore/settings/Preferences.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>
#include <TorvaCore/settings/URLCommand.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/AppearancePort.hpp>
#include <TorvaSystem/ports/DisplayPort.hpp>
#include <TorvaSystem/ports/IdleAlarmPort.hpp>
#include <TorvaSystem/ports/SleepInhibitPort.hpp>
#include <TorvaSystem/ports/WindowCoverPort.hpp>
#include <TorvaSystem/ports/WindowListPort.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kavra {

struct PrivacyPorts {
    torva::MainLoop& loop;
    torva::WindowListPort& windowList;
    torva::DisplayPort& displays;
    torva::WindowCoverPort& covers;
    torva::AppearancePort& appearance;
    torva::IdleAlarmPort& idleAlarm;
    /// Whether a program keeps the session from going idle (no idle blur under a video).
    torva::SleepInhibitPort& sleepInhibit;
};

struct PrivacySettings {
    torva::Preferences preferences;
    torva::PrivateAppList privateApps{{}, true};
    /// `idleBlurAfter` of the trigger settings: seconds, none for off.
    std::optional<double> idleBlurAfter;
};

class PrivacyController {
  public:
    /// The desktop-file id of the app of a window whose client is `pid`, with the window's
    /// WM_CLASS instance and class and `_GTK_APPLICATION_ID` (empty when absent); nothing when
    /// it cannot be told (AppIds::Resolver::appIdOf). Pid 0 asks by the properties alone.
    using AppIdOf = std::function<std::optional<std::string>(
        std::int64_t pid, std::string_view instance, std::string_view windowClass,
        std::string_view applicationId)>;

    /// Plans at once. `ownPID` is Kavra's own process (its windows are never covered);
    /// `locked` says whether the whole-screen lock is in force (no idle blur then).
    PrivacyController(PrivacyPorts ports, AppIdOf appIdOf, std::int64_t ownPID,
                      std::function<bool()> locked, PrivacySettings settings);
    PrivacyController(const PrivacyController&) = delete;
    PrivacyController& operator=(const PrivacyController&) = delete;
    ~PrivacyController();

    /// New settings: the list, the looks and the idle blur's time; planned again.
    void apply(PrivacySettings settings);

    /// The quick blur on, off or toggled (a shortcut, a URL).
    void quickBlur(torva::URLCommand::Switch setting);
    /// The focus blur on, off or toggled.
    void focusBlur(torva::URLCommand::Switch setting);

    /// A peek through the private apps' covers at `at` (the pointer's place, window-server
    /// space: the front-most window under it shows) while it lasts; none ends it.
    void peek(std::optional<torva::Point> at);

    bool quickBlurOn() const { return quickBlur_; }
    bool focusBlurOn() const { return focusBlur_; }
    const PrivacySettings& settings() const { return settings_; }
    /// The covers shown last, front-most first.
    const std::vector<torva::WindowCover>& covers() const { return shown_; }

    /// Plans and shows the covers now.
    void replan();

  private:
    struct Resolved {
        /// The app of the process (or the properties), and of the properties alone.
        std::optional<std::string> appId, namedId;
        /// Seen in the listing being planned: kept for the next.
        bool seen = false;
    };
    struct Listing {
        std::vector<torva::WindowInfo> windows;
        /// The windows as the cover planner takes them: each owner the server's pid, or a key of
        /// the window's own (below 0) that no focus matches.
        std::vector<torva::WindowInfo> owners;
        torva::IDSet privateOwners;
        std::optional<std::int64_t> activePID;
    };

    bool needsWindows() const;
    std::optional<Listing> list();
    /// Whether a name of the window (of owner `pid`, vouched or claimed) is listed.
    bool isNamedPrivate(std::int64_t pid, const torva::PropertyValue::Dictionary& description);
    void watchIdle();
    void idle();

    PrivacyPorts ports_;
    AppIdOf appIdOf_;
    std::int64_t ownPID_;
    std::function<bool()> locked_;
    PrivacySettings settings_;
    bool quickBlur_ = false;
    bool focusBlur_ = false;
    std::optional<torva::Point> peek_;
    /// The quick blur came from the idle timer.
    bool blurredByIdle_ = false;
    /// By owner and properties.
    std::unordered_map<std::string, Resolved> apps_;
    std::vector<torva::WindowCover> privateCovers_;
    std::vector<torva::WindowCover> shown_;
    bool shownOnce_ = false;
    std::unique_ptr<torva::AppearancePort::Subscription> appearanceWatch_;
    std::unique_ptr<torva::IdleAlarmPort::Subscription> idleWatch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kavra
