#pragma once
// The decisions that frame the app's life: the first-run flow (four steps, one try of the lock,
// a choice of private apps), every text that flow shows, the stored mark that it was completed,
// which window to open when the app is launched or reopened or when the system hides its
// menu-bar icon, and whether the app may quit. The main app draws the windows, performs the
// try-out lock, registers the login item and answers the system's quit request.
//
// `OnboardingFlow` is a value owned by the onboarding window and advanced by one call per user
// action; an operation that does not apply in the current state does nothing (`startTry` says so
// by returning false). While the try-out lock runs the user cannot leave the step, and the lock
// can be tried once per flow.
//
// Stored form: one user-defaults key, "onboardingCompleted", a Boolean written by `markDone` and
// read with boolForKey (absent is false); nothing here clears it.
// Pure values and functions; any thread; nothing fails.

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaCore/settings/UserDefaults.hpp>
#include <TorvaCore/shortcuts/Shortcut.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

enum class OnboardingStep : std::int64_t {
    welcome = 0,
    shortcuts = 1,
    privateApps = 2,
    finish = 3
};

/// The step with that integer raw value (0 to 3); none for any other.
std::optional<OnboardingStep> onboardingStep(std::int64_t rawValue);

template <>
struct EnumCases<OnboardingStep> {
    static constexpr std::array values{
        std::pair{OnboardingStep::welcome, std::string_view{"welcome"}},
        std::pair{OnboardingStep::shortcuts, std::string_view{"shortcuts"}},
        std::pair{OnboardingStep::privateApps, std::string_view{"privateApps"}},
        std::pair{OnboardingStep::finish, std::string_view{"finish"}},
    };
};

class OnboardingFlow {
  public:
    enum class Trial { idle, locking, done };

    /// What to apply when the flow is finished.
    struct Outcome {
        std::vector<std::string> privateApps;
        bool launchAtLogin = true;
        bool operator==(const Outcome&) const = default;
    };

    OnboardingFlow() = default;

    OnboardingStep step() const { return step_; }
    Trial trial() const { return trial_; }
    const std::set<std::string, std::less<>>& chosenApps() const { return chosenApps_; }
    /// Whether the app is to open at login; the caller writes it directly.
    bool launchAtLogin = true;

    /// One step forward, unless the try-out lock runs or the step is `finish`.
    void next();
    /// One step back, unless the try-out lock runs or the step is `welcome`.
    void back();
    /// Begins the try-out lock at `shortcuts` when it has not been tried: true, and the caller
    /// then starts the lock. Otherwise false and nothing changes.
    bool startTry();
    /// The caller could not start the try-out lock: back to `idle`.
    void tryDidNotStart();
    /// The try-out lock was unlocked: `done`, for the rest of this flow.
    void lockEnded();
    /// Ticks `bundleID` when it is not ticked, else unticks it.
    void toggle(std::string_view bundleID);
    /// Leaves the private-apps step without any: unticks all and goes to `finish`.
    void skipPrivateApps();
    /// At `finish`: the elements of `order` that are ticked, in the order of `order` (ticked apps
    /// missing from `order` are dropped), and `launchAtLogin`. Before `finish`: none.
    std::optional<Outcome> outcome(const std::vector<std::string>& order) const;

    bool operator==(const OnboardingFlow&) const = default;

  private:
    OnboardingStep step_ = OnboardingStep::welcome;
    Trial trial_ = Trial::idle;
    std::set<std::string, std::less<>> chosenApps_;
};

template <>
struct EnumCases<OnboardingFlow::Trial> {
    static constexpr std::array values{
        std::pair{OnboardingFlow::Trial::idle, std::string_view{"idle"}},
        std::pair{OnboardingFlow::Trial::locking, std::string_view{"locking"}},
        std::pair{OnboardingFlow::Trial::done, std::string_view{"done"}},
    };
};

std::ostream& operator<<(std::ostream& out, const OnboardingFlow& flow);
std::ostream& operator<<(std::ostream& out, const OnboardingFlow::Outcome& outcome);

namespace OnboardingApps {

/// The suggested private apps (PrivateAppList::suggestions) for which `installed` answers true,
/// in the order of the suggestions.
std::vector<std::string> detected(const std::function<bool(std::string_view)>& installed);

}  // namespace OnboardingApps

namespace detail {
/// The concatenation of constant texts, made once at compile time.
template <const std::string_view&... Parts>
struct JoinedText {
    static constexpr std::size_t size = (Parts.size() + ...);
    static constexpr std::array<char, size> characters = [] {
        std::array<char, size> result{};
        std::size_t at = 0;
        for (const std::string_view part : {Parts...}) {
            for (const char c : part) {
                result[at++] = c;
            }
        }
        return result;
    }();
    static constexpr std::string_view value{characters.data(), size};
};

inline constexpr std::string_view privateBodyTail =
    " blurs these apps whenever you're not using them. No permission needed.";
inline constexpr std::string_view menuBarNoteTail =
    " lives in your menu bar. Click its icon for the locks and blurs.";
inline constexpr std::string_view hiddenIconNoteHead = "Your menu bar is full, so macOS hides the ";
inline constexpr std::string_view hiddenIconNoteMiddle = " icon. Open ";
inline constexpr std::string_view hiddenIconNoteTail = " from Applications to get to Settings.";
}  // namespace detail

