#pragma once
// Port: the desktop's own interface-sound setting, as the desktop publishes it to every program.
// On X11 that is the XSETTINGS manager's integer `Net/EnableEventSounds` (the setting GNOME,
// Xfce and MATE publish and GTK programs obey): zero means event sounds off. The backend only
// reads and watches; InterfaceSounds decides, and falls back to the stored domain when the
// desktop says nothing.
//
// Only the desktop's manager is believed: the value is read from the window that owns the
// manager selection as the server reports it, never from a window or message any client sends.
//
// Threads: the loop's the backend was made with; change notices run from its dispatch. Never
// fails: no display or no manager is simply no value.

#include <functional>
#include <memory>
#include <optional>

namespace torva {

class InterfaceSoundSettingPort {
  public:
    /// A watch; destroying it ends it. Must not outlive the port.
    class Watch {
      public:
        Watch() = default;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        virtual ~Watch() = default;
    };

    using Changed = std::function<void(std::optional<bool> published)>;

    InterfaceSoundSettingPort() = default;
    InterfaceSoundSettingPort(const InterfaceSoundSettingPort&) = delete;
    InterfaceSoundSettingPort& operator=(const InterfaceSoundSettingPort&) = delete;
    virtual ~InterfaceSoundSettingPort() = default;

    /// Whether the desktop publishes interface sounds as on, asked now; nothing when no manager
    /// runs, or the manager publishes no such setting (or one that is not an integer).
    virtual std::optional<bool> published() = 0;

    /// Calls `changed` with the new published value each time it changes: the manager rewrote
    /// its settings, a manager started, or the manager went away (nothing). Not called for the
    /// value as it stands when the watch begins.
    [[nodiscard]] virtual std::unique_ptr<Watch> watch(Changed changed) = 0;
};

}  // namespace torva
