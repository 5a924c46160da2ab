/*
 * Pins down the list of apps that PrivateAppList keeps: how it is cleaned, edited, stored and read
 * back. Construction, toggling and loading share the rules that an identifier appears once and
 * that the app's own identifier never gets in. Storage goes through an in-memory defaults object
 * under two separate keys, so either value can be absent or of the wrong type without affecting
 * the other. The last tests check the built-in suggestion tables, where every Linux entry must
 * point back to an entry of the main table.
 */
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/settings/LinuxAppIds.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace torva {
namespace {

using IDs = std::vector<std::string>;
const std::string self{Brand::bundleIdentifier};

TEST(PrivateAppList, CleaningKeepsFirstOccurrencesAndNeverItself) {
    // Five entries go in and three come out: the second mail entry and the app's own identifier
    // are dropped, while the empty string stays, because cleaning does not filter blanks.
    const PrivateAppList list{{"com.apple.mail", "com.hnc.Discord", self, "com.apple.mail", ""},
                              false};
    EXPECT_EQ(list.bundleIDs(), (IDs{"com.apple.mail", "com.hnc.Discord", ""}));
    EXPECT_FALSE(list.enabled);
}

TEST(PrivateAppList, ContainsAndToggle) {
    PrivateAppList list{{"com.apple.mail", "com.hnc.Discord"}, false};
    EXPECT_TRUE(list.contains("com.apple.mail"));  // whatever `enabled` says
    EXPECT_FALSE(list.contains("com.apple.Mail"));

    list.toggle("com.apple.Mail");  // another identifier: appended
    EXPECT_EQ(list.bundleIDs(), (IDs{"com.apple.mail", "com.hnc.Discord", "com.apple.Mail"}));
    list.toggle("com.apple.mail");
    EXPECT_EQ(list.bundleIDs(), (IDs{"com.hnc.Discord", "com.apple.Mail"}));
    // Toggling an identifier off and on again does not restore its old place: it was first before
    // its removal and is now last.
    list.toggle("com.apple.mail");
    EXPECT_EQ(list.bundleIDs(), (IDs{"com.hnc.Discord", "com.apple.Mail", "com.apple.mail"}));
    // Adding the app's own identifier is silently ignored, so the list stays as it was.
    list.toggle(self);
    EXPECT_EQ(list.bundleIDs(), (IDs{"com.hnc.Discord", "com.apple.Mail", "com.apple.mail"}));
}

TEST(PrivateAppList, StoredFormIsReadLeniently) {
    struct Case {
        const char* name;
        std::optional<PropertyValue> apps;
        std::optional<PropertyValue> enabled;
        PrivateAppList expected;
    };
    // A value of the wrong type counts as absent: the list falls back to empty and the flag to
    // true. One number in the array discards the whole array, not just that element. For the flag,
    // numbers are accepted, zero meaning false and the other numbers here true, but the string
    // "NO" is not, so it leaves the default.
    const std::vector<Case> cases{
        {"empty store", std::nullopt, std::nullopt, PrivateAppList{{}, true}},
        {"apps cleaned on load", PropertyValue::Array{"a", self, "b", "a"}, false,
         PrivateAppList{{"a", "b"}, false}},
        {"a single string", "com.apple.mail", std::nullopt, PrivateAppList{{}, true}},
        {"an array with a number", PropertyValue::Array{"a", 1}, std::nullopt,
         PrivateAppList{{}, true}},
        {"enabled as 0", std::nullopt, 0, PrivateAppList{{}, false}},
        {"enabled as 1", std::nullopt, 1, PrivateAppList{{}, true}},
        {"enabled as 5", std::nullopt, 5, PrivateAppList{{}, true}},
        {"enabled as a string", std::nullopt, "NO", PrivateAppList{{}, true}},
        {"enabled as 0.0", std::nullopt, 0.0, PrivateAppList{{}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryUserDefaults defaults;
        // A key is written only if the case has a value, which keeps a missing key distinct from
        // one of the wrong type.
        if (c.apps) {
            defaults.setObject("privateApps", *c.apps);
        }
        if (c.enabled) {
            defaults.setObject("privateAppsEnabled", *c.enabled);
        }
        EXPECT_EQ(PrivateAppList::load(defaults), c.expected);
    }
}

TEST(PrivateAppList, SaveAndLoad) {
    const PrivateAppList list{{"com.apple.Notes", "com.apple.mail"}, false};
    InMemoryUserDefaults defaults;
    list.save(defaults);
    // Comparing the whole store also catches an extra key, which a check of the two values alone
    // would miss.
    EXPECT_EQ(defaults.dictionaryRepresentation(),
              (PropertyValue::Dictionary{
                  {"privateApps", PropertyValue::Array{"com.apple.Notes", "com.apple.mail"}},
                  {"privateAppsEnabled", false}}));
    EXPECT_EQ(PrivateAppList::load(defaults), list);
}

TEST(PrivateAppList, Suggestions) {
    EXPECT_EQ(PrivateAppList::suggestions.size(), 10u);
    EXPECT_EQ(PrivateAppList::suggestions.front(), "com.apple.MobileSMS");
    EXPECT_EQ(PrivateAppList::suggestions[5], "org.whispersystems.signal-desktop");
    EXPECT_EQ(PrivateAppList::suggestions.back(), "com.apple.Notes");
}

// Each Linux id is one a desktop entry can have, names one app only, and stands for a suggestion.
TEST(PrivateAppList, LinuxSuggestions) {
    std::set<std::string_view> ids;
    for (const auto& [standsFor, desktopId] : PrivateAppList::linuxSuggestions) {
        SCOPED_TRACE(std::string{desktopId});
        EXPECT_TRUE(LinuxAppIds::isDesktopId(desktopId));
        // The second member of the insert result is false for an id already in the set, so a
        // duplicate fails here.
        EXPECT_TRUE(ids.insert(desktopId).second);
        EXPECT_NE(std::find(PrivateAppList::suggestions.begin(), PrivateAppList::suggestions.end(),
                            standsFor),
                  PrivateAppList::suggestions.end());
    }
}

}  // namespace
}  // namespace torva
