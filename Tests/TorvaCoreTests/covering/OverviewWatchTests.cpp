/*
 * Checks how OverviewWatch decides that the Dock is showing an overview and that covers must be
 * held. dockIsShowing recognises the Dock's window, and update takes that answer with two more
 * flags and the time. A candidate starts when the Dock's window appears, turns into showing once
 * the windows are away, or is ignored if that takes too long. The phase carries over between
 * updates, so the order and times of the steps matter.
 */
#include <TorvaCore/covering/OverviewWatch.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace torva {
namespace {

using Phase = OverviewWatch::Phase;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(OverviewWatchTests, DockShowsOnlyAFullDisplayWindowOnItsLayers) {
    const std::vector<Rect> displays{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
    constexpr std::int64_t dock = 77;
    struct Case {
        const char* name;
        WindowInfo window;
        std::optional<std::int64_t> dockPID;
        bool expected;
    };
    // The window must belong to the Dock's process, lie on layer 18 or 20 here, and equal a
    // display's rectangle exactly; 1439 instead of 1440 points is already too narrow. Without a
    // known Dock process nothing matches.
    const Case cases[] = {
        {"layer 20, exactly a display", {1, dock, 20, {1440, 0, 1920, 1080}}, dock, true},
        {"layer 18, exactly a display", {1, dock, 18, {0, 0, 1440, 900}}, dock, true},
        {"no Dock process", {1, dock, 20, {0, 0, 1440, 900}}, std::nullopt, false},
        {"1 point smaller", {1, dock, 18, {0, 0, 1439, 900}}, dock, false},
        {"layer 17", {1, dock, 17, {0, 0, 1440, 900}}, dock, false},
        {"layer 21", {1, dock, 21, {0, 0, 1440, 900}}, dock, false},
        {"another owner", {1, 78, 20, {0, 0, 1440, 900}}, dock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OverviewWatch::dockIsShowing({c.window}, c.dockPID, displays), c.expected);
    }
    EXPECT_FALSE(OverviewWatch::dockIsShowing({}, dock, displays));
}

// The first four fields are the arguments of one update, the last two the state expected right
// after it.
struct Step {
    bool dock;
    bool windowsAway;
    bool settling;
    double now;
    Phase phase;
    bool dockShowing;
};

// All steps go to the same watch, so each expectation rests on the steps before it.
void run(OverviewWatch& watch, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "at " << s.now);
        watch.update(s.dock, s.windowsAway, s.settling, s.now);
        EXPECT_EQ(watch.phase(), s.phase);
        EXPECT_EQ(watch.dockShowing(), s.dockShowing);
        const auto kind = s.phase.kind();
        // Covers are held from the first suspicion, before the overview is confirmed, and are
        // released in both none and ignored.
        EXPECT_EQ(watch.holdsCovers(),
                  kind == Phase::Kind::starting || kind == Phase::Kind::showing);
    }
}

TEST(OverviewWatchTests, StartsEmpty) {
    const OverviewWatch watch;
    EXPECT_EQ(watch.phase(), Phase::none());
    EXPECT_FALSE(watch.dockShowing());
    EXPECT_FALSE(watch.holdsCovers());
}

// The candidate from 5 survives at 5.9 but is given up at 6, when its age reaches 1. From then on
// windowsAway no longer helps, as the step at 6.5 shows; the Dock's window has to disappear first.
// At 8 both flags are set at once, so the phase goes straight to showing.
TEST(OverviewWatchTests, UnconfirmedDockWindowIsIgnoredUntilItGoes) {
    OverviewWatch watch;
    run(watch, {
                   {true, false, false, 5, Phase::starting(5), true},
                   {true, false, false, 5.9, Phase::starting(5), true},
                   {true, false, false, 6, Phase::ignored(), true},
                   {true, true, false, 6.5, Phase::ignored(), true},
                   // Missing briefly still counts as present; after the grace it goes.
                   {false, true, false, 7, Phase::ignored(), true},
                   {false, true, false, 7.2, Phase::none(), false},
                   // Only now can the Dock's window open a new candidate.
                   {true, true, false, 8, Phase::showing(), true},
               });
}

// After the first miss at 8 the Dock still counts as present at 8.1 and is gone at 8.25.
TEST(OverviewWatchTests, ConfirmedOverviewLastsThroughTheGraceAndSettling) {
    OverviewWatch watch;
    run(watch, {
                   {true, false, false, 5, Phase::starting(5), true},
                   {true, true, false, 5.5, Phase::showing(), true},
                   {false, false, false, 8, Phase::showing(), true},
                   {false, false, false, 8.1, Phase::showing(), true},
                   {false, false, false, 8.25, Phase::none(), false},
               });
    OverviewWatch settling;
    // Settling prolongs the phase but not the Dock's presence: at 3 dockShowing is already false
    // while the phase stays showing. It ends with the first update that is no longer settling.
    run(settling, {
                      {true, true, false, 1, Phase::showing(), true},
                      {false, false, true, 2, Phase::showing(), true},
                      {false, false, true, 3, Phase::showing(), false},
                      {false, false, true, 4, Phase::showing(), false},
                      {false, false, false, 4.1, Phase::none(), false},
                  });
}

TEST(OverviewWatchTests, ADockSeenAgainClearsTheFirstMiss) {
    OverviewWatch watch;
    run(watch, {
                   {true, true, false, 1, Phase::showing(), true},
                   {false, false, false, 2, Phase::showing(), true},
                   {true, false, false, 2.1, Phase::showing(), true},
                   // A new first miss: 2.2 alone would be past the grace of the miss at 2.
                   {false, false, false, 2.2, Phase::showing(), true},
                   {false, false, false, 2.3, Phase::showing(), true},
                   {false, false, false, 2.4, Phase::none(), false},
               });
}

TEST(OverviewWatchTests, CandidateEndsWhenTheDockGoes) {
    OverviewWatch watch;
    // The first miss is at 1.1, so by 1.3 the grace is over. windowsAway arrives in that same step
    // but cannot confirm a candidate whose Dock window is gone.
    run(watch, {
                   {true, false, false, 1, Phase::starting(1), true},
                   {false, false, false, 1.1, Phase::starting(1), true},
                   {false, true, false, 1.3, Phase::none(), false},
               });
}

// Neither windowsAway nor settling can open a phase alone; settling only extends one that is
// already showing.
TEST(OverviewWatchTests, WithoutTheDockNothingStarts) {
    for (const bool away : {false, true}) {
        for (const bool settling : {false, true}) {
            OverviewWatch watch;
            watch.update(false, away, settling, 1);
            EXPECT_EQ(watch.phase(), Phase::none());
            EXPECT_FALSE(watch.dockShowing());
        }
    }
}

TEST(OverviewWatchTests, NaNTimesNeverConfirmAndCountTheDockGone) {
    OverviewWatch watch;
    // The start time of 5 is kept through the NaN step, so at 100 the age is 95 and the candidate
    // is ignored.
    run(watch, {
                   {true, false, false, 5, Phase::starting(5), true},
                   // A NaN age never reaches the confirmation limit: the candidate stays.
                   {true, false, false, nan, Phase::starting(5), true},
                   {true, false, false, 100, Phase::ignored(), true},
               });
    OverviewWatch showing;
    run(showing, {
                     {true, true, false, 1, Phase::showing(), true},
                     // A NaN since the first miss is past the grace: the Dock is gone.
                     {false, false, false, nan, Phase::none(), false},
                 });
}

}  // namespace
}  // namespace torva
