#pragma once
// Every text the first-run flow shows, as constant plain text with straight apostrophes; the
// texts that hold the product's name are put together once, at compile time, from Brand::name
// and fixed parts. The main app's onboarding window shows them; `browserNote` decides whether the
// shortcuts step warns that the lock-Mac shortcut takes over a browser's own shortcut.
// Constants and one pure function; any thread; nothing fails.
//
// `detail::JoinedText` joins the texts; only this header uses it.

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/shortcuts/Shortcut.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace torva {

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

}  // namespace torva
