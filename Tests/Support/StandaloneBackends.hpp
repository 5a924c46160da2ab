#pragma once
// Real backends built one at a time, for tests of one backend: each opens connections of its own
// instead of sharing a program's (which only the composition roots build). The backends that
// need no connection come from the backends' own factories, re-exported here.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

#include <memory>

namespace torva {

/// On a session-bus connection of its own (`DBUS_SESSION_BUS_ADDRESS` when set), attached to
/// `loop`. Throws std::runtime_error naming the cause when there is no session bus.
std::unique_ptr<MainAppPort> makeMainAppPort(MainLoop& loop);
/// On a session-bus connection of its own, attached to `loop`.
std::unique_ptr<AppLauncherPort> makeAppLauncherPort(MainLoop& loop);
/// On connections of its own, attached to `loop`: the system bus for the login manager, the
/// session bus for the screen saver, each opened on first use and again after it has closed.
std::unique_ptr<ScreenLockPort> makeScreenLockPort(MainLoop& loop);
/// On a session-bus connection of its own, attached to `loop`.
std::unique_ptr<ServiceJobPort> makeServiceJobPort(MainLoop& loop);
/// On a system-bus connection of its own, attached to no loop (it only calls methods).
std::unique_ptr<AccountPort> makeAccountPort();
/// On a system-bus connection of its own, attached to `loop`.
std::unique_ptr<SleepInhibitPort> makeSleepInhibitPort(MainLoop& loop);
/// On a session-bus connection of its own, attached to `loop`: each one is another peer on the
/// bus, as another process of the app would be.
std::unique_ptr<AppInstancePort> makeAppInstancePort(MainLoop& loop);
/// On a session-bus connection of its own, attached to `loop`.
std::unique_ptr<NotificationPort> makeNotificationPort(MainLoop& loop);
/// On a session-bus connection of its own, attached to `loop`.
std::unique_ptr<AppearanceSettingPort> makePortalAppearancePort(MainLoop& loop);

}  // namespace torva
