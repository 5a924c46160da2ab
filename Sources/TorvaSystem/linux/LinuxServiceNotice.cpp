/*
 * Tells systemd that startup is complete; the 1 also removes NOTIFY_SOCKET from the environment.
 */
#include <TorvaSystem/ServiceNotice.hpp>

#include <systemd/sd-daemon.h>

namespace torva::ServiceNotice {

void ready() {
    (void)sd_notify(1, "READY=1");
}

}  // namespace torva::ServiceNotice
