#pragma once
// Whether a given window (the status item's) is on screen, asked of the window server by number
// or read from a window description the caller already has. It takes no decisions beyond turning
// the port's answer into a plain value. Never fails: a number that cannot be a window id, a
// window that does not exist and a failed or refused call all give an absent answer.
//
// Threads: the owner's, as the port it is given.

#include <TorvaCore/foundation/PropertyValue.hpp>
#include <TorvaSystem/ports/WindowListPort.hpp>

#include <cstdint>
#include <optional>

namespace torva {

namespace StatusItemVisibility {

/// Whether window `windowNumber` is on screen: absent when the number cannot be a window id
/// (not 1 to 4294967295; nothing is asked then) or when the window does not exist.
std::optional<bool> isShown(WindowListPort& windows, std::int64_t windowNumber);

/// The description's "kCGWindowIsOnscreen" read as a Boolean; false when it is missing or not a
/// Boolean; absent when there is no description.
std::optional<bool> isShown(const std::optional<PropertyValue::Dictionary>& windowInfo);

}  // namespace StatusItemVisibility

}  // namespace torva
