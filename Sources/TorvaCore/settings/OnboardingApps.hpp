#pragma once
// Which private apps the first-run flow offers: the suggested private apps
// (PrivateAppList::suggestions) that are installed on this machine, in the order of the
// suggestions. The main app's onboarding window asks for them and answers, through the test it
// passes in, whether each app is installed; how it finds out is the main app's business.
// Pure; runs on the caller's thread and calls the test there; nothing fails (the test's own
// exceptions pass through unchanged).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace torva::OnboardingApps {

/// The suggested private apps (PrivateAppList::suggestions) for which `installed` answers true,
/// in the order of the suggestions.
std::vector<std::string> detected(const std::function<bool(std::string_view)>& installed);

}  // namespace torva::OnboardingApps
