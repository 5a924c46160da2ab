// Black-box tests of `kavractl shortcut parse|check|record`.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RunProcess.hpp"

namespace {

using torva::test::runKavractl;

// Passes the arguments alone, with no changes to the environment.
auto kavractl(const std::vector<std::string>& args) {
    return runKavractl(args);
}

TEST(KavractlShortcut, ParsePrintsTheShortcutAsJSON) {
    // The text is keyCode:modifiers:key, split at the first two colons only, so the key "a:b"
    // keeps its own colon. "+3" is read as a number and written back as 3. Modifiers 3 is 1 for ⌘
    // plus 2 for ⌥.
    const auto run = kavractl({"shortcut", "parse", "37:+3:a:b"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"keyCode\":37,\"key\":\"a:b\",\"modifiers\":3,\"display\":\"⌥⌘a:b\","
              "\"stored\":\"37:3:a:b\"}\n");

    // A negative modifiers value is kept as given. In -1 every bit is set, so all four symbols are
    // shown. The output is parsed here, so the check does not depend on how É is escaped.
    const auto nonASCII = kavractl({"shortcut", "parse", "14:-1:É"});
    ASSERT_EQ(nonASCII.status, 0) << nonASCII.err;
    const auto json = nlohmann::json::parse(nonASCII.out);
    EXPECT_EQ(json["key"], "É");
    EXPECT_EQ(json["modifiers"], -1);
    EXPECT_EQ(json["display"], "⌃⌥⇧⌘É");
}

TEST(KavractlShortcut, ParseRefusesOtherText) {
    // In order: no key part, an empty key, a negative key code, a leading space and empty text.
    // Unlike the modifiers, the key code may not be negative.
    for (const char* text : {"37:1", "37:1:", "-1:0:X", " 37:1:L", ""}) {
        SCOPED_TRACE(text);
        const auto run = kavractl({"shortcut", "parse", text});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "not a shortcut\n");
    }
}

TEST(KavractlShortcut, CheckPrintsTheVerdict) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* out;
    };
    // Without --set the check runs against the default set, where lockMac has 37:1:L. That
    // conflicts for lockApp but not for lockMac itself, which falls through to the browser
    // warning. The Option-only rule depends on --os: 15.1 refuses, 15.2.1 allows, and with no
    // version given it does not apply. In a given set, "40:2:k" matches 40:2:K, and an empty
    // string clears an action so that it can no longer conflict.
    const Case cases[] = {
        {"conflict with the default set",
         {"37:1:L", "--for", "lockApp"},
         "refused: Already used for Lock Mac.\n"},
        {"own shortcut warns",
         {"37:1:L", "--for", "lockMac"},
         "warning: Browsers use this for the address bar.\n"},
        {"option only on 15.1",
         {"40:2:K", "--for", "focusBlur", "--os", "15.1"},
         "refused: macOS 15.0 and 15.1 block shortcuts that use only Option. Add Command or "
         "Control.\n"},
        {"option only on 15.2.1", {"40:2:K", "--for", "focusBlur", "--os", "15.2.1"}, "ok\n"},
        {"no macOS rule off macOS", {"40:2:K", "--for", "focusBlur"}, "ok\n"},
        {"given set",
         {"40:2:K", "--for", "lockMac", "--set", R"({"focusBlur":"40:2:k"})"},
         "refused: Already used for Focus Blur.\n"},
        {"cleared in the given set",
         {"37:1:L", "--for", "lockApp", "--set", R"({"lockMac":""})"},
         "warning: Browsers use this for the address bar.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"shortcut", "check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = kavractl(args);
        // A refusal still exits with 0: the status says that the check ran, and the verdict is on
        // stdout.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }

    const auto json = kavractl({"--json", "shortcut", "check", "49:4:Space", "--for", "quickBlur"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Compared as text, which also fixes the order of the fields.
    EXPECT_EQ(
        json.out,
        "{\"verdict\":\"warning\",\"message\":\"macOS uses this to switch input sources.\"}\n");
}

TEST(KavractlShortcut, UsageErrorsExitTwo) {
    // Each case breaks one rule. The action name is case-sensitive, --os takes two or three
    // unsigned numbers, and --set takes a JSON object with known actions whose values are
    // shortcuts or null. The key code 4294967296 is 2^32, which would turn into 0 if it were cut
    // to 32 bits.
    const std::vector<std::vector<std::string>> cases = {
        {"check", "37:1", "--for", "lockMac"},
        {"check", "37:1:L", "--for", "LockMac"},
        {"check", "37:1:L"},
        {"check", "37:1:L", "--for", "lockMac", "--os", "15"},
        {"check", "37:1:L", "--for", "lockMac", "--os", "15.1.2.3"},
        {"check", "37:1:L", "--for", "lockMac", "--os", "15..1"},
        {"check", "37:1:L", "--for", "lockMac", "--os", "-15.1"},
        {"check", "37:1:L", "--for", "lockMac", "--set", "[]"},
        {"check", "37:1:L", "--for", "lockMac", "--set", "{\"lockMac\":"},
        {"check", "37:1:L", "--for", "lockMac", "--set", R"({"blur":null})"},
        {"check", "37:1:L", "--for", "lockMac", "--set", R"({"lockMac":"37:1"})"},
        {"check", "37:1:L", "--for", "lockMac", "--set", R"({"lockMac":37})"},
        {"record", "--key-code", "-1", "--for", "lockMac"},
        {"record", "--key-code", "4294967296", "--for", "lockMac"},
        {"record", "--for", "lockMac"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"shortcut"};
        args.insert(args.end(), c.begin(), c.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto run = kavractl(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
        // The first newline must be the last character. For empty text both sides would be npos
        // and agree, so the check above for some output is needed as well.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line on stderr";
    }
}

TEST(KavractlShortcut, RecordPrintsTheDecisionAndTheResult) {
    // The characters " a\n" are trimmed and upper-cased to "A". The key press is recognised, so
    // the decision is "record", but without a modifier it is not accepted: the set stays at its
    // defaults, the note says why and saved is false.
    const auto refused = kavractl(
        {"shortcut", "record", "--key-code", "0", "--characters", " a\n", "--for", "quickBlur"});
    ASSERT_EQ(refused.status, 0) << refused.err;
    EXPECT_EQ(nlohmann::json::parse(refused.out), nlohmann::json::parse(R"({
        "decision": {"kind": "record", "shortcut": {"keyCode": 0, "key": "A", "modifiers": 0,
                                                    "display": "A", "stored": "0:0:A"}},
        "result": {"set": {"lockMac": "37:1:L", "lockApp": "37:3:L", "quickBlur": null,
                           "focusBlur": null},
                   "note": "Add Command, Control or Option, so the shortcut never takes a key from your typing.",
                   "saved": false}})"));

    // The given set only names lockMac, so lockApp keeps its default. Modifiers 5 is 4 for ⌃ plus
    // 1 for ⌘, which passes on macOS 15.1 because Option is not used alone. An accepted shortcut
    // has a null note.
    const auto taken =
        kavractl({"shortcut", "record", "--key-code", "11", "--modifiers", "5", "--characters", "b",
                  "--for", "quickBlur", "--set", R"({"lockMac":null})", "--os", "15.1"});
    ASSERT_EQ(taken.status, 0) << taken.err;
    const auto json = nlohmann::json::parse(taken.out);
    EXPECT_EQ(json["decision"]["shortcut"]["display"], "⌃⌘B");
    EXPECT_EQ(json["result"]["set"], nlohmann::json::parse(
                                         R"({"lockMac": null, "lockApp": "37:3:L",
                                             "quickBlur": "11:5:B", "focusBlur": null})"));
    EXPECT_EQ(json["result"]["note"], nullptr);
    EXPECT_EQ(json["result"]["saved"], true);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* kind;
        bool saved;
    };
    // Clearing changes the set and so counts as saved; cancel and ignore leave it alone. Key code
    // 40 is ignored because no characters came with it to name the key.
    const Case cases[] = {
        {"escape alone", {"--key-code", "53"}, "cancel", false},
        {"delete alone", {"--key-code", "51", "--for", "lockMac"}, "clear", true},
        {"unnamed key without characters",
         {"--key-code", "40", "--modifiers", "1"},
         "ignore",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"shortcut", "record"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Cases that do not care which action is recorded get quickBlur here.
        if (std::find(args.begin(), args.end(), "--for") == args.end()) {
            args.insert(args.end(), {"--for", "quickBlur"});
        }
        const auto run = kavractl(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto result = nlohmann::json::parse(run.out);
        EXPECT_EQ(result["decision"]["kind"], c.kind);
        EXPECT_EQ(result["result"]["saved"], c.saved);
    }
    // Key code 117 clears the shortcut just as 51 does above.
    const auto cleared = kavractl({"shortcut", "record", "--key-code", "117", "--for", "lockMac"});
    EXPECT_EQ(nlohmann::json::parse(cleared.out)["result"]["set"]["lockMac"], nullptr);
}

}  // namespace
