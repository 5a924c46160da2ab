/*
 * Pins which URLs turn into commands and what those commands do. The host picks the command and
 * the path picks the switch; parse gives nullopt for whatever it does not recognise. The remaining
 * tests cover applying a switch to a current state, and how commands compare and print.
 */
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/settings/URLCommand.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace torva {
namespace {

using Switch = URLCommand::Switch;

TEST(URLCommand, Parse) {
    struct Case {
        const char* url;
        std::optional<URLCommand> expected;
    };
    // The URL's scheme, host and switch word are matched without regard to case, and user, port,
    // query and fragment are ignored. Lock ignores its path, while for blur a missing or bare "/"
    // path means toggle. Other paths must be exactly one known word: "//on" and "on/" both fail.
    // Decoding turns O%46F into OFF, which matches, and %2Fon into /on, which does not.
    const std::vector<Case> cases{
        {"kavra://lock", URLCommand::lock()},
        {"KAVRA://Lock/whatever", URLCommand::lock()},
        {"kavra://lock/off", URLCommand::lock()},
        {"kavra://blur", URLCommand::quickBlur(Switch::toggle)},
        {"kavra://blur/", URLCommand::quickBlur(Switch::toggle)},
        {"kavra://blur/ON", URLCommand::quickBlur(Switch::on)},
        {"kavra://blur/on?x=1#y", URLCommand::quickBlur(Switch::on)},
        {"kavra://user@BLUR:8080/Off", URLCommand::quickBlur(Switch::off)},
        {"kavra://focus/off", URLCommand::focusBlur(Switch::off)},
        {"kavra://private/toggle", URLCommand::privateApps(Switch::toggle)},
        {"kavra://private/enable", std::nullopt},
        {"kavra://settings", std::nullopt},
        {"otherscheme://lock", std::nullopt},
        {"kavra:lock", std::nullopt},
        {"kavra:///on", std::nullopt},
        {"kavra://", std::nullopt},
        {"lock", std::nullopt},
        {"", std::nullopt},
        {"kavra://blur//on", std::nullopt},
        {"kavra://blur/on/", std::nullopt},
        {"kavra://blur/on off", std::nullopt},
        {"kavra ://lock", std::nullopt},
        // The path is percent-decoded before it is compared; the host is not decoded.
        {"kavra://blur/%6Fn", URLCommand::quickBlur(Switch::on)},
        {"kavra://focus/O%46F", URLCommand::focusBlur(Switch::off)},
        {"kavra://blur/%2Fon", std::nullopt},
        {"kavra://blur/on%00", std::nullopt},
        {"kavra://blur/on%20", std::nullopt},
        {"kavra://blur/%", std::nullopt},
        {"kavra://%6Cock", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(URLCommand::parse(c.url, Brand::urlScheme), c.expected);
    }
}

// Case is folded on the URL's side alone, so callers must pass the scheme in lower case: "kavra"
// never equals "KAVRA".
TEST(URLCommand, SchemeArgumentIsNotCaseFolded) {
    EXPECT_EQ(URLCommand::parse("kavra://lock", "KAVRA"), std::nullopt);
    EXPECT_EQ(URLCommand::parse("other://blur/on", "other"), URLCommand::quickBlur(Switch::on));
}

// The second argument is the current state. On and off ignore it, and toggle returns its opposite.
TEST(URLCommand, SwitchApply) {
    EXPECT_TRUE(URLCommand::apply(Switch::on, false));
    EXPECT_TRUE(URLCommand::apply(Switch::on, true));
    EXPECT_FALSE(URLCommand::apply(Switch::off, true));
    EXPECT_FALSE(URLCommand::apply(Switch::off, false));
    EXPECT_FALSE(URLCommand::apply(Switch::toggle, true));
    EXPECT_TRUE(URLCommand::apply(Switch::toggle, false));
}

TEST(URLCommand, CasesAndPrinting) {
    const auto command = URLCommand::privateApps(Switch::off);
    EXPECT_EQ(command.kind(), URLCommand::Kind::privateApps);
    EXPECT_EQ(command.setting(), Switch::off);
    // Lock carries no switch, so it has no setting to report and prints without brackets.
    EXPECT_EQ(URLCommand::lock().setting(), std::nullopt);
    // The same switch on different targets must not compare equal.
    EXPECT_NE(URLCommand::quickBlur(Switch::on), URLCommand::focusBlur(Switch::on));
    std::ostringstream out;
    out << URLCommand::quickBlur(Switch::on) << " " << URLCommand::lock();
    EXPECT_EQ(out.str(), "quickBlur(on) lock");
}

}  // namespace
}  // namespace torva
