/*
 * Runs the settings store against real files in temporary folders, from finding the folder and
 * checking domain names to saving, merging and recovering. A store keeps changes in memory until
 * synchronize or its destructor writes them to the domain's ".plist" file. The tests therefore
 * look at the raw bytes or open another store on the same folder, which shows what really reached
 * the disk. Typed settings such as Preferences and TriggerSettings are saved and loaded through
 * the same store. The last two tests exchange files with plistlib in both directions and need
 * /usr/bin/python3.
 */
#include <TorvaCore/foundation/AtomicFile.hpp>
#include <TorvaCore/settings/HotCorner.hpp>
#include <TorvaCore/settings/Preferences.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>
#include <TorvaCore/settings/PropertyList.hpp>
#include <TorvaCore/settings/TriggerSettings.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include <Support/RunProcess.hpp>
#include <Support/TempFolder.hpp>

namespace torva {
namespace {

using test::runProcess;
using test::TempFolder;

// Reads the raw bytes without going through the store. A file that can't be opened gives an empty
// string, so a missing file and an empty one look the same here.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders first, since a stream doesn't create them. The temporary stream is
// closed at the end of its statement, so the bytes are in place before a store is opened.
void put(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Only an absolute first argument is used. A relative, empty or absent one falls back to ".config"
// under the home folder, and "Kavra" is appended either way.
TEST(SettingsFolder, Resolve) {
    using std::filesystem::path;
    EXPECT_EQ(SettingsFolder::resolve("/x/config", "/home/a"), path("/x/config/Kavra"));
    EXPECT_EQ(SettingsFolder::resolve("relative", "/home/a"), path("/home/a/.config/Kavra"));
    EXPECT_EQ(SettingsFolder::resolve("", "/home/a"), path("/home/a/.config/Kavra"));
    EXPECT_EQ(SettingsFolder::resolve(std::nullopt, "/home/a"), path("/home/a/.config/Kavra"));
}

// A bad name is treated differently in two places: as a store's own domain it throws, while asking
// an existing store for another domain by that name just answers nothing.
TEST(PersistentUserDefaults, DomainNamesCannotLeaveTheFolder) {
    struct Case {
        std::string name;
        bool valid;
    };
    // The name with a null byte is built with its length, 3. Without it the text would end at the
    // null and become "a", which holds nothing to refuse. The last two rows show that the longest
    // allowed length is itself still valid.
    const std::vector<Case> cases{
        {"net.kavralabs.Kavra", true},
        {"NSGlobalDomain", true},
        {"a b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../escape", false},
        {"a/b", false},
        {"/etc/passwd", false},
        {".hidden", false},
        {std::string("a\0b", 3), false},
        {std::string(PersistentUserDefaults::maxDomainNameLength, 'x'), true},
        {std::string(PersistentUserDefaults::maxDomainNameLength + 1, 'x'), false},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PersistentUserDefaults::isValidDomainName(c.name), c.valid);
        if (c.valid) {
            EXPECT_NO_THROW(PersistentUserDefaults(folder.path(), c.name));
        } else {
            EXPECT_THROW(PersistentUserDefaults(folder.path(), c.name), std::invalid_argument);
            const PersistentUserDefaults store{folder.path(), "d"};
            EXPECT_EQ(store.persistentDomainForName(c.name), std::nullopt);
        }
    }
}

// The inner scope ends the first store before the second is opened, so every value checked below
// has made the trip through the file.
TEST(PersistentUserDefaults, SettingsSurviveANewStore) {
    TempFolder folder;
    const auto config = folder / "config";
    {
        PersistentUserDefaults store{config, "net.kavralabs.Kavra"};
        EXPECT_TRUE(store.dictionaryRepresentation().empty());
        Preferences p;
        p.lockStyle = LockStyle::solid;
        p.awayMessage = "back soon";
        // A cleared shortcut has to come back cleared, so having none must survive the save like
        // any other choice.
        p.shortcuts.lockMac = std::nullopt;
        p.save(store);
        TriggerSettings{TriggerSettings::Corner::topLeft, TriggerSettings::CornerAction::quickBlur,
                        60, std::nullopt, std::nullopt}
            .save(store);
        EXPECT_TRUE(store.hasUnsavedChanges());
        EXPECT_FALSE(std::filesystem::exists(store.url()));  // nothing written before a save
        store.synchronize();
        EXPECT_FALSE(store.hasUnsavedChanges());
        // These eight bytes begin a binary property list, so the store saves in that form and not
        // as XML.
        EXPECT_EQ(contents(store.url()).substr(0, 8), "bplist00");
        const auto perms = std::filesystem::status(store.url()).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
    }
    const PersistentUserDefaults reopened{config, "net.kavralabs.Kavra"};
    const auto p = Preferences::load(reopened);
    EXPECT_EQ(p.lockStyle, LockStyle::solid);
    EXPECT_EQ(p.awayMessage, "back soon");
    EXPECT_EQ(p.shortcuts.lockMac, std::nullopt);
    const auto t = TriggerSettings::load(reopened);
    EXPECT_EQ(t.hotCorner, TriggerSettings::Corner::topLeft);
    EXPECT_EQ(t.idleBlurAfter, 60);
    EXPECT_EQ(t.handOffAfter, std::nullopt);
}

// The temporary store is destroyed at the end of its statement without a call to synchronize, so
// the 7 can only have been written by the destructor.
TEST(PersistentUserDefaults, UnsavedChangesAreSavedWhenTheStoreGoes) {
    TempFolder folder;
    { PersistentUserDefaults{folder.path(), "d"}.setInteger("n", 7); }
    EXPECT_EQ(PersistentUserDefaults(folder.path(), "d").integerForKey("n"), 7);
}

// Both stores open before anything is saved, so the second knows nothing of what the first writes.
// Its save must apply just its own changes to the file as it now stands: "kept" survives, "added"
// joins it and "removed" goes.
TEST(PersistentUserDefaults, SavesMergeWithWhatAnotherWriterSaved) {
    TempFolder folder;
    PersistentUserDefaults first{folder.path(), "d"};
    PersistentUserDefaults second{folder.path(), "d"};
    first.setObject("kept", "by first");
    first.setObject("removed", 1);
    first.synchronize();
    second.setObject("added", "by second");
    // The second store has never seen this key. The removal must still be remembered as a change,
    // or the value saved by the first would stay in the file.
    second.removeObjectForKey("removed");
    second.synchronize();
    EXPECT_EQ(second.dictionaryRepresentation(),
              (PropertyValue::Dictionary{{"kept", "by first"}, {"added", "by second"}}));
    EXPECT_EQ(first.stringForKey("added"), std::nullopt);  // until it reads again
    // The first store has nothing to save by now, yet synchronize also brings in what others have
    // written.
    first.synchronize();
    EXPECT_EQ(first.stringForKey("added"), "by second");
    EXPECT_EQ(first.objectForKey("removed"), std::nullopt);
}

// Damage must cost neither a crash nor the old bytes. Reading gives defaults, the file is left
// alone while there is nothing to save, and the first real save moves it aside before a new one
// takes its place.
TEST(PersistentUserDefaults, DamagedFilesReadEmptyAndAreKeptAside) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The array is a well-formed property list, but a domain has to be a dictionary, so it counts
    // as damaged just like text that can't be parsed.
    const std::vector<Case> cases{
        {"not a property list", "this is not a property list"},
        {"truncated", PropertyList::encode(PropertyValue{PropertyValue::Dictionary{
                                               {"lockStyle", "solid"}, {"x", 1}}})
                          .substr(0, 30)},
        {"foreign: an array at the top",
         PropertyList::encode(PropertyValue{PropertyValue::Array{"a"}})},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto file = folder / "d.plist";
        put(file, c.bytes);
        PersistentUserDefaults store{folder.path(), "d"};
        EXPECT_TRUE(store.dictionaryRepresentation().empty());
        EXPECT_EQ(store.persistentDomainForName("d"), std::nullopt);
        EXPECT_EQ(Preferences::load(store), Preferences{});

        store.synchronize();  // nothing to save: the damaged file stays where it is
        EXPECT_EQ(contents(file), c.bytes);

        store.setBool("soundsOn", true);
        store.synchronize();
        EXPECT_EQ(contents(folder / "d.plist.corrupt"), c.bytes);
        EXPECT_TRUE(PersistentUserDefaults(folder.path(), "d").boolForKey("soundsOn"));

        // A second damaged file does not replace the first one kept aside.
        put(file, "damaged again");
        // A new store is needed to meet the second damaged file. Its copy gets the suffix ".1",
        // because the name ".corrupt" is already taken by the first.
        PersistentUserDefaults again{folder.path(), "d"};
        again.setBool("soundsOn", false);
        again.synchronize();
        EXPECT_EQ(contents(folder / "d.plist.corrupt"), c.bytes);
        EXPECT_EQ(contents(folder / "d.plist.corrupt.1"), "damaged again");
    }
}

// Covers two kinds of failure: a folder that can't be created and a value that can't be stored. In
// both the changes stay in memory, so a later save can still succeed.
TEST(PersistentUserDefaults, AFailedSaveKeepsTheChangesAndTheFile) {
    TempFolder folder;
    put(folder / "blocker", "a file where the folder should be");
    // Opening the store on an impossible folder doesn't fail, only saving does. The change is
    // still unsaved when this store is destroyed, so its destructor meets the same failure and
    // must not let an exception out, which would end the program.
    PersistentUserDefaults store{folder / "blocker" / "Kavra", "d"};
    store.setInteger("n", 1);
    EXPECT_THROW(store.synchronize(), std::filesystem::filesystem_error);
    EXPECT_TRUE(store.hasUnsavedChanges());
    EXPECT_EQ(store.integerForKey("n"), 1);

    PersistentUserDefaults good{folder.path(), "d"};
    good.setInteger("n", 1);
    good.synchronize();
    const std::string before = contents(good.url());
    // The length 10 counts "nul", the null byte and "inside" (3 + 1 + 6). Without it the text
    // would stop at the null and be saved without trouble.
    good.setObject("bad", std::string("nul\0inside", 10));
    EXPECT_THROW(good.synchronize(), std::invalid_argument);
    // The failed save must leave the good file byte for byte as it was, so the value has to be
    // refused before the file is replaced.
    EXPECT_EQ(contents(good.url()), before);
    // Taking out the one bad value is enough to make the store usable again, and the next save
    // clears the unsaved state.
    good.removeObjectForKey("bad");
    good.synchronize();
    EXPECT_FALSE(good.hasUnsavedChanges());
}

// The file is written as XML here, so reading by name must accept that form too. Of the two
// corners only the one set to 13 counts as used; a value of 1 leaves the corner free.
TEST(PersistentUserDefaults, OtherDomainsAreReadByName) {
    TempFolder folder;
    put(folder / "com.apple.dock.plist",
        PropertyList::encodeXML(PropertyValue{
            PropertyValue::Dictionary{{"wvous-tl-corner", 1}, {"wvous-br-corner", 13}}}));
    const PersistentUserDefaults store{folder.path(), "net.kavralabs.Kavra"};
    const auto dock = store.persistentDomainForName("com.apple.dock");
    ASSERT_TRUE(dock);
    EXPECT_EQ(HotCorner::cornersMacOSUses(*dock),
              std::set<TriggerSettings::Corner>{TriggerSettings::Corner::bottomRight});
    EXPECT_EQ(store.persistentDomainForName("com.apple.finder"), std::nullopt);
}

// Property lists written by another tool: python3's plistlib, in both forms.
TEST(PersistentUserDefaults, ReadsPropertyListsWrittenByPython) {
    // Several values are off on purpose: an intensity that is too low, spaces around the message,
    // an empty shortcut, a private app listed twice and a delay of 0. The checks below show what
    // loading makes of each.
    const std::string script = R"(
import datetime, plistlib, sys
domain = {
    "lockStyle": "ambient", "lockIntensity": 40, "focusBlurIntensity": 5,
    "overlayTint": "dark", "showsClock": False, "soundsOn": True,
    "awayMessage": "  héllo 👋  ", "shortcut.lockMac": "", "shortcut.quickBlur": "96:4:F5",
    "privateApps": ["com.apple.mail", "net.kavralabs.Kavra", "com.apple.mail"],
    "privateAppsEnabled": False, "hotCorner": "bottomLeft", "idleLockAfter": 300.5,
    "handOffAfter": 0, "negative": -42, "data": b"\x00\xff",
    "date": datetime.datetime(2024, 5, 6, 7, 8, 9),
    "nested": {"list": [1, 2.5, "x"]},
}
form = plistlib.FMT_BINARY if sys.argv[2] == "binary" else plistlib.FMT_XML
with open(sys.argv[1], "wb") as f:
    plistlib.dump(domain, f, fmt=form)
)";
    for (const std::string form : {"binary", "xml"}) {
        SCOPED_TRACE(form);
        TempFolder folder;
        // With "-c" the arguments after the script start at sys.argv[1], so the path comes first
        // and the form second.
        const auto result =
            runProcess("/usr/bin/python3", {"-c", script, (folder / "d.plist").string(), form});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(contents(folder / "d.plist").substr(0, 6),
                  form == "binary" ? "bplist" : "<?xml ");

        const PersistentUserDefaults store{folder.path(), "d"};
        EXPECT_EQ(store.objectForKey("negative"), PropertyValue{-42});
        EXPECT_EQ(store.objectForKey("data"), PropertyValue(PropertyValue::Data{0, 255}));
        // 1714979289 is 2024-05-06 07:08:09 in UTC. The script gives its date no time zone, and it
        // must be read as UTC whatever zone the machine is in.
        EXPECT_EQ(store.objectForKey("date"), PropertyValue{dateFromUnixSeconds(1714979289)});
        EXPECT_EQ(store.objectForKey("nested"), (PropertyValue{PropertyValue::Dictionary{
                                                    {"list", PropertyValue::Array{1, 2.5, "x"}}}}));

        // The store returns values as they stand, and the typed settings tidy them on loading: the
        // blur intensity 5 is raised to 8 and the message loses its outer spaces.
        const auto p = Preferences::load(store);
        EXPECT_EQ(p.lockStyle, LockStyle::ambient);
        EXPECT_EQ(p.lockIntensity, 40);
        EXPECT_EQ(p.focusBlurIntensity, 8);
        EXPECT_EQ(p.tint, OverlayTint::dark);
        EXPECT_FALSE(p.showsClock);
        EXPECT_TRUE(p.soundsOn);
        EXPECT_EQ(p.awayMessage, "héllo 👋");
        EXPECT_EQ(p.shortcuts.lockMac, std::nullopt);
        // "96:4:F5" splits into the key code 96, the modifier bits 4, which stand for control, and
        // the label "F5".
        EXPECT_EQ(p.shortcuts.quickBlur,
                  (Shortcut{96, "F5", Shortcut::Modifiers{Shortcut::Modifiers::control}}));
        // Three entries shrink to one: the repeated mail app is kept once, and the app's own
        // identifier is dropped from its list.
        EXPECT_EQ(PrivateAppList::load(store), (PrivateAppList{{"com.apple.mail"}, false}));
        const auto t = TriggerSettings::load(store);
        EXPECT_EQ(t.hotCorner, TriggerSettings::Corner::bottomLeft);
        EXPECT_EQ(t.idleLockAfter, 300.5);
        // A delay of 0 loads as no delay set, while the 300.5 above keeps its fraction.
        EXPECT_EQ(t.handOffAfter, std::nullopt);
    }
}

// And the other way round: python3 reads what the store writes.
TEST(PersistentUserDefaults, PythonReadsWhatTheStoreWrites) {
    TempFolder folder;
    PersistentUserDefaults store{folder.path(), "d"};
    store.setObject("text", "héllo");
    store.setInteger("negative", -42);
    store.setDouble("real", 0.1);
    store.setBool("flag", true);
    store.setObject("list", PropertyValue::Array{"a", 1});
    store.setObject("date", dateFromUnixSeconds(1714979289));
    store.synchronize();
    // Sorting by key makes the printed text independent of the order in the file. The keys are all
    // different, so Python never has to compare values of unlike types.
    const auto result = runProcess("/usr/bin/python3", {"-c", R"(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], "rb"))
print(sorted(d.items()))
)",
                                                        store.url().string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // The printed form shows types as well as values: True and not 1, and 0.1 only if the double
    // came through exactly, since Python prints the shortest decimal that reads back the same.
    EXPECT_EQ(result.out,
              "[('date', datetime.datetime(2024, 5, 6, 7, 8, 9)), ('flag', True), ('list', ['a', "
              "1]), ('negative', -42), ('real', 0.1), ('text', 'héllo')]\n");
}

}  // namespace
}  // namespace torva
