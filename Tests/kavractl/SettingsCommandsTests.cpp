// Black-box tests of kavractl's settings commands: defaults, prefs and url parse. Every kavractl
// run is its own process, so a value written by one run and read by the next has crossed a
// process boundary through the domain file.

#include <TorvaCore/settings/Preferences.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <Support/RunProcess.hpp>
#include <Support/TempFolder.hpp>

#include <fstream>
#include <thread>

namespace torva {
namespace {

using test::ProcessResult;

// Each test gets an empty settings folder of its own, handed to the child through XDG_CONFIG_HOME.
// A domain is the file `<domain>.plist` in the Kavra folder below it, so a test can also read or
// prepare domains directly, without kavractl.
class SettingsCommands : public ::testing::Test {
  protected:
    ProcessResult kavractl(const std::vector<std::string>& args) {
        return test::runKavractl(args, {}, {{"XDG_CONFIG_HOME", config_.path().string()}});
    }
    // The parent of the settings folder, where a domain name with "../" would end up.
    std::filesystem::path configFolder() const { return config_.path(); }
    std::filesystem::path settingsFolder() const { return config_.path() / "Kavra"; }

  private:
    test::TempFolder config_;
};

TEST_F(SettingsCommands, WriteInOneProcessReadInAnother) {
    const std::string domain = "net.kavralabs.Kavra";
    struct Write {
        std::vector<std::string> args;
        PropertyValue stored;
    };
    // The first argument is the key, the rest is the value with an optional type flag. Without a
    // flag the value is stored as text, so "-5" stays a string and is not taken for an option.
    // After `-string` even "-int" is plain text, and an empty string is stored, not treated as
    // missing.
    const std::vector<Write> writes{
        {{"lockStyle", "solid"}, "solid"},
        {{"lockIntensity", "-int", "40"}, 40},
        {{"idleLockAfter", "-float", "90.5"}, 90.5},
        {{"soundsOn", "-bool", "YES"}, true},
        {{"showsClock", "-bool", "false"}, false},
        {{"awayMessage", "-string", "-int"}, "-int"},
        {{"shortcut.lockMac", "-string", ""}, ""},
        {{"privateApps", "-array", "com.apple.mail", "net.kavralabs.Kavra"},
         PropertyValue::Array{"com.apple.mail", "net.kavralabs.Kavra"}},
        {{"negative", "-5"}, "-5"},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.args.front());
        std::vector<std::string> args{"defaults", "write", domain};
        args.insert(args.end(), w.args.begin(), w.args.end());
        const auto result = kavractl(args);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    // This process reads what the others wrote.
    const PersistentUserDefaults store{settingsFolder(), domain};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.args.front());
        EXPECT_EQ(store.objectForKey(w.args.front()), w.stored);
    }

