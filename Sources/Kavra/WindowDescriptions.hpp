#pragma once
// What the controllers over single windows read of a window list's description: a text field,
// and the owner's pid as the X server vouches for it ("x11ClientPID"; never `_NET_WM_PID`, which
// any client can write). Pure; any thread.

#include <TorvaCore/foundation/PropertyValue.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavra::descriptions {

/// The text under `key`; empty when it is absent or not text.
inline std::string_view text(const torva::PropertyValue::Dictionary& description,
                             std::string_view key) {
    const auto found = description.find(key);
    const std::string* value = found == description.end() ? nullptr : found->second.string();
    return value == nullptr ? std::string_view{} : std::string_view{*value};
}

/// The pid the X server vouches for, if the description has one.
inline std::optional<std::int64_t> clientPID(const torva::PropertyValue::Dictionary& description) {
    const auto found = description.find("x11ClientPID");
    if (found == description.end() || !found->second.isInteger()) {
        return std::nullopt;
    }
    const auto pid = found->second.integerValue();
    return pid && *pid > 0 ? pid : std::nullopt;
}

}  // namespace kavra::descriptions
