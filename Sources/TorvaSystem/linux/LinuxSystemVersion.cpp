#include <TorvaSystem/SystemVersion.hpp>

namespace torva::SystemVersion {

OperatingSystemVersion running() {
    // Not macOS: no macOS release is running.
    return OperatingSystemVersion{0, 0, 0};
}

}  // namespace torva::SystemVersion
