#include <TorvaSystem/SystemUptime.hpp>

namespace torva::SystemUptime {

double now() {
    static const auto port = makeUptimePort();
    return port->systemUptime();
}

}  // namespace torva::SystemUptime
