#pragma once
// The factories of the backends that need no X display and no sound device: the bus services
// over shared connections, /proc, the clocks. Only the bus group's root (`makeBusServices`) calls
// them, giving every backend the same connection per bus; tests that build one backend alone use
// Tests/Support/StandaloneBackends.hpp. Internal to the backends (not installed).

#include <TorvaSystem/ports/AccountPort.hpp>
#include <TorvaSystem/ports/AppInstancePort.hpp>
#include <TorvaSystem/ports/AppLauncherPort.hpp>
#include <TorvaSystem/ports/AppearanceSettingPort.hpp>
#include <TorvaSystem/ports/BootSessionPort.hpp>
#include <TorvaSystem/ports/DisplayInhibitPort.hpp>
#include <TorvaSystem/ports/FileChangesPort.hpp>
#include <TorvaSystem/ports/FingerprintPort.hpp>
#include <TorvaSystem/ports/HapticPerformerPort.hpp>
#include <TorvaSystem/ports/MainAppPort.hpp>
#include <TorvaSystem/ports/NotificationPort.hpp>
#include <TorvaSystem/ports/PasswordCheckPort.hpp>
#include <TorvaSystem/ports/ProcessTablePort.hpp>
#include <TorvaSystem/ports/ScreenLockPort.hpp>
#include <TorvaSystem/ports/ServiceJobPort.hpp>
#include <TorvaSystem/ports/SessionSignalsPort.hpp>
#include <TorvaSystem/ports/SleepInhibitPort.hpp>
#include <TorvaSystem/ports/UptimePort.hpp>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/BusLink.hpp>

namespace torva {

/// The main app's life: its session-bus name's owner (`NameHasOwner`, `NameOwnerChanged`).
std::unique_ptr<MainAppPort> makeMainAppPort(std::shared_ptr<sdbus::BusLink> session);
/// The login manager on the system bus, the screen saver on the session bus.
std::unique_ptr<ScreenLockPort> makeScreenLockPort(std::shared_ptr<sdbus::BusLink> system,
                                                   std::shared_ptr<sdbus::BusLink> session);
/// The user's service manager, for the app's scope; detached without one.
std::unique_ptr<AppLauncherPort> makeAppLauncherPort(std::shared_ptr<sdbus::BusLink> session);
/// The user's service manager (`StartUnit`) and syslog(3).
std::unique_ptr<ServiceJobPort> makeServiceJobPort(std::shared_ptr<sdbus::BusLink> session);
/// Each subscription adds its match rules to the links' connections (opening them if need be)
/// and removes them when it ends.
std::unique_ptr<SessionSignalsPort> makeSessionSignalsPort(std::shared_ptr<sdbus::BusLink> system,
                                                           std::shared_ptr<sdbus::BusLink> session);
/// Inhibits are taken on the link's connection and lifted with `UnInhibit`, also for those still
/// held when the port is destroyed.
std::unique_ptr<DisplayInhibitPort> makeDisplayInhibitPort(std::shared_ptr<sdbus::BusLink> session);
/// The account database through getpwuid (the home folder is `$HOME` when that is an absolute
/// path, as a shell's `~` is, else the database's); the account service is AccountsService on
/// the system bus, asked on each call.
std::unique_ptr<AccountPort> makeAccountPort(std::shared_ptr<sdbus::BusLink> system);
/// The account database's entry of `uid` (getpwuid_r, the home folder as the database has it);
/// nothing when it has none.
std::optional<AccountRecord> accountRecord(uid_t uid);
/// The login manager's `Inhibit("sleep", who, why, "delay")`; the hold is the descriptor it
/// answers with, closed when the hold ends.
std::unique_ptr<SleepInhibitPort> makeSleepInhibitPort(std::shared_ptr<sdbus::BusLink> system);
/// The session-bus name `Brand.bundleIdentifier`, never queued for, with the object
/// `/net/kavralabs/Kavra` serving `net.kavralabs.Kavra.OpenURL(s)` while it is owned; the name is
/// given up when the port is destroyed.
std::unique_ptr<AppInstancePort> makeAppInstancePort(std::shared_ptr<sdbus::BusLink> session);

/// The desktop's notification server (`org.freedesktop.Notifications.Notify`) on the session
/// bus, each notice sent without waiting for its answer.
std::unique_ptr<NotificationPort> makeNotificationPort(std::shared_ptr<sdbus::BusLink> session);
/// A notice's body as the notification server reads it: `&`, `<` and `>` escaped, since a server
/// may read the body as markup.
std::string notificationBody(std::string_view text);
/// The fingerprint service (fprintd, `net.reactivated.Fprint`) on the system bus, every call
/// made without waiting; reports that cannot wait for the service are posted with `loop`.
std::unique_ptr<FingerprintPort> makeFingerprintPort(std::shared_ptr<sdbus::BusLink> system,
                                                     MainLoop& loop);
/// The desktop portal's colour scheme and contrast (PortalSettings.hpp) on the session bus: read
/// at the first use by calls that do not wait, then followed through SettingChanged (from the
/// name's current owner only) and the portal's comings and goings.
std::unique_ptr<AppearanceSettingPort> makePortalAppearancePort(
    std::shared_ptr<sdbus::BusLink> session);

/// inotify on the loop, one descriptor per watch.
std::unique_ptr<FileChangesPort> makeFileChangesPort(MainLoop& loop);

/// /proc and /proc/PID/exe.
std::unique_ptr<ProcessTablePort> makeProcessTablePort();
/// /proc/sys/kernel/random/boot_id.
std::unique_ptr<BootSessionPort> makeBootSessionPort();
/// CLOCK_BOOTTIME.
std::unique_ptr<UptimePort> makeUptimePort();
/// Linux desktops offer no haptic trackpad service: it performs nothing.
std::unique_ptr<HapticPerformerPort> makeHapticPerformerPort();
/// The account's password through the helper program `helper` (empty: the installed kavra-auth,
/// never one the environment names), run once per check. The helper's own work is bounded by
/// `timeLimit` (PAM waits about 2 s after a wrong password), counted from the start and anew from
/// each answer; a person's answer to a question by `answerLimit`, counted from the question. A
/// check that runs out of either is unavailable and its helper killed.
std::unique_ptr<PasswordCheckPort> makePasswordCheckPort(
    MainLoop& loop, std::string helper = {},
    std::chrono::milliseconds timeLimit = std::chrono::seconds{30},
    std::chrono::milliseconds answerLimit = std::chrono::minutes{2});

}  // namespace torva