    const auto one = kavractl({"defaults", "read", domain, "lockIntensity"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "40\n");
    const auto json = kavractl({"--json", "defaults", "read", domain});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto all = nlohmann::json::parse(json.out);
    EXPECT_EQ(all["soundsOn"], true);
    EXPECT_EQ(all["privateApps"], nlohmann::json({"com.apple.mail", "net.kavralabs.Kavra"}));

    // The same stored values, now as the app's preferences. What was never written shows its
    // default, such as the tint "auto".
    const auto prefs = kavractl({"prefs", "--json"});
    ASSERT_EQ(prefs.status, 0) << prefs.err;
    const auto loaded = nlohmann::json::parse(prefs.out);
    EXPECT_EQ(loaded["preferences"]["lockStyle"], "solid");
    EXPECT_EQ(loaded["preferences"]["lockIntensity"], 40);
    EXPECT_EQ(loaded["preferences"]["tint"], "auto");
    EXPECT_EQ(loaded["preferences"]["showsClock"], false);
    EXPECT_EQ(loaded["preferences"]["soundsOn"], true);
    EXPECT_EQ(loaded["preferences"]["awayMessage"], "-int");
    // An empty string means that the user removed the shortcut, so lockMac is null, while lockApp
    // was never written and keeps its default.
    EXPECT_EQ(loaded["preferences"]["shortcuts"],
              nlohmann::json::parse(R"({"lockMac": null, "lockApp": "37:3:L",
                                        "quickBlur": null, "focusBlur": null})"));
    // Of these only idleLockAfter was stored; the others are defaults, with null for a trigger
    // that is off.
    EXPECT_EQ(loaded["triggers"], nlohmann::json::parse(R"({"hotCorner": null,
        "hotCornerAction": "lock", "idleBlurAfter": null, "idleLockAfter": 90.5,
        "handOffAfter": 1800.0})"));
    // The app's own id was stored in the list too, but it is dropped on loading, so only the mail
    // app is left.
    EXPECT_EQ(loaded["privateApps"],
              nlohmann::json::parse(R"({"bundleIDs": ["com.apple.mail"], "enabled": true})"));
    EXPECT_EQ(loaded["onboardingDone"], false);

    const auto removed = kavractl({"defaults", "delete", domain, "lockIntensity"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    const auto missing = kavractl({"defaults", "read", domain, "lockIntensity"});
    EXPECT_EQ(missing.status, 1);
    // Deleting a key that is already gone is reported with status 1, as reading it is.
    EXPECT_EQ(kavractl({"defaults", "delete", domain, "lockIntensity"}).status, 1);
    EXPECT_EQ(PersistentUserDefaults(settingsFolder(), domain).objectForKey("lockIntensity"),
              std::nullopt);
}

// Twelve processes each add one key to the same domain file. If a writer saved the content it had
// read before another one finished, that other key would be lost, so finding all twelve shows that
// the writes do not overwrite each other.
TEST_F(SettingsCommands, ConcurrentWritersKeepEachOthersKeys) {
    constexpr int writers = 12;
    std::vector<std::thread> threads;
    // Sized in advance, so that each thread fills its own slot and the vector never moves; no lock
    // is needed.
    std::vector<ProcessResult> results(writers);
    for (int i = 0; i < writers; ++i) {
        // The index is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([this, i, &results] {
            results[static_cast<std::size_t>(i)] = kavractl(
                {"defaults", "write", "d", "key" + std::to_string(i), "-int", std::to_string(i)});
        });
    }
    for (auto& thread : threads) {
        // The results and the file are looked at only after the last writer is done.
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result.status, 0) << result.err;
    }
    const PersistentUserDefaults store{settingsFolder(), "d"};
    for (int i = 0; i < writers; ++i) {
        EXPECT_EQ(store.integerForKey("key" + std::to_string(i)), i) << i;
    }
}

TEST_F(SettingsCommands, PrefsOfAnotherDomainAndOfAnEmptyOne) {
    {
        PersistentUserDefaults store{settingsFolder(), "test.domain"};
        Preferences p;
        p.tint = OverlayTint::dark;
        p.save(store);
        store.setBool("onboardingCompleted", true);
        // Written out before the child starts, since the file is all that the two processes share.
        store.synchronize();
    }
    const auto other = kavractl({"prefs", "--domain", "test.domain", "--json"});
    ASSERT_EQ(other.status, 0) << other.err;
    const auto loaded = nlohmann::json::parse(other.out);
    EXPECT_EQ(loaded["preferences"]["tint"], "dark");
    // The stored key is onboardingCompleted; the output calls it onboardingDone.
    EXPECT_EQ(loaded["onboardingDone"], true);

    // Without `--domain` the app's own domain is read. It has no file here, so the defaults are
    // printed.
    const auto empty = kavractl({"prefs"});
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_NE(empty.out.find("lockStyle             frosted"), std::string::npos) << empty.out;
    EXPECT_NE(empty.out.find("shortcut.lockMac      Super+L (37:1:L)"), std::string::npos);
    // Reading writes nothing.
    EXPECT_FALSE(std::filesystem::exists(settingsFolder() / "net.kavralabs.Kavra.plist"));
}

