#include <TorvaSystem/InterfaceSounds.hpp>

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>

#include <cmath>
#include <exception>
#include <string>

namespace torva::InterfaceSounds {

bool enabled(const PropertyValue::Dictionary* globalDomain) {
    if (globalDomain == nullptr) {
        return true;
    }
    const auto found = globalDomain->find(enabledKey);
    if (found == globalDomain->end()) {
        return true;
    }
    const PropertyValue& value = found->second;
    // Only a value that reads as an integer counts: a stored integer or Boolean, or a real with
    // an integral value. Its being zero switches the sounds off; anything else leaves them on.
    if (const auto flag = value.booleanValue()) {
        return *flag;
    }
    if (value.isInteger()) {
        return *value.integerValue() != 0;
    }
    if (const auto real = value.doubleValue()) {
        return *real != 0.0;  // 0.0 and −0.0 are the integer 0; any other real is not zero
    }
    return true;
}

bool enabled(const UserDefaults& defaults) {
    const auto domain = defaults.persistentDomainForName(globalDomainName);
    return enabled(domain ? &*domain : nullptr);
}

bool enabled() {
    try {
        // The main app's own domain is the standard store; only its folder matters here.
        const PersistentUserDefaults defaults{std::string{Brand::bundleIdentifier}};
        return enabled(defaults);
    } catch (const std::exception&) {
        return true;  // no settings folder can be found: no global domain
    }
}

Setting setting(std::optional<bool> published, const UserDefaults& defaults) {
    if (published) {
        return {*published, Source::desktop};
    }
    return {enabled(defaults), Source::storedDomain};
}

Setting setting(InterfaceSoundSettingPort& desktop) {
    if (const auto published = desktop.published()) {
        return {*published, Source::desktop};
    }
    return {enabled(), Source::storedDomain};
}

bool enabled(InterfaceSoundSettingPort& desktop) {
    return setting(desktop).enabled;
}

}  // namespace torva::InterfaceSounds
