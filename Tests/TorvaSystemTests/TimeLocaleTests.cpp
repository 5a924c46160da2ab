// The locale and time zone times are written in, as the C library would choose them.

#include <TorvaSystem/TimeLocale.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.hpp"

namespace torva::test {
namespace {

using TimeLocale::Environment;

TEST(TimeLocaleTest, TheLocaleFollowsTheCLibrarysOrder) {
    struct Case {
        Environment environment;
        const char* locale;
    };
    // The first three fields are tried in order and the first usable one wins. Codeset and
    // modifier are cut off, so "de_DE.UTF-8@euro" gives "de_DE". An empty value is passed over, as
    // is ".UTF-8", which has no name left after the cut. "C" and "POSIX" count as a choice and end
    // the search, so "fr_FR" after "C" is not reached. With nothing set the result is "en".
    const Case cases[] = {
        {{"de_DE.UTF-8@euro", "fr_FR", "en_GB", {}}, "de_DE"},
        {{"", "fr_FR.UTF-8", "en_GB", {}}, "fr_FR"},
        {{{}, {}, "en_GB.UTF-8", {}}, "en_GB"},
        {{"C", "fr_FR", {}, {}}, "en_US_POSIX"},
        {{{}, "POSIX", {}, {}}, "en_US_POSIX"},
        {{{}, {}, "C.UTF-8", {}}, "en_US_POSIX"},
        {{".UTF-8", {}, "sv_SE", {}}, "sv_SE"},
        {{}, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(TimeLocale::locale(c.environment), c.locale);
    }
}

TEST(TimeLocaleTest, TheTimeZoneComesFromTZThenTheSystemsFiles) {
    TempFolder folder;
    // The zone name is the part of the path after "zoneinfo", so the tree can sit under a
    // temporary root and still give "Europe/Berlin".
    const auto zoneinfo = folder / "usr/share/zoneinfo/Europe";
    std::filesystem::create_directories(zoneinfo);
    std::ofstream{zoneinfo / "Berlin"} << "TZif";
    const auto linked = folder / "localtime";
    std::filesystem::create_symlink(zoneinfo / "Berlin", linked);
    // A regular file with the same content as Berlin but no link target, so its path gives no zone
    // name.
    const auto copied = folder / "localtime-copy";
    std::ofstream{copied} << "TZif";
    const auto timezone = folder / "timezone";
    // The newline must not end up in the zone name: the expected value is "Asia/Tokyo" without it.
    std::ofstream{timezone} << "Asia/Tokyo\n";
    // Never created, so it serves as a missing file for both path arguments.
    const auto none = folder / "none";

    struct Case {
        const char* name;
        // Unset and empty differ: nullopt moves on to the files, while "" means UTC even though
        // the link is there.
        std::optional<std::string> tz;
        std::filesystem::path localtime;
        std::filesystem::path timezoneFile;
        const char* zone;
    };
    const Case cases[] = {
        {"TZ", "America/New_York", linked, timezone, "America/New_York"},
        {"TZ with a colon", ":Europe/Paris", linked, timezone, "Europe/Paris"},
        {"TZ a zoneinfo path", "/usr/share/zoneinfo/Asia/Kolkata", linked, timezone,
         "Asia/Kolkata"},
        {"an empty TZ is UTC", "", linked, timezone, "UTC"},
        {"the link", std::nullopt, linked, timezone, "Europe/Berlin"},
        {"a copied localtime: the zone file", std::nullopt, copied, timezone, "Asia/Tokyo"},
        {"nothing at all", std::nullopt, none, none, "UTC"},
        {"TZ naming the link", ":" + linked.string(), none, none, "Europe/Berlin"},
        {"TZ naming a copy: as if unset", copied.string(), linked, timezone, "Europe/Berlin"},
    };
    const auto noHost = [] { return std::string{}; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TimeLocale::timeZone({{}, {}, {}, c.tz}, c.localtime, c.timezoneFile, noHost),
                  c.zone);
    }
    // Without any file, the zone ICU finds for the host.
    EXPECT_EQ(TimeLocale::timeZone({}, none, none, [] { return std::string{"Asia/Kolkata"}; }),
              "Asia/Kolkata");
}

}  // namespace
}  // namespace torva::test
