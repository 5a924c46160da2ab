/*
 * Checks how the interface-sound switch is worked out from a stored global preferences domain and
 * from a value the desktop publishes. The tests go from the inside out: first the decision on a
 * dictionary alone, then the same decision on files in a temporary settings folder, then the
 * current user's environment, and last the desktop's value set against the stored one. Sounds
 * count as on unless something readable says off. The table tests run one body per case, with the
 * case's name attached to a failure.
 */
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/InterfaceSounds.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <Support/FakeInterfaceSoundSetting.hpp>
#include <Support/TempFolder.hpp>

namespace torva {
namespace {

// Only a number or Boolean equal to zero switches sounds off. A missing key, another type or a key
// in different case leaves them on. Numbers are compared without truncation, so 0.4 is on while
// -0.0 is off, and NaN, which equals nothing, is on.
TEST(InterfaceSoundsTest, GlobalDomainDecision) {
    using Dictionary = PropertyValue::Dictionary;
    const std::string key{InterfaceSounds::enabledKey};
    struct Case {
        std::string name;
        std::optional<Dictionary> domain;
        bool enabled;
    };
    const Case cases[] = {
        {"no domain", std::nullopt, true},
        {"empty domain", Dictionary{}, true},
        {"key missing", Dictionary{{"AppleLocale", "en_US"}}, true},
        {"integer 0", Dictionary{{key, 0}}, false},
        {"integer 1", Dictionary{{key, 1}}, true},
        {"other integer", Dictionary{{key, -7}}, true},
        {"Boolean false", Dictionary{{key, false}}, false},
        {"Boolean true", Dictionary{{key, true}}, true},
        {"real 0.0", Dictionary{{key, 0.0}}, false},
        {"real -0.0", Dictionary{{key, -0.0}}, false},
        {"real 1.0", Dictionary{{key, 1.0}}, true},
        {"fraction that truncates to 0", Dictionary{{key, 0.4}}, true},
        {"not a number", Dictionary{{key, std::numeric_limits<double>::quiet_NaN()}}, true},
        {"text 0", Dictionary{{key, "0"}}, true},
        {"array", Dictionary{{key, PropertyValue::Array{PropertyValue{0}}}}, true},
        {"nested dictionary", Dictionary{{key, Dictionary{{key, 0}}}}, true},
        {"key in other case", Dictionary{{"com.apple.sound.uiaudio.Enabled", 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer stands for a domain that does not exist, which is a different input from
        // an empty dictionary though both give true.
        EXPECT_EQ(InterfaceSounds::enabled(c.domain ? &*c.domain : nullptr), c.enabled);
    }
}

// The global domain as the persistent store keeps it: "GlobalPreferences.plist" beside the
// main app's domain in the settings folder.
TEST(InterfaceSoundsTest, GlobalDomainIsReadFromTheSettingsFolder) {
    const std::string key{InterfaceSounds::enabledKey};
    const std::string app{Brand::bundleIdentifier};
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path& folder)> prepare;
        bool enabled;
    };
    // Builds a preparation step that saves the value in the global domain. The inner lambda copies
    // key and value, since the parameter is gone by the time the case runs.
    auto store = [&](PropertyValue value) {
        return [key, value](const std::filesystem::path& folder) {
            PersistentUserDefaults global{folder, std::string{InterfaceSounds::globalDomainName}};
            global.setObject(key, value);
            global.synchronize();
        };
    };
    auto write = [](std::string bytes) {
        return [bytes](const std::filesystem::path& folder) {
            // An output stream does not create missing folders, so without this the bytes could be
            // lost and the case would pass as if there were no file.
            std::filesystem::create_directories(folder);
            std::ofstream{folder / "GlobalPreferences.plist", std::ios::binary} << bytes;
        };
    };
    const Case cases[] = {
        {"no file", [](const std::filesystem::path&) {}, true},
        {"switched off", store(PropertyValue{0}), false},
        {"switched on", store(PropertyValue{1}), true},
        {"Boolean false", store(PropertyValue{false}), false},
        {"text 0", store(PropertyValue{"0"}), true},
        {"damaged file", write("<?xml version=\"1.0\"?><plist><dict><key>"), true},
        {"not a dictionary", write("bplist00"), true},
        {"the key in the app's own domain only",
         [&](const std::filesystem::path& folder) {
             // Writes a zero under the app's own domain and leaves the global one absent; the
             // expected true shows that the app's value does not count.
             PersistentUserDefaults own{folder, app};
             own.setObject(key, PropertyValue{0});
             own.synchronize();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        c.prepare(folder.path());
        // Opened on the app's domain after the files are in place, so the global value has to be
        // found from a store that was not opened on it.
        const PersistentUserDefaults defaults{folder.path(), app};
        EXPECT_EQ(InterfaceSounds::enabled(defaults), c.enabled);
    }
}

TEST(InterfaceSoundsTest, CurrentUserReadsAnewOnEveryCall) {
    test::TempFolder folder;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv. An empty optional remembers
    // that the variable was unset, so it is removed again afterwards.
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>{saved} : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    const auto settings = folder.path() / "Kavra";
    const bool before = InterfaceSounds::enabled();
    {
        PersistentUserDefaults global{settings, std::string{InterfaceSounds::globalDomainName}};
        global.setObject(InterfaceSounds::enabledKey, PropertyValue{0});
        global.synchronize();
    }
    // The same process asks three times while the file is absent, holds 0, then is deleted; a
    // remembered answer would fail the second or third check.
    const bool off = InterfaceSounds::enabled();
    std::filesystem::remove(settings / "GlobalPreferences.plist");
    const bool after = InterfaceSounds::enabled();
    if (previous) {
        ::setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // Checked only once the environment is restored, from results saved earlier.
    EXPECT_TRUE(before);
    EXPECT_FALSE(off);
    EXPECT_TRUE(after);
}

// The desktop's published value decides whenever there is one, whatever the stored domain
// says; without one the stored domain decides, and the source says which did.
TEST(InterfaceSoundsTest, TheDesktopDecidesFirstAndTheStoredDomainWithoutIt) {
    using InterfaceSounds::Setting;
    using InterfaceSounds::Source;
    const std::string key{InterfaceSounds::enabledKey};
    struct Case {
        std::string name;
        std::optional<bool> published;
        std::optional<int> stored;
        Setting setting;
    };
    const Case cases[] = {
        {"desktop off, stored on", false, 1, {false, Source::desktop}},
        {"desktop on, stored off", true, 0, {true, Source::desktop}},
        {"desktop off, nothing stored", false, std::nullopt, {false, Source::desktop}},
        {"no desktop value, stored off", std::nullopt, 0, {false, Source::storedDomain}},
        {"no desktop value, nothing stored",
         std::nullopt,
         std::nullopt,
         {true, Source::storedDomain}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryUserDefaults defaults;
        // With nothing stored the domain stays unset, and the default of true is still reported as
        // coming from the stored domain.
        if (c.stored) {
            defaults.setPersistentDomain(std::string{InterfaceSounds::globalDomainName},
                                         {{key, *c.stored}});
        }
        EXPECT_EQ(InterfaceSounds::setting(c.published, defaults), c.setting);
    }
}

TEST(InterfaceSoundsTest, AskingThePortReadsTheDesktopAnewEachTime) {
    test::FakeInterfaceSoundSetting desktop;
    desktop.publish(false);
    EXPECT_FALSE(InterfaceSounds::enabled(desktop));
    desktop.publish(true);
    EXPECT_EQ(InterfaceSounds::setting(desktop),
              (InterfaceSounds::Setting{true, InterfaceSounds::Source::desktop}));
    // One read for each of the two questions above; a cached answer would leave the count at 1.
    EXPECT_EQ(desktop.reads, 2);
}

}  // namespace
}  // namespace torva
