/*
 * Reads and sets one Boolean in the caller's store; marking it twice changes nothing further.
 */
#include <TorvaCore/settings/OnboardingRecord.hpp>

namespace torva::OnboardingRecord {

bool isDone(const UserDefaults& defaults) {
    return defaults.boolForKey(key);
}

void markDone(UserDefaults& defaults) {
    defaults.setBool(key, true);
}

}  // namespace torva::OnboardingRecord
