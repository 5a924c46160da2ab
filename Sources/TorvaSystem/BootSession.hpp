#pragma once
// The identity of the current boot, which the lock marker records so that a marker left from an
// earlier boot is recognised as stale.
//
// Never fails: when the identifier cannot be read, or reads as empty, the answer is "unknown".
// Every failed read gives the same text, so two failed reads compare equal. The value is cut at
// the first NUL or line break. Any thread.

#include <TorvaSystem/ports/BootSessionPort.hpp>

#include <string>

namespace torva::BootSession {

inline constexpr std::string_view unknown = "unknown";

/// The identifier through the given port.
std::string current(const BootSessionPort& port);

}  // namespace torva::BootSession
