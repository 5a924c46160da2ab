/*
 * Keeps an ordered list of bundle identifiers together with a master switch. The constructor
 * filters its input and `load` builds its result through it, while `toggle` does its own checks
 * before changing the list. Order counts in equality, so the same identifiers in another order
 * compare unequal.
 */
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>

#include <algorithm>
#include <iomanip>
#include <unordered_set>

namespace torva {

namespace {

constexpr std::string_view appsKey = "privateApps";
constexpr std::string_view enabledKey = "privateAppsEnabled";

std::vector<std::string> cleaned(std::vector<std::string> ids) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> kept;
    kept.reserve(ids.size());
    for (auto& id : ids) {
        // `insert` copies the identifier into `seen`, so moving `id` out below leaves the set
        // intact. A list of a, b, a gives a, b.
        if (id == Brand::bundleIdentifier || !seen.insert(id).second) {
            continue;
        }
        kept.push_back(std::move(id));
    }
    return kept;
}

}  // namespace

PrivateAppList::PrivateAppList(std::vector<std::string> bundleIDs, bool enabled)
    : enabled(enabled), bundleIDs_(cleaned(std::move(bundleIDs))) {}

bool PrivateAppList::contains(std::string_view bundleID) const {
    return std::find(bundleIDs_.begin(), bundleIDs_.end(), bundleID) != bundleIDs_.end();
}

// Toggling an entry off and on moves it to the end: a, b becomes b, a.
void PrivateAppList::toggle(std::string_view bundleID) {
    if (bundleID == Brand::bundleIdentifier) {
        return;
    }
    const auto it = std::find(bundleIDs_.begin(), bundleIDs_.end(), bundleID);
    if (it != bundleIDs_.end()) {
        bundleIDs_.erase(it);
    } else {
        bundleIDs_.emplace_back(bundleID);
    }
}

PrivateAppList PrivateAppList::load(const UserDefaults& defaults) {
    auto ids = defaults.stringArrayForKey(appsKey).value_or(std::vector<std::string>{});
    bool isEnabled = true;
    // Looks at the stored object itself, since a missing switch must read as on.
    if (const auto stored = defaults.objectForKey(enabledKey)) {
        if (const auto flag = stored->booleanValue()) {
            isEnabled = *flag;
        } else if (stored->isNumber()) {
            const auto number = stored->doubleValue();
            // An empty `number` equals neither value, so it is dereferenced only when present. A
            // stored 2 leaves the switch on.
            if (number == 0.0 || number == 1.0) {
                isEnabled = *number == 1.0;
            }
        }
    }
    return PrivateAppList{std::move(ids), isEnabled};
}

// An empty list is written as an empty array, replacing whatever list was stored before.
void PrivateAppList::save(UserDefaults& defaults) const {
    PropertyValue::Array items(bundleIDs_.begin(), bundleIDs_.end());
    defaults.setObject(appsKey, std::move(items));
    defaults.setBool(enabledKey, enabled);
}

std::ostream& operator<<(std::ostream& out, const PrivateAppList& list) {
    out << "PrivateAppList(bundleIDs: [";
    for (std::size_t i = 0; i < list.bundleIDs().size(); ++i) {
        out << (i ? ", " : "") << std::quoted(list.bundleIDs()[i]);
    }
    return out << "], enabled: " << (list.enabled ? "true" : "false") << ")";
}

}  // namespace torva
