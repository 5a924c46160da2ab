/*
 * Pins the onboarding wording character by character, so a change to a text needs the same change
 * here. The order of the full list is pinned too, and several named constants are checked against
 * the same strings. The last test ties the browser note to the default shortcut for locking the
 * Mac.
 */
#include <TorvaCore/settings/OnboardingText.hpp>

#include <gtest/gtest.h>

namespace torva {
namespace {

TEST(OnboardingText, Texts) {
    EXPECT_EQ(OnboardingText::privateBody,
              "Kavra blurs these apps whenever you're not using them. No permission needed.");
    EXPECT_EQ(OnboardingText::menuBarNote,
              "Kavra lives in your menu bar. Click its icon for the locks and blurs.");
    EXPECT_EQ(OnboardingText::hiddenIconNote,
              "Your menu bar is full, so macOS hides the Kavra icon. Open Kavra from Applications "
              "to get to Settings.");
    // The size is written out, so an extra string would not compile, and a missing one would leave
    // an empty view at the end that fails the comparison.
    const std::array<std::string_view, 17> expected{
        "Your screen, for your eyes only.",
        "Lock your Mac or blur your screen with one shortcut, and come back with Touch ID or your "
        "Mac password.",
        "Two shortcuts to remember",
        "Lock your Mac",
        "Lock the app in front",
        "You can change both in Settings.",
        "Unlock with Touch ID or your Mac password to come back here.",
        "That's it. You're protected.",
        "Keep your chats private",
        "Kavra blurs these apps whenever you're not using them. No permission needed.",
        "None of the usual chat and mail apps are on this Mac. You can add any app later in "
        "Settings.",
        "You're all set",
        "Open Kavra when you log in",
        "Kavra lives in your menu bar. Click its icon for the locks and blurs.",
        "Your menu bar is full, so macOS hides the Kavra icon. Open Kavra from Applications to "
        "get to Settings.",
        "still locks your Mac",
        "In your browser, the first one now locks your Mac instead of jumping to the address bar.",
    };
    // The bound is the size of the expected table, so the real list must hold at least 17 entries.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(OnboardingText::all[i], expected[i]);
    }
    // Positions count from zero: 1 is the welcome text and 12 is the login option.
    EXPECT_EQ(OnboardingText::welcomeBody, expected[1]);
    EXPECT_EQ(OnboardingText::launchAtLogin, expected[12]);
    // The three bytes are U+2019 in UTF-8. Texts must use the plain apostrophe, and the failing
    // text is printed.
    for (const auto text : OnboardingText::all) {
        EXPECT_EQ(text.find("\xE2\x80\x99"), std::string_view::npos) << text;  // no curly quote
    }
}

TEST(OnboardingText, BrowserNoteOnlyForTheDefaultLockMacShortcut) {
    // The note is taken to be the last entry of the list, so adding a text after it would break
    // this line.
    EXPECT_EQ(OnboardingText::browserNote(Shortcut::lockMac), OnboardingText::all.back());
    EXPECT_EQ(OnboardingText::browserNote(Shortcut::lockApp), std::nullopt);
    // Any other shortcut tried here gives no note, and neither does a cleared one.
    EXPECT_EQ(OnboardingText::browserNote(Shortcut{37, "L", Shortcut::Modifiers::control}),
              std::nullopt);
    EXPECT_EQ(OnboardingText::browserNote(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace torva
