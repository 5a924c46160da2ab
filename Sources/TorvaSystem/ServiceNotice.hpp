#pragma once
// Telling the service manager that started this process how it is doing (Linux: sd_notify).

namespace torva::ServiceNotice {

/// Tells the service manager that the process is ready ("READY=1" to `$NOTIFY_SOCKET`), then
/// removes `NOTIFY_SOCKET` from the environment so that programs it starts later do not speak
/// for it. Nothing when no service manager asked for it. Never fails.
void ready();

}  // namespace torva::ServiceNotice
