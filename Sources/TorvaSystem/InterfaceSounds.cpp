#include <TorvaSystem/InterfaceSounds.hpp>

#include <cmath>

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

}  // namespace torva::InterfaceSounds
