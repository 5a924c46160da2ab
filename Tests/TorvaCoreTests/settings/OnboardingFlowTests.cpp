#include <TorvaCore/settings/OnboardingFlow.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>

#include <gtest/gtest.h>

namespace torva {
namespace {

using Step = OnboardingStep;
using Trial = OnboardingFlow::Trial;
using IDs = std::vector<std::string>;

TEST(OnboardingStep, RawValues) {
    EXPECT_EQ(onboardingStep(0), Step::welcome);
    EXPECT_EQ(onboardingStep(3), Step::finish);
    EXPECT_EQ(onboardingStep(4), std::nullopt);
    EXPECT_EQ(onboardingStep(-1), std::nullopt);
    EXPECT_EQ(static_cast<std::int64_t>(Step::privateApps), 2);
}

TEST(OnboardingFlow, StepsStopAtBothEnds) {
    OnboardingFlow flow;
    EXPECT_EQ(flow, OnboardingFlow{});
    EXPECT_TRUE(flow.launchAtLogin);
    flow.back();
    EXPECT_EQ(flow.step(), Step::welcome);
    for (const auto expected : {Step::shortcuts, Step::privateApps, Step::finish, Step::finish}) {
        flow.next();
        EXPECT_EQ(flow.step(), expected);
    }
    flow.back();
    EXPECT_EQ(flow.step(), Step::privateApps);
}

TEST(OnboardingFlow, TheLockIsTriedOnceAndHoldsTheStep) {
    OnboardingFlow flow;
    EXPECT_FALSE(flow.startTry());  // not at the shortcuts step
    flow.next();
    flow.lockEnded();
    flow.tryDidNotStart();
    EXPECT_EQ(flow.trial(), Trial::idle);

    ASSERT_TRUE(flow.startTry());
    const OnboardingFlow locking = flow;
    flow.next();
    flow.back();
    EXPECT_FALSE(flow.startTry());
    EXPECT_EQ(flow, locking);

    flow.tryDidNotStart();
    EXPECT_EQ(flow.trial(), Trial::idle);
    ASSERT_TRUE(flow.startTry());
    flow.lockEnded();
    EXPECT_EQ(flow.trial(), Trial::done);
    flow.tryDidNotStart();
    EXPECT_EQ(flow.trial(), Trial::done);
    EXPECT_FALSE(flow.startTry());

    flow.next();  // the trial keeps its value across steps
    flow.back();
    EXPECT_EQ(flow.step(), Step::shortcuts);
    EXPECT_EQ(flow.trial(), Trial::done);
    EXPECT_FALSE(flow.startTry());
}

TEST(OnboardingFlow, OutcomeFollowsTheOfferedOrder) {
    OnboardingFlow flow;
    flow.toggle("C");
    flow.toggle("A");
    flow.toggle("X");
    flow.toggle("B");
    flow.toggle("B");
    flow.launchAtLogin = false;
    EXPECT_EQ(flow.outcome({"A", "B", "C"}), std::nullopt);
    flow.next();
    flow.next();
    flow.next();
    ASSERT_EQ(flow.step(), Step::finish);
    EXPECT_EQ(flow.outcome({"A", "B", "C"}), (OnboardingFlow::Outcome{{"A", "C"}, false}));
}

TEST(OnboardingFlow, SkippingPrivateApps) {
    OnboardingFlow flow;
    flow.next();
    flow.next();
    flow.toggle("com.apple.mail");
    flow.skipPrivateApps();
    EXPECT_EQ(flow.step(), Step::finish);
    EXPECT_TRUE(flow.chosenApps().empty());
    EXPECT_EQ(flow.outcome({"com.apple.mail"}), (OnboardingFlow::Outcome{{}, true}));
}

TEST(OnboardingApps, Detected) {
    const auto all = OnboardingApps::detected([](std::string_view) { return true; });
    EXPECT_EQ(all, IDs(PrivateAppList::suggestions.begin(), PrivateAppList::suggestions.end()));
    EXPECT_TRUE(OnboardingApps::detected([](std::string_view) { return false; }).empty());
    EXPECT_EQ(OnboardingApps::detected([](std::string_view id) {
                  return id == "com.apple.Notes" || id == "com.apple.mail";
              }),
              (IDs{"com.apple.mail", "com.apple.Notes"}));
}

TEST(OnboardingText, Texts) {
    EXPECT_EQ(OnboardingText::privateBody,
              "Kavra blurs these apps whenever you're not using them. No permission needed.");
    EXPECT_EQ(OnboardingText::menuBarNote,
              "Kavra lives in your menu bar. Click its icon for the locks and blurs.");
    EXPECT_EQ(OnboardingText::hiddenIconNote,
              "Your menu bar is full, so macOS hides the Kavra icon. Open Kavra from Applications "
              "to get to Settings.");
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
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(OnboardingText::all[i], expected[i]);
    }
    EXPECT_EQ(OnboardingText::welcomeBody, expected[1]);
    EXPECT_EQ(OnboardingText::launchAtLogin, expected[12]);
    for (const auto text : OnboardingText::all) {
        EXPECT_EQ(text.find("\xE2\x80\x99"), std::string_view::npos) << text;  // no curly quote
    }
}

TEST(OnboardingText, BrowserNoteOnlyForTheDefaultLockMacShortcut) {
    EXPECT_EQ(OnboardingText::browserNote(Shortcut::lockMac), OnboardingText::all.back());
    EXPECT_EQ(OnboardingText::browserNote(Shortcut::lockApp), std::nullopt);
    EXPECT_EQ(OnboardingText::browserNote(Shortcut{37, "L", Shortcut::Modifiers::control}),
              std::nullopt);
    EXPECT_EQ(OnboardingText::browserNote(std::nullopt), std::nullopt);
}

TEST(OnboardingRecord, MarkAndRead) {
    InMemoryUserDefaults defaults;
    EXPECT_FALSE(OnboardingRecord::isDone(defaults));
    OnboardingRecord::markDone(defaults);
    EXPECT_TRUE(OnboardingRecord::isDone(defaults));
    EXPECT_EQ(defaults.objectForKey("onboardingCompleted"), PropertyValue{true});
}

TEST(LaunchPolicy, Screen) {
    struct Case {
        const char* name;
        bool iconShown;
        bool asLoginItem;
        bool resumingLock;
        bool onboardingDone;
        LaunchPolicy::Environment environment;
        LaunchScreen expected;
    };
    const LaunchPolicy::Environment skip{{"TORVA_NO_ONBOARDING", ""}};
    const std::vector<Case> cases{
        {"resuming a lock on first launch", false, false, true, false, {}, LaunchScreen::nothing},
        {"resuming a lock", false, false, true, true, {}, LaunchScreen::nothing},
        {"done, icon shown", true, false, false, true, {}, LaunchScreen::nothing},
        {"done, login item", false, true, false, true, {}, LaunchScreen::nothing},
        {"done, icon hidden", false, false, false, true, {}, LaunchScreen::settings},
        {"first launch", false, false, false, false, {}, LaunchScreen::onboarding},
        {"first launch, icon shown", true, true, false, false, {}, LaunchScreen::onboarding},
        {"skipped with an empty value", false, false, false, false, skip, LaunchScreen::settings},
        {"skipped, icon shown", true, false, false, false, skip, LaunchScreen::nothing},
        {"other variables",
         false,
         false,
         false,
         false,
         {{"TORVA_NO_ONBOARDINGS", "1"}},
         LaunchScreen::onboarding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaunchPolicy::screen(c.iconShown, c.asLoginItem, c.resumingLock, c.onboardingDone,
                                       c.environment),
                  c.expected);
    }
}

TEST(LaunchPolicy, SettingsReopenAndEviction) {
    EXPECT_TRUE(LaunchPolicy::showsSettings(false, false, false));
    EXPECT_FALSE(LaunchPolicy::showsSettings(true, false, false));
    EXPECT_FALSE(LaunchPolicy::showsSettings(false, true, false));
    EXPECT_FALSE(LaunchPolicy::showsSettings(false, false, true));

    EXPECT_EQ(LaunchPolicy::reopenScreen(true), LaunchScreen::onboarding);
    EXPECT_EQ(LaunchPolicy::reopenScreen(false), LaunchScreen::settings);

    EXPECT_FALSE(LaunchPolicy::showsSettingsWhenEvicted(std::nullopt, false, false));
    EXPECT_FALSE(LaunchPolicy::showsSettingsWhenEvicted(true, false, false));
    EXPECT_TRUE(LaunchPolicy::showsSettingsWhenEvicted(false, false, false));
    EXPECT_FALSE(LaunchPolicy::showsSettingsWhenEvicted(false, true, false));
    EXPECT_FALSE(LaunchPolicy::showsSettingsWhenEvicted(false, false, true));
}

TEST(QuitPolicy, ReasonsAndRefusals) {
    using Reason = QuitPolicy::Reason;
    struct Case {
        std::optional<std::uint32_t> code;
        Reason expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, Reason::user},   {0, Reason::user},
        {0x6C6F676F, Reason::logOut},   {0x726C676F, Reason::logOut},
        {0x72657374, Reason::restart},  {0x72727374, Reason::restart},
        {0x73687574, Reason::shutDown}, {0x7273646E, Reason::shutDown},
        {0x71756974, Reason::user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.value_or(0xFFFFFFFF));
        EXPECT_EQ(QuitPolicy::reason(c.code), c.expected);
    }
    EXPECT_FALSE(QuitPolicy::mayQuit(1, false, Reason::user));
    EXPECT_FALSE(QuitPolicy::mayQuit(0, true, Reason::user));
    EXPECT_TRUE(QuitPolicy::mayQuit(0, false, Reason::user));
    for (const auto reason : {Reason::logOut, Reason::restart, Reason::shutDown}) {
        EXPECT_TRUE(QuitPolicy::mayQuit(3, true, reason));
    }
}

}  // namespace
}  // namespace torva
