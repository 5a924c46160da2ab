#pragma once
// The stored mark that the first-run flow was completed. The main app marks it when the user
// finishes onboarding; the launch decision (LaunchPolicy::screen) takes `isDone` as its
// `onboardingDone`, and kavractl shows it.
//
// Stored form: one user-defaults key, "onboardingCompleted", a Boolean written by `markDone` and
// read with boolForKey (absent, or anything boolForKey reads as false, is not done); nothing here
// clears it. Used on the store's thread (a store is used from one thread at a time). Never
// fails: reading cannot, and the write goes to the store, which reports a failed save from its
// own `synchronize()`.

#include <TorvaCore/settings/UserDefaults.hpp>

#include <string_view>

namespace torva::OnboardingRecord {

inline constexpr std::string_view key = "onboardingCompleted";

bool isDone(const UserDefaults& defaults);
void markDone(UserDefaults& defaults);

}  // namespace torva::OnboardingRecord
