/*
 * Tests that a shortcut is present before comparing it, so having none gives no note.
 */
#include <TorvaCore/settings/OnboardingText.hpp>

namespace torva::OnboardingText {

std::optional<std::string_view> browserNote(const std::optional<Shortcut>& lockMac) {
    if (lockMac && *lockMac == Shortcut::lockMac) {
        return browserNoteText;
    }
    return std::nullopt;
}

}  // namespace torva::OnboardingText
