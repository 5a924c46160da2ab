/*
 * Runs the idle decision through a table: two idle times, a keep-awake flag, the timer settings
 * and the current blurred and locked state go in, and one action comes out. The rows fix the
 * precedence as well as the thresholds. Lock wins over blur, and fresh input reveals a blur even
 * while the Mac is kept awake.
 */
#include <TorvaCore/settings/IdlePolicy.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace torva {
namespace {

TEST(IdlePolicy, Decisions) {
    struct Case {
        const char* name;
        double inputIdle;
        // The timers compare this value, not the input idle time: with 0.5 and 700 the expected
        // action is still a lock.
        double timerIdle;
        bool keptAwake;
        IdleSettings settings;
        bool blurred;
        bool locked;
        IdleAction expected;
    };
    // Blur at 300 and lock at 600, both inclusive: 299 gives nothing, 300 blurs and 600 locks.
    const IdleSettings both{300, 600};
    // Ordered comparisons with NaN are false, so a NaN idle time must neither reveal nor lock.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {"lock outranks an idle blur", 600, 600, false, both, true, false, IdleAction::lock},
        {"already blurred", 400, 400, false, both, true, false, IdleAction::none},
        {"input reveals", 1.0, 1.0, false, both, true, false, IdleAction::reveal},
        {"input reveals while kept awake", 1.0, 1.0, true, both, true, true, IdleAction::reveal},
        {"input at the threshold does not reveal", 1.5, 1.5, false, both, true, false,
         IdleAction::none},
        {"blur", 300, 300, false, both, false, false, IdleAction::blur},
        {"before any timer", 299, 299, false, both, false, false, IdleAction::none},
        {"kept awake", 9999, 9999, true, both, false, false, IdleAction::none},
        {"locked", 9999, 9999, false, both, false, true, IdleAction::none},
        {"timers off", 9999, 9999, false, IdleSettings{}, false, false, IdleAction::none},
        {"lock only", 600, 600, false, IdleSettings{std::nullopt, 600}, false, false,
         IdleAction::lock},
        {"recent input, long timer idle", 0.5, 700, false, both, false, false, IdleAction::lock},
        {"NaN idle", nan, nan, false, both, true, false, IdleAction::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IdlePolicy::action(c.inputIdle, c.timerIdle, c.keptAwake, c.settings, c.blurred,
                                     c.locked),
                  c.expected);
        // The shorter overload takes one idle time for both roles, so it can only be compared on
        // rows where the two agree. The NaN row is skipped here, because NaN is not equal to
        // itself.
        if (c.inputIdle == c.timerIdle) {
            EXPECT_EQ(IdlePolicy::action(c.inputIdle, c.keptAwake, c.settings, c.blurred, c.locked),
                      c.expected);
        }
    }
}

}  // namespace
}  // namespace torva