TEST_F(SettingsCommands, ADamagedDomainReadsEmptyAndIsKeptAside) {
    // An output stream creates a file but not its folder, so the folder has to exist first.
    std::filesystem::create_directories(settingsFolder());
    { std::ofstream(settingsFolder() / "d.plist") << "not a property list"; }
    // Damage is not a failure for a reader: the status is 0 and the output an empty, valid object,
    // while the complaint goes to standard error, where it cannot spoil the JSON.
    const auto read = kavractl({"--json", "defaults", "read", "d"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, "{}\n");
    EXPECT_NE(read.err.find("cannot be read as a domain"), std::string::npos) << read.err;

    // The write is what moves the damaged file aside. The old bytes stay in `d.plist.corrupt`, and
    // the domain starts afresh with just the new key.
    ASSERT_EQ(kavractl({"defaults", "write", "d", "k", "v"}).status, 0);
    std::ifstream aside(settingsFolder() / "d.plist.corrupt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "not a property list");
    const auto again = kavractl({"defaults", "read", "d", "k"});
    EXPECT_EQ(again.out, "v\n");
}

TEST_F(SettingsCommands, ReadPrintsRealsInTheirShortestPlainForm) {
    struct Case {
        const char* key;
        PropertyValue stored;
        std::string text;
    };
    // A whole number loses its ".0", and 0.1 is not stretched to all the digits of its binary
    // value. The 15 digits of 999999999999999 are still written out, while 1e300 and 1e-7 take an
    // exponent.
    const std::vector<Case> cases{
        {"dateSeconds", 1740000000.0, "1740000000"},
        {"fraction", 0.1, "0.1"},
        {"negativeWhole", -30.0, "-30"},
        {"lastWithoutExponent", 999999999999999.0, "999999999999999"},
        {"huge", 1e300, "1e+300"},
        {"tiny", 1e-7, "1e-07"},
    };
    // Stored directly as reals, so the test covers the printing alone and not how `-float` reads
    // its argument.
    PersistentUserDefaults store{settingsFolder(), "d"};
    for (const auto& c : cases) {
        store.setObject(c.key, c.stored);
    }
    store.synchronize();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto result = kavractl({"defaults", "read", "d", c.key});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.text + "\n");
    }
    // The listing of a whole domain has to use the same short form as a single key.
    const auto all = kavractl({"defaults", "read", "d"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("dateSeconds = 1740000000;"), std::string::npos) << all.out;
}

TEST_F(SettingsCommands, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // A status of 2 means that the command itself is malformed: a domain name that contains a
    // slash or starts with a dot, a value that does not fit its flag, an unknown flag, or a
    // missing or surplus value. The last row is well formed and merely finds no such domain, which
    // is 1.
    const std::vector<Case> cases{
        {{"defaults", "write", "../escape", "k", "v"}, 2},
        {{"defaults", "write", "a/b", "k", "v"}, 2},
        {{"defaults", "write", "..", "k", "v"}, 2},
        {{"defaults", "read", ".hidden"}, 2},
        {{"prefs", "--domain", "../../etc"}, 2},
        {{"defaults", "write", "d", "k", "-int", "ten"}, 2},
        {{"defaults", "write", "d", "k", "-bool", "perhaps"}, 2},
        {{"defaults", "write", "d", "k", "-float", "inf"}, 2},
        {{"defaults", "write", "d", "k", "-date", "x"}, 2},
        {{"defaults", "write", "d", "k", "one", "two"}, 2},
        {{"defaults", "write", "d", "k"}, 2},
        {{"defaults", "read", "missing"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto result = kavractl(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_FALSE(result.err.empty());
    }
    // From the settings folder, "../escape" would lead here, one level up.
    EXPECT_FALSE(std::filesystem::exists(configFolder() / "escape.plist"));
    // Several of the failed writes named the domain "d", and a refused value must not leave even
    // an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(settingsFolder() / "d.plist"));
}

TEST_F(SettingsCommands, URLParse) {
    struct Case {
        std::string url;
        int status;
        std::string out;
    };
    // Letter case is ignored, %74 is decoded to "t" before the word is compared, and a query such
    // as "?x=1" is skipped. The word after private has to be a known switch, so "enable" is no
    // command, and neither is a familiar word under another scheme.
    const std::vector<Case> cases{
        {"kavra://lock", 0, "lock\n"},
        {"KAVRA://Blur/ON", 0, "quickBlur(on)\n"},
        {"kavra://private/%74oggle", 0, "privateApps(toggle)\n"},
        {"kavra://focus/off?x=1", 0, "focusBlur(off)\n"},
        {"kavra://private/enable", 1, ""},
        {"other://lock", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto result = kavractl({"url", "parse", c.url});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.status == 0 ? "" : "not a command\n");
    }
    const auto json = kavractl({"--json", "url", "parse", "kavra://blur/on"});
    EXPECT_EQ(nlohmann::json::parse(json.out),
              nlohmann::json::parse(R"({"command": "quickBlur", "switch": "on"})"));
}

}  // namespace
}  // namespace torva
