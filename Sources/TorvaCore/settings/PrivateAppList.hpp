#pragma once
// The private apps: the chat, mail and note apps whose windows are blurred whenever they are not
// the app in use, chosen by bundle identifier, with a master switch; and the fixed list of apps
// the product suggests. The main app loads the list from its user-defaults store, edits it in its
// settings and turns the identifiers of running apps on the list into the process ids it gives
// the cover planner as private.
//
// Invariant: `bundleIDs` holds no duplicates and never the product's own bundle identifier
// (Brand::bundleIdentifier; the product never blurs itself). The constructor and `load` clean a
// list (first occurrences kept, in order; identifiers compared exactly as bytes, an empty one
// passing like any other); `toggle` keeps it clean. `enabled` is free to change.
//
// Stored form: "privateApps", an array of strings, the identifiers as held (read with
// stringArrayForKey: anything but an array of strings reads as the empty list, then cleaned);
// "privateAppsEnabled", a Boolean (read as the stored Boolean or the number 0 or 1; absent or any
// other value reads as true). Loading and saving never fail. Pure values; any thread.

#include <TorvaCore/settings/UserDefaults.hpp>

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

class PrivateAppList {
  public:
    // clang-format off
    static constexpr std::array<std::string_view, 10> suggestions{
        "com.apple.MobileSMS",
        "com.apple.mail",
        "com.tinyspeck.slackmacgap",
        "net.whatsapp.WhatsApp",
        "ru.keepcoder.Telegram",
        "org.whispersystems.signal-desktop",
        "com.hnc.Discord",
        "com.microsoft.teams2",
        "com.microsoft.Outlook",
        "com.apple.Notes",
    };
    // clang-format on

    /// One Linux desktop-file id (LinuxAppIds.hpp) of a suggested app: `standsFor` is the entry
    /// of `suggestions` it stands for.
    struct LinuxSuggestion {
        std::string_view standsFor;
        std::string_view desktopId;
    };
    /// The suggested apps that have a Linux build, by the ids their installed desktop entries
    /// have: the distribution's or vendor's package first, then Flathub's (a Flatpak's entry is
    /// its app id). Messages and Outlook have no Linux build; WhatsApp, Teams and Notes stand in
    /// as the widely packaged clients and note apps of the desktops.
    // clang-format off
    static constexpr std::array<LinuxSuggestion, 19> linuxSuggestions{{
        {"com.apple.mail", "thunderbird"},                         // Debian
        {"com.apple.mail", "org.mozilla.Thunderbird"},             // Flathub
        {"com.apple.mail", "net.thunderbird.Thunderbird"},         // Fedora, Mozilla's builds
        {"com.apple.mail", "org.gnome.Evolution"},
        {"com.tinyspeck.slackmacgap", "slack"},                    // Slack's .deb
        {"com.tinyspeck.slackmacgap", "com.slack.Slack"},
        {"net.whatsapp.WhatsApp", "com.github.eneshecan.WhatsAppForLinux"},
        {"net.whatsapp.WhatsApp", "com.rtosta.zapzap"},            // ZapZap
        {"ru.keepcoder.Telegram", "org.telegram.desktop"},         // Debian and Flathub
        {"org.whispersystems.signal-desktop", "signal-desktop"},   // Signal's .deb
        {"org.whispersystems.signal-desktop", "org.signal.Signal"},
        {"com.hnc.Discord", "discord"},                            // Discord's .deb
        {"com.hnc.Discord", "com.discordapp.Discord"},
        {"com.microsoft.teams2", "teams-for-linux"},               // its .deb
        {"com.microsoft.teams2", "com.github.IsmaelMartinez.teams_for_linux"},
        {"com.apple.Notes", "org.gnome.Notes"},
        {"com.apple.Notes", "org.gnome.Gnote"},
        {"com.apple.Notes", "org.kde.knotes"},
        {"com.apple.Notes", "org.kde.marknote"},
    }};
    // clang-format on

    PrivateAppList(std::vector<std::string> bundleIDs, bool enabled);

    const std::vector<std::string>& bundleIDs() const { return bundleIDs_; }
    bool enabled = true;

    /// Whether `bundleID` is on the list (exact comparison); `enabled` is not looked at.
    bool contains(std::string_view bundleID) const;
    /// Removes `bundleID` when it is on the list, else appends it; the product's own identifier
    /// is ignored.
    void toggle(std::string_view bundleID);

    static PrivateAppList load(const UserDefaults& defaults);
    void save(UserDefaults& defaults) const;

    bool operator==(const PrivateAppList&) const = default;

  private:
    std::vector<std::string> bundleIDs_;
};

std::ostream& operator<<(std::ostream& out, const PrivateAppList& list);

}  // namespace torva