/// Every text of the onboarding window, plain text with straight apostrophes.
namespace OnboardingText {

inline constexpr std::string_view welcomeTitle = "Your screen, for your eyes only.";
inline constexpr std::string_view welcomeBody =
    "Lock your Mac or blur your screen with one shortcut, and come back with Touch ID or your Mac "
    "password.";
inline constexpr std::string_view shortcutsTitle = "Two shortcuts to remember";
inline constexpr std::string_view lockMacTitle = "Lock your Mac";
inline constexpr std::string_view lockAppTitle = "Lock the app in front";
inline constexpr std::string_view changeNote = "You can change both in Settings.";
inline constexpr std::string_view tryWaiting =
    "Unlock with Touch ID or your Mac password to come back here.";
inline constexpr std::string_view tryDone = "That's it. You're protected.";
inline constexpr std::string_view privateTitle = "Keep your chats private";
inline constexpr std::string_view privateBody =
    detail::JoinedText<Brand::name, detail::privateBodyTail>::value;
inline constexpr std::string_view privateNone =
    "None of the usual chat and mail apps are on this Mac. You can add any app later in Settings.";
inline constexpr std::string_view finishTitle = "You're all set";
inline constexpr std::string_view launchAtLogin = "Open Kavra when you log in";
inline constexpr std::string_view menuBarNote =
    detail::JoinedText<Brand::name, detail::menuBarNoteTail>::value;
inline constexpr std::string_view hiddenIconNote =
    detail::JoinedText<detail::hiddenIconNoteHead, Brand::name, detail::hiddenIconNoteMiddle,
                       Brand::name, detail::hiddenIconNoteTail>::value;
/// A lower-case phrase that follows the display of the lock-Mac shortcut.
inline constexpr std::string_view hiddenIconShortcut = "still locks your Mac";
inline constexpr std::string_view browserNoteText =
    "In your browser, the first one now locks your Mac instead of jumping to the address bar.";

/// The browser note when `lockMac` is exactly the default lock-Mac shortcut (Shortcut::lockMac);
/// none for any other shortcut and for none.
std::optional<std::string_view> browserNote(const std::optional<Shortcut>& lockMac);

/// The sixteen texts above in order, then the browser note: seventeen texts.
inline constexpr std::array<std::string_view, 17> all{
    welcomeTitle,  welcomeBody, shortcutsTitle, lockMacTitle,       lockAppTitle,    changeNote,
    tryWaiting,    tryDone,     privateTitle,   privateBody,        privateNone,     finishTitle,
    launchAtLogin, menuBarNote, hiddenIconNote, hiddenIconShortcut, browserNoteText,
};

}  // namespace OnboardingText

namespace OnboardingRecord {

inline constexpr std::string_view key = "onboardingCompleted";

bool isDone(const UserDefaults& defaults);
void markDone(UserDefaults& defaults);

}  // namespace OnboardingRecord

/// What to open.
enum class LaunchScreen { nothing, settings, onboarding };

template <>
struct EnumCases<LaunchScreen> {
    static constexpr std::array values{
        std::pair{LaunchScreen::nothing, std::string_view{"nothing"}},
        std::pair{LaunchScreen::settings, std::string_view{"settings"}},
        std::pair{LaunchScreen::onboarding, std::string_view{"onboarding"}},
    };
};

namespace LaunchPolicy {

/// The environment variable that skips onboarding (any value, the empty one included).
inline constexpr std::string_view noOnboardingVariable = "TORVA_NO_ONBOARDING";

using Environment = std::map<std::string, std::string, std::less<>>;

/// The window to open at launch. `iconShown`: the menu-bar icon is visible; `asLoginItem`: the
/// login-item mechanism made this launch; `resumingLock`: this launch resumes a lock in force
/// when the app last stopped; `onboardingDone`: OnboardingRecord::isDone.
LaunchScreen screen(bool iconShown, bool asLoginItem, bool resumingLock, bool onboardingDone,
                    const Environment& environment);

/// True exactly when all three are false.
bool showsSettings(bool iconShown, bool asLoginItem, bool resumingLock);

/// The window to open when the user opens the running app again: onboarding when its window is
/// open, else settings.
LaunchScreen reopenScreen(bool onboardingOpen);

/// Whether to show settings when the system hides the menu-bar icon: only when `iconShown` is
/// known to be false and neither `asLoginItem` nor `locked` is true.
bool showsSettingsWhenEvicted(std::optional<bool> iconShown, bool asLoginItem, bool locked);

}  // namespace LaunchPolicy

namespace QuitPolicy {

enum class Reason { user, logOut, restart, shutDown };

/// The reason carried by the system's quit request as its four-character code: "logo" and
/// "rlgo" log out, "rest" and "rrst" restart, "shut" and "rsdn" shut down; none and any other
/// code are the user's own quit.
Reason reason(std::optional<std::uint32_t> quitCode);

/// Logging out, restarting and shutting down are never refused; the user's own quit only when
/// no app is locked (`appLocks` is 0) and the Mac is not locked.
bool mayQuit(std::int64_t appLocks, bool macLocked, Reason reason);

}  // namespace QuitPolicy

template <>
struct EnumCases<QuitPolicy::Reason> {
    static constexpr std::array values{
        std::pair{QuitPolicy::Reason::user, std::string_view{"user"}},
        std::pair{QuitPolicy::Reason::logOut, std::string_view{"logOut"}},
        std::pair{QuitPolicy::Reason::restart, std::string_view{"restart"}},
        std::pair{QuitPolicy::Reason::shutDown, std::string_view{"shutDown"}},
    };
};

}  // namespace torva
