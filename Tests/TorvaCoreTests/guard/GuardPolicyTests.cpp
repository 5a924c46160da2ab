/*
 * Tests the choice between staying idle, engaging the macOS lock, and engaging it with a relaunch,
 * and then the carrying out of that choice. GuardPolicy maps a marker, a boot session and either a
 * running flag or two times to a GuardAction, and GuardResponder turns the action into calls of
 * two callbacks. A marker counts only if its boot session equals the current one, so the tables
 * pair markers of this boot with those of another.
 */
#include <gtest/gtest.h>
#include <TorvaCore/guard/GuardPolicy.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace torva {
namespace {

// Must stay above ofThisBoot, which is initialised from it: objects at namespace scope are set up
// in the order of their definitions.
const std::string thisBoot = "boot-A";
const LockMarker ofThisBoot{dateFromUnixSeconds(0), thisBoot, 0};
const LockMarker ofAnotherBoot{dateFromUnixSeconds(0), "boot-B", 2};

TEST(GuardPolicy, OnGuardStart) {
    struct Case {
        const char* name;
        std::optional<LockMarker> marker;
        std::string boot;
        bool running;
        GuardAction expected;
    };
    // In the last case both sides hold "unknown", which compares equal, so the marker counts as
    // one of this boot and the lock is engaged.
    const Case cases[] = {
        {"running, marker of this boot", ofThisBoot, thisBoot, true, GuardAction::stay},
        {"running, no marker", std::nullopt, thisBoot, true, GuardAction::stay},
        {"not running, no marker", std::nullopt, thisBoot, false, GuardAction::stay},
        {"not running, marker of this boot", ofThisBoot, thisBoot, false,
         GuardAction::engageMacOSLockAndRelaunch},
        {"not running, marker of another boot", ofAnotherBoot, thisBoot, false, GuardAction::stay},
        {"both boot reads failed", LockMarker{dateFromUnixSeconds(0), "unknown", 0}, "unknown",
         false, GuardAction::engageMacOSLockAndRelaunch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuardPolicy::onGuardStart(c.marker, c.boot, c.running), c.expected);
    }
}

TEST(GuardPolicy, OnTorvaExit) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::optional<LockMarker> marker;
        std::optional<double> lastRelaunch;
        double now;
        GuardAction expected;
    };
    // The cooldown withholds only the relaunch; a marker of this boot still engages the lock. 1599
    // - 1000 = 599 is below 600, while exactly 600 is not. A clock that went back gives 10 - 1000
    // = -990, which counts as within the cooldown. A NaN difference is not below 600, so it
    // relaunches.
    const Case cases[] = {
        {"no marker", std::nullopt, std::nullopt, 5000, GuardAction::stay},
        {"marker of another boot", ofAnotherBoot, std::nullopt, 5000, GuardAction::stay},
        {"marker of another boot, in cooldown", ofAnotherBoot, 1000, 1001, GuardAction::stay},
        {"never relaunched", ofThisBoot, std::nullopt, 5, GuardAction::engageMacOSLockAndRelaunch},
        {"599 s after", ofThisBoot, 1000, 1599, GuardAction::engageMacOSLock},
        {"just under 600 s", ofThisBoot, 1000, 1599.999, GuardAction::engageMacOSLock},
        {"exactly 600 s", ofThisBoot, 1000, 1600, GuardAction::engageMacOSLockAndRelaunch},
        {"long after", ofThisBoot, 1000, 1e9, GuardAction::engageMacOSLockAndRelaunch},
        {"NaN now", ofThisBoot, 1000, nan, GuardAction::engageMacOSLockAndRelaunch},
        {"NaN last relaunch", ofThisBoot, nan, 1000, GuardAction::engageMacOSLockAndRelaunch},
        {"clock went back", ofThisBoot, 1000, 10, GuardAction::engageMacOSLock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuardPolicy::onTorvaExit(c.marker, thisBoot, c.lastRelaunch, c.now), c.expected);
    }
    EXPECT_EQ(GuardPolicy::relaunchCooldown, 600);
}

TEST(GuardResponder, PerformsTheCallsInOrder) {
    struct Case {
        GuardAction action;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {GuardAction::engageMacOSLockAndRelaunch, {"lock", "relaunch"}},
        {GuardAction::engageMacOSLock, {"lock"}},
        {GuardAction::stay, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.action));
        std::vector<std::string> calls;
        const GuardResponder responder{[&] { calls.push_back("lock"); },
                                       [&] { calls.push_back("relaunch"); }};
        responder.perform(c.action);
        // Comparing the whole list checks the order, with the lock before the relaunch, and that
        // no further call was made.
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(GuardAction, RawValuesAreTheCaseNames) {
    // A new action fails here, a reminder to add it to the table of calls above.
    EXPECT_EQ(allCases<GuardAction>.size(), 3u);
    for (const GuardAction action : allCases<GuardAction>) {
        EXPECT_EQ(fromRawValue<GuardAction>(rawValue(action)), action);
    }
    EXPECT_EQ(rawValue(GuardAction::engageMacOSLock), "engageMacOSLock");
    // The lookup is case-sensitive: the name is "stay".
    EXPECT_FALSE(fromRawValue<GuardAction>("Stay"));
}

}  // namespace
}  // namespace torva
