#include <TorvaSystem/StatusItemVisibility.hpp>

#include <limits>
#include <vector>

namespace torva {

// The same reading of the window list as WindowServer.cpp's.
namespace {

/// The dictionaries of `list` (pointers into it: keep it alive), or nothing when any element is
/// not one.
std::optional<std::vector<const PropertyValue::Dictionary*>> dictionaries(
    const std::optional<PropertyValue::Array>& list) {
    if (!list) {
        return std::nullopt;
    }
    std::vector<const PropertyValue::Dictionary*> result;
    result.reserve(list->size());
    for (const PropertyValue& element : *list) {
        const auto* dictionary = element.dictionary();
        if (dictionary == nullptr) {
            return std::nullopt;
        }
        result.push_back(dictionary);
    }
    return result;
}

bool isWindowID(std::int64_t number) {
    return number >= 1 && number <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

namespace StatusItemVisibility {

std::optional<bool> isShown(WindowListPort& windows, std::int64_t windowNumber) {
    if (!isWindowID(windowNumber)) {
        return std::nullopt;
    }
    const auto list = windows.descriptions({static_cast<std::uint32_t>(windowNumber)});
    const auto entries = dictionaries(list);
    if (!entries || entries->empty()) {
        return isShown(std::nullopt);
    }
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
