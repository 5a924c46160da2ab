#pragma once
// The X11 backends of the desktop ports, all over one shared X11Connection. A null connection
// (no X display) gives backends that answer as a failed platform call does: nothing.

#include <TorvaSystem/linux/X11Connection.hpp>
#include <TorvaSystem/ports/DisplayPort.hpp>
#include <TorvaSystem/ports/HotkeyPort.hpp>
#include <TorvaSystem/ports/InterfaceSoundSettingPort.hpp>
#include <TorvaSystem/ports/LockCoverPort.hpp>
#include <TorvaSystem/ports/PointerPort.hpp>
#include <TorvaSystem/ports/WindowListPort.hpp>

#include <memory>
#include <string>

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

/// The whole-screen lock's cover, on a connection of its own to `display` ("" for `DISPLAY`) that
/// the first `raise` opens and that is a source of `loop` while open. Nothing connects before the
/// first `raise` (or `retainedCover`, which asks over a connection of its own). `lower` parks the
/// connection for the next `raise` (opening one, and cairo's shared memory on it, would cost each
/// lock its first milliseconds): DestroyAll, no events of the root or the screen selected, so an
/// unlocked process is never woken by it and leaves nothing in the server when it ends; `raise`
/// selects them again and sets RetainPermanent. XKB's new-keyboard and keymap events stay
/// selected (rare); the keymap is read again at the next `raise` after one.
///
/// Raise: a snapshot of each RandR monitor's area of the root (the screen without RandR 1.5) is
/// taken (written by the server into a MIT-SHM segment kept with the connection, else through the
/// socket; either copy is wiped once the covers are painted), then one override-redirect window per
/// monitor is made, painted into a background pixmap (the server repaints exposures itself, also
/// after a crash) and mapped above every other window; then the keyboard and the pointer are
/// grabbed on the root (the pointer confined to it, with an empty cursor), tried every 50 ms for
/// two seconds while another client holds them.
///
/// Whole and on top: the root's substructure is watched on the cover's connection. Each turn of
/// the loop reads every event there is first; a RandR screen change re-reads the monitors and
/// moves, resizes (over a solid backdrop), adds or removes covers before anything else; a window
/// of another client mapped, configured or circulated makes one restack of the covers above
/// everything; a cover unmapped by another client is mapped again, one destroyed makes all anew;
/// then the requests are flushed. While in force, each turn with events takes the grabs again
/// (held grabs are kept as they are); a grab lost is `raising` and tried for 2 s again. Key
/// presses become CoverInput through xkbcommon with the server's keymap; key events another
/// client sent (SendEvent) are never input.
///
/// Crashes: the connection's close-down mode is RetainPermanent, so the server keeps the windows
/// (and the pixmaps that paint them) mapped when the process dies, and the root's `_KAVRA_COVER`
/// property (a WINDOW list) names them. Any client can write that property, so it only says where
/// to look: a client's covers count as retained only when the server shows the named window is a
/// mapped override-redirect child of the root and every child of the root that client owns is
/// one too; only such a client is killed (xcb_kill_client frees all it left). The next `raise`
/// kills them once its own cover is mapped; `lower` kills them too, removes the property and parks
/// the connection (DestroyAll again).
///
/// Destroyed while up, the backend leaves its cover retained and merely disconnects: a backend
/// goes while up only when its process ends without an unlock, and failing closed keeps the
/// screen hidden until the next instance's `raise` or `lower` removes it. Destroyed while down,
/// nothing of it remains. A display that cannot be reached at `raise` is `notInForce` (the lock
/// is not in force; `lower` resets), as is a server that goes away while up (while parked, it is
/// only closed).
std::unique_ptr<LockCoverPort> makeLockCoverPort(MainLoop& loop, std::string display);

}  // namespace torva
