/*
 * Walks the onboarding flow as a state machine. Steps run from welcome through shortcuts and
 * private apps to finish, and a separate trial of the lock goes from idle through a running state
 * to done. A running trial freezes the steps, and the outcome can be read only at the finish step.
 */
#include <TorvaCore/settings/OnboardingFlow.hpp>

#include <gtest/gtest.h>

namespace torva {
namespace {

using Step = OnboardingStep;
using Trial = OnboardingFlow::Trial;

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
    // Finish is listed twice because a further next on the last step must stay there, just as back
    // stays on welcome.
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
    // With no trial running, both of these events must be ignored.
    flow.lockEnded();
    flow.tryDidNotStart();
    EXPECT_EQ(flow.trial(), Trial::idle);

    ASSERT_TRUE(flow.startTry());
    // A snapshot of the whole flow, so the comparison below shows that the refused calls changed
    // nothing at all.
    const OnboardingFlow locking = flow;
    flow.next();
    flow.back();
    EXPECT_FALSE(flow.startTry());
    EXPECT_EQ(flow, locking);

    // A lock that did not start returns the trial to idle and may be tried again. One that ended
    // makes it done for good.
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
    // X is chosen but never offered, so the outcome drops it. B is toggled twice and ends up
    // unchosen. C and A come back as A, C, in the offered order.
    flow.toggle("X");
    flow.toggle("B");
    flow.toggle("B");
    flow.launchAtLogin = false;
    // There is no outcome before the finish step.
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
    // Skipping also clears what was already chosen, so the mail app toggled above must not reach
    // the outcome.
    flow.skipPrivateApps();
    EXPECT_EQ(flow.step(), Step::finish);
    EXPECT_TRUE(flow.chosenApps().empty());
    EXPECT_EQ(flow.outcome({"com.apple.mail"}), (OnboardingFlow::Outcome{{}, true}));
}

}  // namespace
}  // namespace torva
