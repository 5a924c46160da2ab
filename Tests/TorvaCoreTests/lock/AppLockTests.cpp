/*
 * Tests which applications may be locked and what the shortcut does in a given situation.
 * AppLockRules::excluded lists the identifiers that canLock refuses, and shortcut weighs the front
 * app, the badge's process and the set of locked processes to produce one AppLockAction. The rules
 * get all they need as arguments, so tables of inputs cover them without any setup.
 */
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/lock/AppLock.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace torva {
namespace {

TEST(AppLockRules, ExcludedHoldsTheAppItselfAndTheSystemInterface) {
    // The whole set is compared, so adding or removing an exclusion fails here until this list is
    // changed too.
    const std::set<std::string, std::less<>> expected{
        std::string{Brand::bundleIdentifier},
        "com.apple.loginwindow",
        "com.apple.dock",
        "com.apple.systemuiserver",
        "com.apple.controlcenter",
        "com.apple.notificationcenterui",
        "com.apple.Spotlight",
        "com.apple.WindowManager",
    };
    EXPECT_EQ(AppLockRules::excluded, expected);
}

TEST(AppLockRules, CanLock) {
    struct Case {
        std::optional<std::string> bundleID;
        bool expected;
    };
    // Absent and empty differ: without an identifier an app cannot be locked, but an empty string
    // is merely one that is not in the excluded set.
    const std::vector<Case> cases{
        {std::nullopt, false},
        {"com.apple.dock", false},
        {std::string{Brand::bundleIdentifier}, false},
        {"com.apple.spotlight", true},  // matching is case-sensitive
        {"com.apple.Spotlight", false},
        {"com.apple.dock ", true},  // and exact
        {"", true},
        {"org.mozilla.firefox", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleID.value_or("(absent)"));
        EXPECT_EQ(AppLockRules::canLock(c.bundleID), c.expected);
    }
}

TEST(AppLockRules, ShortcutDecidesInOrder) {
    using A = AppLockAction;
    const FrontApp mail{7, "com.example.Mail"};
    struct Case {
        const char* name;
        std::optional<FrontApp> front;
        std::optional<std::int64_t> badge;
        std::set<std::int64_t> locked;
        AppLockAction expected;
    };
    // The order is: a locked badge, a locked front app, then a front app that may be locked, else
    // ignore. With badge 42 and only 7 locked, 42 is passed over and the front app 7 is asked to
    // unlock; with nothing locked, 7 gets locked. Locked state is tested before the exclusions, so
    // an app that canLock refuses can still be unlocked if it is in the set.
    const std::vector<Case> cases{
        {"a locked badge wins over any front app", mail, 42, {42, 7}, A::requestUnlock(42)},
        {"a locked badge without a front app", std::nullopt, 42, {42}, A::requestUnlock(42)},
        {"an unlocked badge is passed over for the locked front app",
         mail,
         42,
         {7},
         A::requestUnlock(7)},
        {"an unlocked badge is passed over for an unlocked front app", mail, 42, {}, A::lock(7)},
        {"no front app, no locked badge", std::nullopt, std::nullopt, {7}, A::ignore()},
        {"a locked front app without identifier asks to unlock",
         FrontApp{9},
         std::nullopt,
         {9},
         A::requestUnlock(9)},
        {"a locked excluded front app asks to unlock",
         FrontApp{3, "com.apple.dock"},
         std::nullopt,
         {3},
         A::requestUnlock(3)},
        {"an unlocked front app without identifier", FrontApp{9}, std::nullopt, {}, A::ignore()},
        {"an unlocked excluded front app",
         FrontApp{3, "com.apple.loginwindow"},
         std::nullopt,
         {},
         A::ignore()},
        {"the app itself",
         FrontApp{4, std::string{Brand::bundleIdentifier}},
         std::nullopt,
         {},
         A::ignore()},
        {"any other front app is locked", mail, std::nullopt, {1, 2}, A::lock(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppLockRules::shortcut(c.front, c.badge, c.locked), c.expected);
    }
}

TEST(AppLockAction, PrintsTheCaseAndItsPid) {
    const auto text = [](const AppLockAction& action) {
        std::ostringstream out;
        out << action;
        return out.str();
    };
    EXPECT_EQ(text(AppLockAction::lock(7)), "lock(pid: 7)");
    EXPECT_EQ(text(AppLockAction::requestUnlock(42)), "requestUnlock(pid: 42)");
    EXPECT_EQ(text(AppLockAction::ignore()), "ignore");
    // The process is the same, so the kind of action must take part in equality.
    EXPECT_NE(AppLockAction::lock(7), AppLockAction::requestUnlock(7));
}

}  // namespace
}  // namespace torva
