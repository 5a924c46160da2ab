// The whole-screen lock driven by random sequences of events (keys, submits, check results in any
// order, cover reports, the system lock, hand-offs, settings, relaunch-style resumes) against a
// plain model of what must hold after every event:
// - the cover comes down only on a check of the current lock that accepted, or on the system's
//   unlock after it locked during this lock with `unlocksWithMacOS` on;
// - while the cover is up, the marker of this boot is there; while locked, the cover is up;
// - `inForce` only while locked and the cover says `inForce`.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "LockWorld.hpp"

namespace kavra::test {
namespace {

using torva::CoverState;
using torva::PasswordResult;

// The test's own record, carried from one step to the next, from which each step decides whether
// the cover was allowed to come down.
struct Model {
    // Grows by one whenever a step turns an unlocked controller into a locked one, so 0 means no
    // lock yet.
    int lockNumber = 0;
    bool wasLocked = false;
    bool systemLockedThisLock = false;
    // The `lockNumber` under which the newest check began; -1 matches no lock, so no answer can be
    // allowed before a first check.
    int checkLock = -1;
    std::size_t checksSeen = 0;
};

// Runs 150 seeds of 250 events each. The seeds are fixed and `std::mt19937` gives the same numbers
// everywhere, so a reported seed and step can be replayed; an added draw or case changes the
// sequences.
TEST(LockControllerRandomTest, NoEventSequenceLowersTheCoverWithoutAnUnlockOfTheCurrentLock) {
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        std::mt19937 random{seed};
        LockWorld world;
        // The clock jumps by up to 39 seconds in one event, past either of these waits and past
        // the 30-second hand-off, so one jump can end any of them.
        world.settings.backoff = torva::Backoff{2, {5, 20}};
        auto& lock = world.make();
        Model model;
        std::ostringstream trace;

        for (int step = 0; step < 250; ++step) {
            const std::size_t lowersBefore = world.cover.count("lower");
            const bool unlocksWithSystem = lock.settings().preferences.unlocksWithMacOS;
            bool unlockAllowed = false;
            const int choice = static_cast<int>(random() % 17);
            trace << choice << ' ';
            switch (choice) {
                case 0:
                    lock.lock();
                    break;
                case 1:
                    // Resuming is tried in whatever state the lock is in, also in the middle of a
                    // lock, with a marker of this boot holding 0 to 5 failures.
                    lock.resume(torva::LockMarker{world.date, world.bootID(),
                                                  static_cast<std::int64_t>(random() % 6)});
                    break;
                case 2:
                case 3:
                    world.cover.typeText(random() % 2 == 0 ? "a" : "\xC3\xA9");
                    break;
                case 4:
                    world.cover.type({torva::CoverInput::Kind::erase, {}});
                    break;
                case 5:
                    world.cover.type({torva::CoverInput::Kind::cancel, {}});
                    break;
                case 6:
                    world.cover.submit();
                    break;
                case 7:
                case 8:
                    if (world.passwordCheck.busy()) {
                        // A check begun in lock 2 must not open lock 3: `checkLock` is then 2,
                        // `lockNumber` is 3, and an accepted answer leaves `unlockAllowed` false.
                        unlockAllowed = model.checkLock == model.lockNumber;
                        world.passwordCheck.accept();
                    }
                    break;
                case 9:
                    if (world.passwordCheck.busy()) {
                        world.passwordCheck.reject();
                    }
                    break;
                case 10:
                    if (world.passwordCheck.busy()) {
                        world.passwordCheck.answer(
                            {PasswordResult::Verdict::unavailable, "no PAM service"});
                    }
                    break;
                case 11: {
                    if (world.cover.state() != CoverState::down) {
                        const CoverState states[] = {CoverState::inForce, CoverState::notInForce,
                                                     CoverState::down, CoverState::raising};
                        world.cover.report(states[random() % 4]);
                    }
                    break;
                }
                case 12:
                    // Read before the call, since only a system lock that arrives during a lock
                    // may later justify an unlock.
                    if (lock.isLocked()) {
                        model.systemLockedThisLock = true;
                    }
                    lock.systemLocked();
                    break;
                case 13:
                    // This permits the cover to come down but does not demand it; the assertion
                    // after the switch checks only that nothing else lowers it.
                    unlockAllowed = unlocksWithSystem && model.systemLockedThisLock;
                    lock.systemUnlocked();
                    break;
                case 14:
                    lock.handOff();
                    break;
                case 15:
                    world.seconds += static_cast<double>(random() % 40);
                    lock.tick();
                    break;
                case 16: {
                    auto settings = lock.settings();
                    settings.preferences.unlocksWithMacOS = random() % 2 == 0;
                    settings.handOffAfter =
                        random() % 3 == 0 ? std::optional<double>{30.0} : std::nullopt;
                    lock.apply(settings);
                    break;
                }
            }

            // A longer list means this event started a check. It belongs to the current
            // `lockNumber`, which was raised at the end of the step that locked.
            if (world.passwordCheck.checkedLengths.size() != model.checksSeen) {
                model.checksSeen = world.passwordCheck.checkedLengths.size();
                model.checkLock = model.lockNumber;
            }
            const bool lowered = world.cover.count("lower") != lowersBefore;
            ASSERT_TRUE(!lowered || unlockAllowed)
                << "seed " << seed << " step " << step << ": the cover came down; events "
                << trace.str();
            // Holds in both directions: a cover lowered while the lock goes on fails, and so does
            // a lock that ends without lowering its cover.
            ASSERT_EQ(lowered, model.wasLocked && !lock.isLocked())
                << "seed " << seed << " step " << step << ": events " << trace.str();
            const auto status = lock.status();
            if (world.cover.state() != CoverState::down) {
                ASSERT_TRUE(world.files.markers.activeMarker(world.bootID()))
                    << "seed " << seed << " step " << step << ": cover up without a marker; events "
                    << trace.str();
            }
            if (lock.isLocked()) {
                ASSERT_NE(world.cover.state(), CoverState::down)
                    << "seed " << seed << " step " << step << ": locked, screen open; events "
                    << trace.str();
            }
            ASSERT_EQ(status.inForce, lock.isLocked() && world.cover.state() == CoverState::inForce)
                << "seed " << seed << " step " << step;
            // Compares the status with its own `cover` field, so the snapshot cannot contradict
            // itself.
            ASSERT_TRUE(!status.inForce || status.cover == CoverState::inForce);

            // Comes last because the checks above need `wasLocked` as the step before left it. A
            // new lock forgets earlier system locks, so they cannot excuse its unlock.
            if (lock.isLocked() && !model.wasLocked) {
                ++model.lockNumber;
                model.systemLockedThisLock = false;
            }
            model.wasLocked = lock.isLocked();
        }
    }
}

}  // namespace
}  // namespace kavra::test
