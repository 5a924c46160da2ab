#pragma once
// Port: the kernel's identifier of the current boot. The backend only fetches the raw value;
// BootSession decides what to make of it.

#include <memory>
#include <optional>
#include <string>

namespace torva {

class BootSessionPort {
  public:
    BootSessionPort() = default;
    BootSessionPort(const BootSessionPort&) = delete;
    BootSessionPort& operator=(const BootSessionPort&) = delete;
    virtual ~BootSessionPort() = default;

    /// The raw bytes of the kernel's boot identifier, or nothing when it cannot be read.
    virtual std::optional<std::string> readIdentifier() const = 0;
};

}  // namespace torva
