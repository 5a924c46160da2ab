// The hot corner's dwell and action and the peek's hold, over the desktop input's fake and a
// clock the test moves by hand (the controller's timer is only checked to be set; `tick` stands
// for its firing).

#include <Kavra/HotCornerController.hpp>

#include <TorvaCore/settings/HotCorner.hpp>
#include <TorvaCore/settings/PeekRule.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeDesktopInput.hpp"

namespace kavra::test {
namespace {

using Corner = torva::TriggerSettings::Corner;
using CornerAction = torva::TriggerSettings::CornerAction;
using PeekKeys = torva::DesktopInputPort::PeekKeys;

// The first flag tells whether the peek modifier is down, the second whether another modifier is
// down with it. These four values cover the possible pairs, so the peek cases below can name a
// keyboard state instead of spelling out two booleans.
constexpr PeekKeys up{false, false};
constexpr PeekKeys alone{true, false};
constexpr PeekKeys withOthers{true, true};
constexpr PeekKeys othersOnly{false, true};

// `controller` is declared last, so it is destroyed first, while the loop, the input and `done`,
// which it was built over, still exist. Its callbacks capture `this`, so a World has to stay where
// it was made while the controller lives.
struct World {
    torva::MainLoop loop;
    torva::test::FakeDesktopInput input;
    // The controller reads this through the clock lambda given in `start`, so adding to it moves
    // the controller's time with no real waiting.
    double seconds = 100;
    /// What the controller did, in order: "lock", "quickBlur", "peek(on)", "peek(off)".
    std::vector<std::string> done;
    std::unique_ptr<HotCornerController> controller;

