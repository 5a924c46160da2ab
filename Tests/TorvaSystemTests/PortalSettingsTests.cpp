// The readers of the desktop portal's setting values, on messages made as a received one reads
// (no bus daemon), and what the portal's numbers mean.

#include <gtest/gtest.h>
#include <TorvaSystem/linux/PortalSettings.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "OfflineBus.hpp"

namespace torva::test {
namespace {

using sdbus::portal::SettingChange;

TEST(PortalSettingsTest, ANumberIsReadFromOneOrTwoVariantsAndNothingElse) {
    // One message to read: body appends the contents, and number is what the reader must give,
    // with nullopt for contents it must turn down.
    struct Row {
        const char* name;
        std::function<void(sd_bus_message*)> body;
        std::optional<std::uint32_t> number;
    };
    // In each append the letters after "v" name what that variant holds, so "v", "v", "u",
    // 4'000'000'000U is a number two variants deep. That number is above 2'147'483'647, so a
    // reader going through a signed 32-bit integer would not give it back unchanged.
    const Row rows[] = {
        {"a variant holding a number", [](auto* m) { sd_bus_message_append(m, "v", "u", 1U); }, 1U},
        {"a variant in a variant",
         [](auto* m) { sd_bus_message_append(m, "v", "v", "u", 4'000'000'000U); }, 4'000'000'000U},
        {"three variants deep", [](auto* m) { sd_bus_message_append(m, "v", "v", "v", "u", 1U); },
         std::nullopt},
        {"a signed number", [](auto* m) { sd_bus_message_append(m, "v", "i", 1); }, std::nullopt},
        {"text", [](auto* m) { sd_bus_message_append(m, "v", "s", "1"); }, std::nullopt},
        {"a variant in a variant holding text",
         [](auto* m) { sd_bus_message_append(m, "v", "v", "s", "1"); }, std::nullopt},
        {"a bare number", [](auto* m) { sd_bus_message_append(m, "u", 1U); }, std::nullopt},
        {"nothing", [](auto*) {}, std::nullopt},
    };
    OfflineBus bus;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a message of its own, since reading moves the position inside an sd-bus
        // message.
        const auto message = bus.message(row.body);
        // A null message ends the whole test before the reader can be handed it, while a wrong
        // number fails its row and lets the next ones run.
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(sdbus::portal::readSettingNumber(message.get()), row.number);
    }
}

TEST(PortalSettingsTest, ASettingChangedNeedsTwoNamesAndReadsItsValueAsAReplysIs) {
    struct Row {
        const char* name;
        std::function<void(sd_bus_message*)> body;
        // Two levels of absence: nullopt here means no change was read at all, while a
        // SettingChange whose number is nullopt names a setting without a usable value.
        std::optional<SettingChange> change;
    };
    // Both names must be strings. With "ss" and no value the names still come through, but "sv"
    // lacks the second name and "osv" has an object path as the first, so neither gives a change.
    const Row rows[] = {
        {"a number",
         [](auto* m) {
             sd_bus_message_append(m, "ssv", "org.freedesktop.appearance", "color-scheme", "u", 1U);
         },
         SettingChange{"org.freedesktop.appearance", "color-scheme", 1U}},
        {"text as the value",
         [](auto* m) { sd_bus_message_append(m, "ssv", "n", "contrast", "s", "1"); },
         SettingChange{"n", "contrast", std::nullopt}},
        {"no value", [](auto* m) { sd_bus_message_append(m, "ss", "n", "contrast"); },
         SettingChange{"n", "contrast", std::nullopt}},
        {"one name", [](auto* m) { sd_bus_message_append(m, "sv", "n", "u", 1U); }, std::nullopt},
        {"a path for a name",
         [](auto* m) { sd_bus_message_append(m, "osv", "/n", "contrast", "u", 1U); }, std::nullopt},
    };
    OfflineBus bus;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto message = bus.message(row.body);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(sdbus::portal::readSettingChanged(message.get()), row.change);
    }
}

TEST(PortalSettingsTest, OnlyTheNumbersThePortalDefinesSayAnything) {
    using sdbus::portal::darkFromColorScheme;
    using sdbus::portal::higherContrastFromContrast;
    // An empty answer differs from false: nullopt == false does not hold for an optional, so 0 and
    // 2 are told apart here.
    EXPECT_EQ(darkFromColorScheme(0U), std::nullopt);
    EXPECT_EQ(darkFromColorScheme(1U), true);
    EXPECT_EQ(darkFromColorScheme(2U), false);
    EXPECT_EQ(darkFromColorScheme(3U), std::nullopt);
    EXPECT_EQ(darkFromColorScheme(std::nullopt), std::nullopt);
    EXPECT_EQ(higherContrastFromContrast(0U), std::nullopt);
    EXPECT_EQ(higherContrastFromContrast(1U), true);
    // Contrast has no number that means false: 2 is as unknown here as 3 is for the colour scheme.
    EXPECT_EQ(higherContrastFromContrast(2U), std::nullopt);
    EXPECT_EQ(higherContrastFromContrast(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace torva::test
