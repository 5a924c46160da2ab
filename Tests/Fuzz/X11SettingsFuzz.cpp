// The bytes of an `_XSETTINGS_SETTINGS` property, as any client that owns the settings selection
// can shape them. The reader never reads beyond them (the sanitizers watch), and what it accepts
// is a property: written again in the same byte order it reads back the same, with the serial of
// its header and the event-sound setting of its integer entry.

#include <TorvaSystem/linux/X11Settings.hpp>

#include <string>
#include <string_view>
#include <variant>

#include "FuzzSupport.hpp"

using namespace torva;

namespace {

// The property of `settings`, each name once, written independently of the reader.
std::string write(const x11::XSettings& settings, bool bigEndian) {
    std::string out;
    const auto card = [&](std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (bigEndian ? width - 1 - i : i);
            out.push_back(static_cast<char>((value >> shift) & 0xFFU));
        }
    };
    const auto padded = [&](std::string_view text) {
        out += text;
        out.append((4 - text.size() % 4) % 4, '\0');
    };
    out.push_back(bigEndian ? '\1' : '\0');
    out.append(3, '\0');
    card(settings.serial, 4);
    card(static_cast<std::uint32_t>(settings.values.size()), 4);
    for (const auto& [name, value] : settings.values) {
        out.push_back(static_cast<char>(value.index()));
        out.push_back('\0');
        card(static_cast<std::uint32_t>(name.size()), 2);
        padded(name);
        card(0, 4);
        if (const auto* integer = std::get_if<std::int32_t>(&value)) {
            card(static_cast<std::uint32_t>(*integer), 4);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            card(static_cast<std::uint32_t>(text->size()), 4);
            padded(*text);
        } else {
            const auto& colour = std::get<x11::SettingColour>(value);
            card(colour.red, 2);
            card(colour.blue, 2);
            card(colour.green, 2);
            card(colour.alpha, 2);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes{reinterpret_cast<const char*>(data), size};
    const auto settings = x11::parseXSettings(bytes);
    if (!settings) {
        return 0;
    }
    FUZZ_CHECK(bytes.size() >= 12 && (bytes[0] == 0 || bytes[0] == 1));
    const bool bigEndian = bytes[0] == 1;
    std::uint32_t serial = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte =
            static_cast<unsigned char>(bytes[static_cast<std::size_t>(bigEndian ? 4 + i : 7 - i)]);
        serial = (serial << 8U) | byte;
    }
    FUZZ_CHECK(settings->serial == serial);

    const auto again = x11::parseXSettings(write(*settings, bigEndian));
    FUZZ_CHECK(again.has_value() && *again == *settings);

    const auto found = settings->values.find("Net/EnableEventSounds");
    const auto* integer =
        found == settings->values.end() ? nullptr : std::get_if<std::int32_t>(&found->second);
    FUZZ_CHECK(x11::eventSounds(*settings) ==
               (integer == nullptr ? std::nullopt : std::optional{*integer != 0}));
    return 0;
}
