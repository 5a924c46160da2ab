/*
 * Reads the uptime through the port and returns it unchanged.
 */
#include <TorvaSystem/SystemUptime.hpp>

namespace torva::SystemUptime {

double now(UptimePort& port) {
    return port.systemUptime();
}

}  // namespace torva::SystemUptime
