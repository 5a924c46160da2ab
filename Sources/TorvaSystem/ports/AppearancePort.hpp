#pragma once
// Port: how the desktop asks apps to look: a dark colour scheme, and higher contrast (which the
// covers honour as reduced transparency).
//
// `current` answers from what was last read, without waiting on any peer; the backend reads at
// start and again when the desktop says the setting changed. `watch` calls `onChanged` on the
// loop after each change of `current`'s answer (only the desktop's current owner of the setting
// is heard). Never fails: a desktop that says nothing is light and transparent. One thread: the
// loop's.

#include <TorvaSystem/ports/PortSubscription.hpp>

#include <functional>
#include <memory>

namespace torva {

struct Appearance {
    bool dark = false;
    bool reduceTransparency = false;
    bool operator==(const Appearance&) const = default;
};

class AppearancePort {
  public:
    using Subscription = PortSubscription;

    AppearancePort() = default;
    AppearancePort(const AppearancePort&) = delete;
    AppearancePort& operator=(const AppearancePort&) = delete;
    virtual ~AppearancePort() = default;

    virtual Appearance current() = 0;
    virtual std::unique_ptr<Subscription> watch(std::function<void()> onChanged) = 0;
};

}  // namespace torva
