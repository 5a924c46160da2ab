/*
 * Runs each listed haptic outcome through Haptics::perform on a fresh fake performer and checks
 * that exactly one pattern reaches it, with the expected pair of values.
 */
#include <TorvaSystem/Haptics.hpp>

#include <gtest/gtest.h>

#include <Support/FakeHapticPerformer.hpp>

namespace torva::test {
namespace {

TEST(HapticsTest, EachOutcomePerformsItsPatternNow) {
    using Performed = FakeHapticPerformer::Performed;
    struct Case {
        Haptic haptic;
        Performed expected;
    };
    const Case cases[] = {
        {Haptic::failure, {0, 1}},
        {Haptic::success, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.haptic));
        FakeHapticPerformer performer;
        Haptics::perform(performer, c.haptic);
        // Must be an ASSERT, because indexing an empty list below would be undefined.
        ASSERT_EQ(performer.performed.size(), 1U);
        EXPECT_EQ(performer.performed[0], c.expected);
    }
}

}  // namespace
}  // namespace torva::test
