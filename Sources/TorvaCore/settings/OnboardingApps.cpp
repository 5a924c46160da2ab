/*
 * Filters the suggested apps through the caller's test, asking once per suggestion and copying
 * each accepted id into a string of its own.
 */
#include <TorvaCore/settings/OnboardingApps.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>

namespace torva::OnboardingApps {

std::vector<std::string> detected(const std::function<bool(std::string_view)>& installed) {
    std::vector<std::string> found;
    for (const auto id : PrivateAppList::suggestions) {
        if (installed(id)) {
            found.emplace_back(id);
        }
    }
    return found;
}

}  // namespace torva::OnboardingApps
