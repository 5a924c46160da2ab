/*
 * Both overloads end in the same reading of one window description; the first fetches it by
 * number, and an absent answer stays distinct from false.
 */
#include <TorvaSystem/StatusItemVisibility.hpp>
#include <TorvaSystem/WindowServer.hpp>

#include <vector>

namespace torva {

namespace StatusItemVisibility {

std::optional<bool> isShown(WindowListPort& windows, std::int64_t windowNumber) {
    if (!isWindowNumber(windowNumber)) {
        return std::nullopt;
    }
    const auto list = windows.descriptions({static_cast<std::uint32_t>(windowNumber)});
    const auto entries = windowDescriptions(list);
    if (!entries || entries->empty()) {
        return isShown(std::nullopt);
    }
    // `entries` holds pointers into `list`, so `list` stays a named local until the dictionary has
    // been copied into the optional parameter.
    return isShown(*entries->front());
}

std::optional<bool> isShown(const std::optional<PropertyValue::Dictionary>& windowInfo) {
    if (!windowInfo) {
        return std::nullopt;
    }
    const auto found = windowInfo->find(std::string_view{"kCGWindowIsOnscreen"});
    if (found == windowInfo->end()) {
        return false;
    }
    return found->second.booleanValue().value_or(false);
}

}  // namespace StatusItemVisibility

}  // namespace torva