    // Builds the controller over this World and returns a reference that holds until `start` runs
    // again. The settings go in through the constructor, so a chosen corner is watched without a
    // call to `apply`.
    HotCornerController& start(std::optional<Corner> corner,
                               CornerAction action = CornerAction::lock, bool peek = true) {
        controller = std::make_unique<HotCornerController>(
            loop, input, [this] { return seconds; }, settings(corner, action, peek),
            HotCornerActions{
                [this] { done.emplace_back("lock"); },
                [this] { done.emplace_back("quickBlur"); },
                [this](bool on) { done.emplace_back(on ? "peek(on)" : "peek(off)"); },
            });
        return *controller;
    }
    // Static, so a test can build a whole settings value for `apply` as well. `apply` takes
    // corner, action and peek permission together, which is why a test that changes one of them
    // restates the other two.
    static HotCornerSettings settings(std::optional<Corner> corner, CornerAction action,
                                      bool peek) {
        HotCornerSettings s;
        s.triggers.hotCorner = corner;
        s.triggers.hotCornerAction = action;
        s.peekAllowed = peek;
        return s;
    }
    /// Time passes; the timer fires if it is set.
    void pass(double delta) {
        // The clock moves before the tick, so the tick sees the new time. Where no timer is set
        // nothing fires, however long `delta` is, and a timer the controller failed to set shows
        // up as a missing action.
        seconds += delta;
        if (controller->timerSet()) {
            controller->tick();
        }
    }
};

// Runs the same visit for both actions. The texts recorded by `start` equal the actions' raw
// values, which lets one expectation serve both.
TEST(HotCornerControllerTest, EachActionRunsOnceAfterTheDwellInTheChosenCorner) {
    for (const auto action : {CornerAction::lock, CornerAction::quickBlur}) {
        SCOPED_TRACE(std::string{torva::rawValue(action)});
        World world;
        HotCornerController& controller = world.start(Corner::bottomRight, action);
        EXPECT_EQ(world.input.watchedCorners, std::vector{Corner::bottomRight});
        EXPECT_FALSE(controller.timerSet()) << "nothing due while the pointer is elsewhere";

        world.input.reach(Corner::bottomRight);
        EXPECT_TRUE(controller.timerSet());
        // Two halves make up the whole dwell. The tick at the first half must run nothing and
        // leave the timer set, since otherwise the second `pass` would fire nothing; the second
        // tick, with the dwell just complete, must run the action.
        world.pass(torva::HotCorner::dwell / 2);
        EXPECT_TRUE(world.done.empty());
        world.pass(torva::HotCorner::dwell / 2);
        EXPECT_EQ(world.done, std::vector<std::string>{std::string{torva::rawValue(action)}});
        // Two ticks have fired but the position was read once: it is looked up when the dwell is
        // complete, not on the early tick.
        EXPECT_EQ(world.input.positionReads, 1);
        EXPECT_FALSE(controller.timerSet());

        // Resting on runs nothing more; a new visit runs it again.
        world.pass(10);
        // With the timer cleared, the ten seconds move the clock and cause no tick, so the count
        // stays at 1.
        EXPECT_EQ(world.done.size(), 1U);
        world.input.leave();
        world.input.reach(Corner::bottomRight);
        world.pass(torva::HotCorner::dwell);
        EXPECT_EQ(world.done.size(), 2U);
    }
}

// Covers the two ways a visit can fail: a reported leave, which cancels the timer at once, and an
// unreported one, which is found by reading the position when the dwell is over.
TEST(HotCornerControllerTest, APointerThatLeavesOrSlipsOffBeforeTheDwellRunsNothing) {
    World world;
    HotCornerController& controller = world.start(Corner::topLeft);
    world.input.reach(Corner::topLeft);
    world.pass(0.1);
    world.input.leave();
    EXPECT_FALSE(controller.timerSet());
    world.pass(1);

    // Off the corner without a report: the read at the dwell's end finds it gone.
    world.input.reach(Corner::topLeft);
    // Unlike `leave`, this sends the controller nothing, so its timer stays set and the tick at
    // the dwell's end has to check where the pointer is.
    world.input.slipOff();
    world.pass(torva::HotCorner::dwell);
    // The count is 1, not 2: the first visit, ended by `leave` after 0.1 seconds, never came to a
    // position read.
    EXPECT_EQ(world.input.positionReads, 1);
    EXPECT_TRUE(world.done.empty());
    // A push back into it is a new visit.
    world.input.reach(Corner::topLeft);
    world.pass(torva::HotCorner::dwell);
    EXPECT_EQ(world.done, std::vector<std::string>{"lock"});
}

// `watchedCorners` keeps the history of watches asked for, while `liveCornerWatches` counts those
// still held. Checking both shows that a change of corner adds a watch and also lets the old one
// go.
TEST(HotCornerControllerTest, NoCornerWatchesNothingAndANewCornerReplacesTheOld) {
    World world;
    HotCornerController& controller = world.start(std::nullopt);
    EXPECT_TRUE(world.input.watchedCorners.empty());
    EXPECT_EQ(world.input.liveCornerWatches(), 0U);

    controller.apply(World::settings(Corner::topRight, CornerAction::quickBlur, true));
    EXPECT_EQ(world.input.liveCornerWatches(), 1U);
    world.input.reach(Corner::topRight);
    // A dwell under way ends with a change of corner.
    controller.apply(World::settings(Corner::bottomLeft, CornerAction::quickBlur, true));
    EXPECT_EQ(world.input.watchedCorners, (std::vector{Corner::topRight, Corner::bottomLeft}));
    EXPECT_EQ(world.input.liveCornerWatches(), 1U);
    EXPECT_FALSE(controller.timerSet());
    // Long enough for the dwell begun in the top right corner to have run out, had it survived the
    // change.
    world.pass(1);
    EXPECT_TRUE(world.done.empty());

    // The same corner with another action keeps its watch and takes the action.
    controller.apply(World::settings(Corner::bottomLeft, CornerAction::lock, true));
    // Still 2 entries: a change of action alone must not ask for the corner again.
    EXPECT_EQ(world.input.watchedCorners.size(), 2U);
    world.input.leave();
    world.input.reach(Corner::bottomLeft);
    world.pass(torva::HotCorner::dwell);
    EXPECT_EQ(world.done, std::vector<std::string>{"lock"});
}

// One step of a peek case. The runner lets `after` pass first, ticking if the timer is set, then
// sends the input and then compares `peeking`. For an `otherKey` step `held` is not read.
struct PeekStep {
    /// Seconds passed before the step.
    double after;
    enum { keys, otherKey } what;
    PeekKeys held;
    /// Whether a peek is in progress after the step.
    bool peeking;
};

struct PeekCase {
    const char* name;
    std::vector<PeekStep> steps;
};

// Plays tables of key events against one rule: the modifier must have been down for the whole
// hold, with no other modifier down now and no other key pressed since it went down.
TEST(HotCornerControllerTest, APeekIsTheModifierHeldAloneForTheHoldWithNoKeySince) {
    const double hold = torva::PeekRule::hold;
    // Two cases show what the hold counts from. In "held alone" the same keys are reported again
    // halfway, and the peek still starts at `hold`, not at 1.5 times it. In "another modifier held
    // first and let go" the peek starts at `hold` + 0.1, as soon as the other is released, so the
    // time spent with both down counts too. A pressed key is different: it spoils the hold until
    // the modifier itself is let go.
    const std::vector<PeekCase> cases{
        {"held alone",
         {{0, PeekStep::keys, alone, false},
          {hold / 2, PeekStep::keys, alone, false},
          {hold / 2, PeekStep::keys, alone, true},
          {5, PeekStep::keys, up, false}}},
        {"a tap",
         {{0, PeekStep::keys, alone, false},
          {0.1, PeekStep::keys, up, false},
          {1, PeekStep::keys, up, false}}},
        {"a chord before the hold",
         {{0, PeekStep::keys, alone, false},
          {0.1, PeekStep::otherKey, alone, false},
          {5, PeekStep::keys, alone, false}}},
        {"a key during the peek ends it for good",
         {{0, PeekStep::keys, alone, false},
          {hold, PeekStep::keys, alone, true},
          {1, PeekStep::otherKey, alone, false},
          {5, PeekStep::keys, alone, false}}},
        {"another modifier joins and goes",
         {{0, PeekStep::keys, alone, false},
          {hold, PeekStep::keys, alone, true},
          {1, PeekStep::keys, withOthers, false},
          {1, PeekStep::keys, alone, false},
          {5, PeekStep::keys, alone, false}}},
        {"another modifier held first and let go",
         {{0, PeekStep::keys, othersOnly, false},
          {0, PeekStep::keys, withOthers, false},
          {hold, PeekStep::keys, withOthers, false},
          {0.1, PeekStep::keys, alone, true}}},
        {"pressed again after a spoiled hold",
         {{0, PeekStep::keys, alone, false},
          {0.1, PeekStep::otherKey, alone, false},
          {0.1, PeekStep::keys, up, false},
          {0.1, PeekStep::keys, alone, false},
          {hold, PeekStep::keys, alone, true}}},
    };
    for (const PeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        // No corner is chosen, so the timer that `pass` looks at can be set for the peek alone.
        HotCornerController& controller = world.start(std::nullopt);
        int reports = 0;
        bool last = false;
        for (const PeekStep& step : c.steps) {
            // Time passes before the input is sent, so a peek that falls due in the interval
            // starts on the tick, ahead of the step's own key report.
            world.pass(step.after);
            if (step.what == PeekStep::keys) {
                world.input.hold(step.held);
            } else {
                world.input.pressOtherKey();
            }
            EXPECT_EQ(controller.peeking(), step.peeking) << "after " << step.after;
            // Counts the changes the table expects, starting from no peek. "Held alone" goes
            // false, false, true, false, which makes two: one "peek(on)" and one "peek(off)". A
            // repeated report would make `done` longer than this.
            reports += step.peeking != last ? 1 : 0;
            last = step.peeking;
        }
        // Every change was reported, once.
        EXPECT_EQ(world.done.size(), static_cast<std::size_t>(reports));
    }
}

// Permission is tested in both directions: without it no key watch exists and a held modifier does
// nothing, and taking it away during a peek ends the peek and drops the watch.
TEST(HotCornerControllerTest, PeekingNotAllowedWatchesNoKeysAndEndsAPeek) {
    World world;
    HotCornerController& controller = world.start(std::nullopt, CornerAction::lock, false);
    EXPECT_EQ(world.input.peekWatches, 0);
    world.input.hold(alone);
    world.pass(1);
    EXPECT_FALSE(controller.peeking());
    EXPECT_FALSE(controller.timerSet());

    // The modifier is let go before peeking is allowed, so the hold measured below starts from a
    // fresh press.
    world.input.hold(up);
    controller.apply(World::settings(std::nullopt, CornerAction::lock, true));
    EXPECT_EQ(world.input.livePeekWatches(), 1U);
    world.input.hold(alone);
    world.pass(torva::PeekRule::hold);
    ASSERT_TRUE(controller.peeking());
    controller.apply(World::settings(std::nullopt, CornerAction::lock, false));
    EXPECT_FALSE(controller.peeking());
    EXPECT_EQ(world.input.livePeekWatches(), 0U);
    // Withdrawing the permission must report "peek(off)" just as a key release does; without it,
    // whoever acted on "peek(on)" would go on as if the peek lasted.
    EXPECT_EQ(world.done, (std::vector<std::string>{"peek(on)", "peek(off)"}));
}

}  // namespace
}  // namespace kavra::test
