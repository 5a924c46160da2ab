#pragma once
// The X11 backends of the desktop ports, all over one shared X11Connection. A null connection
// (no X display) gives backends that answer as a failed platform call does: nothing.

#include <TorvaSystem/linux/X11Connection.hpp>
#include <TorvaSystem/ports/DisplayPort.hpp>
#include <TorvaSystem/ports/HotkeyPort.hpp>
#include <TorvaSystem/ports/InterfaceSoundSettingPort.hpp>
#include <TorvaSystem/ports/PointerPort.hpp>
#include <TorvaSystem/ports/WindowListPort.hpp>

#include <memory>

namespace torva {

/// The window list: the window manager's stacking list (`_NET_CLIENT_LIST_STACKING`, reversed so
/// the front-most comes first), or the root's children in stacking order when no window manager
/// runs (a window manager runs when the root's `_NET_SUPPORTING_WM_CHECK` names a window whose
/// own `_NET_SUPPORTING_WM_CHECK` names itself). Frames are widened by `_NET_FRAME_EXTENTS` and
/// moved into window-server space; the owner is the pid of the client that made the window as
/// the server knows it (X-Resource), else (a remote client) `_NET_WM_PID`; the layer comes from the
/// window type and state (docks 20, utility windows and windows kept above 3, the rest 0). On
/// screen means viewable and on the current desktop. Every request of a call is sent before the
/// first reply is read: the cost grows with bytes, not round trips.
std::unique_ptr<WindowListPort> makeWindowListPort(X11Connection* connection);

/// The RandR monitors (the primary flagged), or the one screen without RandR.
std::unique_ptr<DisplayPort> makeDisplayPort(X11Connection* connection);

/// The pointer over the root window.
std::unique_ptr<PointerPort> makePointerPort(X11Connection* connection);

/// Passive key grabs on the root window, one per combination of the lock keys (Num Lock, Caps
/// Lock, Scroll Lock) so that a hot key works whatever they are; a grab the server refuses
/// (another client holds the combination) refuses the whole registration and leaves nothing
/// grabbed. Presses are reported on the connection's loop; a key held down reports once. Key
/// events another client sent (SendEvent) never run or end a hot key.
std::unique_ptr<HotkeyPort> makeHotkeyPort(X11Connection* connection);

/// The XSETTINGS manager's `Net/EnableEventSounds` on the connection's screen (X11Settings.hpp),
/// watched through the connection's events: the root's MANAGER message (a manager starts), the
/// owner window's property changes and its destruction (the manager goes). Every read asks the
/// server who owns the selection now and reads only that window.
std::unique_ptr<InterfaceSoundSettingPort> makeInterfaceSoundSettingPort(X11Connection* connection);

}  // namespace torva
