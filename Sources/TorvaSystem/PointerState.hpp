#pragma once
// The pointer as the planners see it: whether the primary button is down and where the pointer
// is, in window-server space (WindowServer.hpp). It takes no decisions beyond turning the ports'
// answers into plain values. Never fails: a pointer that cannot be asked reads as no button down
// at (0, 0); displays that cannot be listed leave the position in the platform's coordinates.
//
// Threads: the owner's, as the ports it is given.

#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaSystem/ports/DisplayPort.hpp>
#include <TorvaSystem/ports/PointerPort.hpp>

namespace torva {

namespace PointerState {

/// Whether the primary (left) mouse button is pressed now; false when the pointer cannot be
/// asked.
bool buttonDown(PointerPort& pointer);

/// The pointer's position now in window-server space; (0, 0) when it cannot be asked.
Point location(PointerPort& pointer, DisplayPort& displays);

}  // namespace PointerState

}  // namespace torva
