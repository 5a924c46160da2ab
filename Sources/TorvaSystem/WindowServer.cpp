/*
 * Turns the window list and the monitor list into plain records. Window descriptions pass through
 * `windowDescriptions`, which checks the whole list, before `WindowInfo` parses each entry. The
 * checked result only points into the answer, so each caller keeps that answer in a local. Monitor
 * frames are shifted by `windowServerOrigin`, while window frames are taken as parsed.
 */
#include <TorvaSystem/WindowServer.hpp>

#include <algorithm>
#include <limits>
#include <optional>

namespace torva {

std::optional<std::vector<const PropertyValue::Dictionary*>> windowDescriptions(
    const std::optional<PropertyValue::Array>& list) {
    if (!list) {
        return std::nullopt;
    }
    std::vector<const PropertyValue::Dictionary*> result;
    result.reserve(list->size());
    for (const PropertyValue& element : *list) {
        const auto* dictionary = element.dictionary();
        if (dictionary == nullptr) {
            // One element of another type refuses the whole list, whereas a dictionary that does
            // not parse as a window is only skipped later, by the callers.
            return std::nullopt;
        }
        result.push_back(dictionary);
    }
    return result;
}

bool isWindowNumber(std::int64_t number) {
    return number >= 1 && number <= std::numeric_limits<std::uint32_t>::max();
}

Point windowServerOrigin(const std::vector<Monitor>& monitors) {
    const auto primary =
        std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    if (primary != monitors.end()) {
        return primary->bounds.standardized().origin;
    }
    return monitors.empty() ? Point{} : monitors.front().bounds.standardized().origin;
}

std::vector<WindowInfo> WindowServer::onScreenWindows() {
    std::vector<WindowInfo> result;
    const auto list = windows_.onScreenDescriptions();
    const auto entries = windowDescriptions(list);
    if (!entries) {
        return result;
    }
    result.reserve(entries->size());
    for (const auto* entry : *entries) {
        if (auto info = WindowInfo::fromCGDictionary(*entry)) {
            result.push_back(*info);
        }
    }
    return result;
}

std::vector<std::int64_t> WindowServer::onScreenWindowNumbers() {
    std::call_once(numberListLookup_, [this] { hasNumberList_ = windows_.hasNumberList(); });
    std::vector<std::int64_t> result;
    if (hasNumberList_) {
        // When the cheap list is refused, this call falls through to the full descriptions;
        // `hasNumberList_` stays true, so the next call tries the cheap list again.
        if (const auto numbers = windows_.onScreenNumbers()) {
            result.assign(numbers->begin(), numbers->end());
            return result;
        }
    }
    for (const WindowInfo& window : onScreenWindows()) {
        result.push_back(window.number);
    }
    return result;
}

std::map<std::int64_t, Rect> WindowServer::bounds(const std::vector<std::int64_t>& windows) {
    std::map<std::int64_t, Rect> result;
    std::vector<std::uint32_t> ids;
    for (const std::int64_t number : windows) {
        // Checked before the narrowing cast: 4294967297 would otherwise become 1 and ask about a
        // different window.
        if (isWindowNumber(number)) {
            ids.push_back(static_cast<std::uint32_t>(number));
        }
    }
    if (ids.empty()) {
        return result;
    }
    const auto list = windows_.descriptions(ids);
    const auto entries = windowDescriptions(list);
    if (!entries) {
        return result;
    }
    for (const auto* entry : *entries) {
        const auto onScreen = entry->find(std::string_view{"kCGWindowIsOnscreen"});
        if (onScreen == entry->end() || !onScreen->second.isNumber() ||
            onScreen->second.numberAsBoolean() != true) {
            continue;
        }
        if (const auto info = WindowInfo::fromCGDictionary(*entry)) {
            // Keyed by the number in the description rather than by position, so the answer may
            // lack windows or come in another order.
            result[info->number] = info->bounds;
        }
    }
    return result;
}

std::vector<Rect> WindowServer::displayBounds() {
    std::vector<Rect> result;
    const auto monitors = displays_.monitors();
    if (!monitors || monitors->empty()) {
        return result;
    }
    // With the primary at (1920, 0) and a second monitor at (0, 0), the primary comes out at (0,
    // 0) and the second at (-1920, 0).
    const Point origin = windowServerOrigin(*monitors);
    const auto primary = std::find_if(monitors->begin(), monitors->end(),
                                      [](const Monitor& m) { return m.primary; });
    // The same choice as `windowServerOrigin` makes, so the display listed first is the one whose
    // corner became the origin.
    const auto first = primary != monitors->end() ? primary : monitors->begin();
    result.push_back(first->bounds.offsetBy(-origin.x, -origin.y));
    for (auto it = monitors->begin(); it != monitors->end(); ++it) {
        if (it != first) {
            result.push_back(it->bounds.offsetBy(-origin.x, -origin.y));
        }
    }
    return result;
}

}  // namespace torva
