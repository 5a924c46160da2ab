#pragma once
// The Linux backends' factories over shared bus connections: the composition root
// (`makeSystemServices`) gives every backend the same connection per bus. Internal to the
// backends (not a port).

#include <TorvaSystem/ports/AppLauncherPort.hpp>
#include <TorvaSystem/ports/MainAppPort.hpp>
#include <TorvaSystem/ports/ScreenLockPort.hpp>
#include <TorvaSystem/ports/ServiceJobPort.hpp>

#include <memory>

#include "BusLink.hpp"

namespace torva {

std::unique_ptr<MainAppPort> makeMainAppPort(std::shared_ptr<sdbus::BusLink> session);
std::unique_ptr<ScreenLockPort> makeScreenLockPort(std::shared_ptr<sdbus::BusLink> system,
                                                   std::shared_ptr<sdbus::BusLink> session);
std::unique_ptr<AppLauncherPort> makeAppLauncherPort(std::shared_ptr<sdbus::BusLink> session);
std::unique_ptr<ServiceJobPort> makeServiceJobPort(std::shared_ptr<sdbus::BusLink> session);

}  // namespace torva
