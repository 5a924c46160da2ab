/*
 * Turns window-description dictionaries into WindowInfo records and finds a window's neighbours by
 * scanning lists of them. Parsing is all or nothing: one missing or mistyped field drops the whole
 * entry, so a parsed record never holds a default in place of data. The neighbour queries depend
 * on front-to-back order and return window numbers, not iterators, so a result stays usable after
 * the list is gone.
 */
#include <TorvaCore/covering/WindowInfo.hpp>

#include <algorithm>
#include <iterator>

namespace torva {

namespace {

std::optional<std::int64_t> integerAt(const PropertyValue::Dictionary& entry,
                                      std::string_view key) {
    const auto found = entry.find(key);
    if (found == entry.end()) {
        return std::nullopt;
    }
    return found->second.integerValue();  // nothing unless a number object
}

std::optional<double> numberAt(const PropertyValue& dictionary, std::string_view key) {
    const PropertyValue* value = dictionary.find(key);
    return value ? value->doubleValue() : std::nullopt;
}

// Gives end() when nothing matches; the iterator points into the caller's list, so it must not
// outlive it.
std::vector<WindowInfo>::const_iterator firstWithNumber(std::int64_t number,
                                                        const std::vector<WindowInfo>& windows) {
    return std::find_if(windows.begin(), windows.end(),
                        [number](const WindowInfo& w) { return w.number == number; });
}

}  // namespace

std::optional<Rect> rectFromCGDictionary(const PropertyValue& value) {
    if (!value.isDictionary()) {
        return std::nullopt;
    }
    const auto x = numberAt(value, "X");
    const auto y = numberAt(value, "Y");
    const auto width = numberAt(value, "Width");
    const auto height = numberAt(value, "Height");
    // Tests presence, not value: an X of 0 or a negative Y passes.
    if (!x || !y || !width || !height) {
        return std::nullopt;
    }
    return Rect{*x, *y, *width, *height};
}

std::optional<WindowInfo> WindowInfo::fromCGDictionary(const PropertyValue::Dictionary& entry) {
    const auto number = integerAt(entry, "kCGWindowNumber");
    if (!number) {
        return std::nullopt;
    }
    const auto ownerPID = integerAt(entry, "kCGWindowOwnerPID");
    if (!ownerPID) {
        return std::nullopt;
    }
    const auto layer = integerAt(entry, "kCGWindowLayer");
    if (!layer) {
        return std::nullopt;
    }
    const auto boundsValue = entry.find(std::string_view{"kCGWindowBounds"});
    if (boundsValue == entry.end()) {
        return std::nullopt;
    }
    const auto bounds = rectFromCGDictionary(boundsValue->second);
    if (!bounds) {
        return std::nullopt;
    }
    // The values follow the field order of the struct. The first three share one type, so swapping
    // them would still compile.
    return WindowInfo{*number, *ownerPID, *layer, *bounds};
}

std::ostream& operator<<(std::ostream& out, const WindowInfo& window) {
    return out << "WindowInfo(number: " << window.number << ", ownerPID: " << window.ownerPID
               << ", layer: " << window.layer << ", bounds: " << window.bounds << ")";
}

namespace ZOrder {

std::vector<WindowInfo> normalWindows(const std::vector<WindowInfo>& windows,
                                      std::int64_t excludedPID) {
    std::vector<WindowInfo> result;
    // Copying keeps the stacking order, so the result can be passed to the queries below.
    std::copy_if(
        windows.begin(), windows.end(), std::back_inserter(result),
        [excludedPID](const WindowInfo& w) { return w.layer == 0 && w.ownerPID != excludedPID; });
    return result;
}

std::optional<std::int64_t> windowDirectlyBehind(std::int64_t number,
                                                 const std::vector<WindowInfo>& windows) {
    const auto start = firstWithNumber(number, windows);
    if (start == windows.end()) {
        return std::nullopt;
    }
    // Starts one past the window so that it cannot match itself. With numbers 10, 11, 12 on layers
    // 0, 3, 0, the search from 10 skips 11 and gives 12.
    const auto behind = std::find_if(std::next(start), windows.end(),
                                     [&](const WindowInfo& w) { return w.layer == start->layer; });
    if (behind == windows.end()) {
        return std::nullopt;
    }
    return behind->number;
}

std::optional<std::int64_t> windowDirectlyInFront(std::int64_t number,
                                                  const std::vector<WindowInfo>& windows) {
    const auto start = firstWithNumber(number, windows);
    if (start == windows.end()) {
        return std::nullopt;
    }
    // Steps back before reading, so the window itself is not examined, and a front-most window
    // skips the loop. In the same list, 12 gives 10.
    for (auto it = start; it != windows.begin();) {
        --it;
        if (it->layer == start->layer) {
            return it->number;
        }
    }
    return std::nullopt;
}

}  // namespace ZOrder

}  // namespace torva
