#include <TorvaSystem/linux/PortalSettings.hpp>

#include <TorvaSystem/linux/BusNames.hpp>

namespace torva::sdbus::portal {

std::optional<std::uint32_t> readSettingNumber(sd_bus_message* message) {
    // The outer variant, and at most one more inside it.
    for (int depth = 0; depth < 2; ++depth) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0 || type != 'v') {
            return std::nullopt;
        }
        if (sameText(contents, "u")) {
            std::uint32_t number = 0;
            if (sd_bus_message_read(message, "v", "u", &number) < 0) {
                return std::nullopt;
            }
            return number;
        }
        if (depth > 0 || !sameText(contents, "v") ||
            sd_bus_message_enter_container(message, 'v', "v") <= 0) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<SettingChange> readSettingChanged(sd_bus_message* message) {
    const char* nameSpace = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(message, "ss", &nameSpace, &key) < 0) {
        return std::nullopt;
    }
    return SettingChange{nameSpace, key, readSettingNumber(message)};
}

std::optional<bool> darkFromColorScheme(std::optional<std::uint32_t> number) {
    if (number == 1U) {
        return true;
    }
    if (number == 2U) {
        return false;
    }
    return std::nullopt;
}

std::optional<bool> higherContrastFromContrast(std::optional<std::uint32_t> number) {
    if (number == 1U) {
        return true;
    }
    return std::nullopt;
}

}  // namespace torva::sdbus::portal
