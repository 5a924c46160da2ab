#pragma once
// Port: the desktop's appearance settings as one of the places that publish them says them: on
// Linux the desktop portal's Settings on the session bus, and the X display's settings manager
// (XSETTINGS). Each setting is said or not: a source that does not run, has not answered yet, or
// answers "no preference" or something unreadable says nothing. The backends only read and
// watch; DesktopAppearance decides which source speaks (its AppearancePort is the answer the
// covers use).
//
// `published` answers from what was last read, without waiting on any peer: the first call (or
// the first watch) starts the reading, so the first answers may say nothing. `watch` calls
// `changed` on the loop after each change of `published`'s answer. Only the source's current
// owner is heard (the portal's bus name's owner, the window that owns the settings selection).
// Never fails. One thread: the loop's.

#include <TorvaSystem/ports/PortSubscription.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace torva {

/// What one source says; nothing for each setting it does not say.
struct PublishedAppearance {
    /// A dark colour scheme (true), or a light one (false).
    std::optional<bool> dark = std::nullopt;
    /// Higher contrast (true), or normal contrast (false).
    std::optional<bool> higherContrast = std::nullopt;
    bool operator==(const PublishedAppearance&) const = default;
};

class AppearanceSettingPort {
  public:
    using Subscription = PortSubscription;

    AppearanceSettingPort() = default;
    AppearanceSettingPort(const AppearanceSettingPort&) = delete;
    AppearanceSettingPort& operator=(const AppearanceSettingPort&) = delete;
    virtual ~AppearanceSettingPort() = default;

    virtual PublishedAppearance published() = 0;
    /// Destroying the subscription ends it; it must not outlive the port.
    [[nodiscard]] virtual std::unique_ptr<Subscription> watch(std::function<void()> changed) = 0;
};

}  // namespace torva
