#pragma once
// The Linux backends' factories over shared bus connections: the composition root
// (`makeSystemServices`) gives every backend the same connection per bus. Internal to the
// backends (not a port).

#include <TorvaSystem/ports/AccountPort.hpp>
#include <TorvaSystem/ports/AppLauncherPort.hpp>
#include <TorvaSystem/ports/DisplayInhibitPort.hpp>
#include <TorvaSystem/ports/MainAppPort.hpp>
#include <TorvaSystem/ports/ScreenLockPort.hpp>
#include <TorvaSystem/ports/ServiceJobPort.hpp>
#include <TorvaSystem/ports/SessionSignalsPort.hpp>

#include <memory>

#include "BusLink.hpp"

namespace torva {

std::unique_ptr<MainAppPort> makeMainAppPort(std::shared_ptr<sdbus::BusLink> session);
std::unique_ptr<ScreenLockPort> makeScreenLockPort(std::shared_ptr<sdbus::BusLink> system,
                                                   std::shared_ptr<sdbus::BusLink> session);
std::unique_ptr<AppLauncherPort> makeAppLauncherPort(std::shared_ptr<sdbus::BusLink> session);
std::unique_ptr<ServiceJobPort> makeServiceJobPort(std::shared_ptr<sdbus::BusLink> session);
/// Each subscription adds its match rules to the links' connections (opening them if need be)
/// and removes them when it ends.
std::unique_ptr<SessionSignalsPort> makeSessionSignalsPort(std::shared_ptr<sdbus::BusLink> system,
                                                           std::shared_ptr<sdbus::BusLink> session);
/// Inhibits are taken on the link's connection and lifted with `UnInhibit`, also for those still
/// held when the port is destroyed.
std::unique_ptr<DisplayInhibitPort> makeDisplayInhibitPort(std::shared_ptr<sdbus::BusLink> session);
std::unique_ptr<AccountPort> makeAccountPort(std::shared_ptr<sdbus::BusLink> system);

}  // namespace torva
