#pragma once
// The X11 backends of the desktop ports, all over one shared X11Connection. A null connection
// (no X display) gives backends that answer as a failed platform call does: nothing.

#include <TorvaSystem/linux/X11Connection.hpp>
#include <TorvaSystem/linux/X11Services.hpp>
#include <TorvaSystem/ports/AppearanceSettingPort.hpp>
#include <TorvaSystem/ports/DesktopInputPort.hpp>
#include <TorvaSystem/ports/DisplayPort.hpp>
#include <TorvaSystem/ports/HotkeyPort.hpp>
#include <TorvaSystem/ports/InterfaceSoundSettingPort.hpp>
#include <TorvaSystem/ports/LockCoverPort.hpp>
#include <TorvaSystem/ports/PointerPort.hpp>
#include <TorvaSystem/ports/WindowCoverPort.hpp>
#include <TorvaSystem/ports/WindowListPort.hpp>

#include <memory>
#include <string>

namespace torva {

class X11Link;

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

/// The appearance the XSETTINGS manager publishes (`x11::appearance`, X11Settings.hpp), read at
/// the first call and followed from then on as the interface-sound setting is watched; answered
/// from the last read.
std::unique_ptr<AppearanceSettingPort> makeXSettingsAppearancePort(X11Connection* connection);

/// The whole-screen lock's cover, in two processes: this backend paints, the cover holder
/// (`kavra-cover`, CoverHolder.hpp) holds. The split keeps the grabs and the covers in a small
/// process that links xcb and xkbcommon only, so that no fault in the drawing, the blur, the fonts
/// or the bus calls of the app ever frees the keyboard or shows the screen.
///
/// The holder is started at the first `raise` (and kept, parked, between locks: starting it costs
/// a lock its first milliseconds), with its end of a socket pair; a holder already up on
/// `options.socket` (left by an earlier instance that crashed) is attached to instead, checked as
/// this user's process running `options.holder`. Raise: a snapshot of each RandR monitor's area of
/// the root is taken on this backend's own connection (into a MIT-SHM segment kept with it, else
/// through the socket; wiped once painted), each monitor's picture is painted with cairo into a
/// pixmap of this connection, and the holder is told to raise with them: it maps its covers over
/// copies of the pictures, keeps them on top, follows the monitors, takes both grabs and reports
/// its state, which is this port's. Keys typed come from the holder, translated. `show` paints the
/// other of each monitor's two pixmaps and hands them over. `lower` waits (2 s at most) until the
/// holder has removed everything; a holder that does not answer is killed and its covers removed.
///
/// A holder that dies while up is replaced at once (its retained covers hide the screen
/// meanwhile; the new one removes them once its own are mapped). A backend destroyed while up
/// leaves its holder holding the lock alone; destroyed while down, its parked holder ends with the
/// link. A display that cannot be reached, or a holder that cannot be started, is `notInForce`.
std::unique_ptr<LockCoverPort> makeLockCoverPort(MainLoop& loop, std::string display,
                                                 CoverHolderOptions options = {});

/// The covers over single windows and the desktop's blurs (WindowCoverPort), on the link's
/// shared connection, built at the first call that finds one (without a display nothing is
/// covered and `readsContent` is false). Each cover is an override-redirect InputOutput window of
/// the root's depth and visual, WM_CLASS "kavra-window-cover"/"KavraWindowCover", restacked
/// sibling-relative: right above the covered window's frame (its top-level ancestor, found with
/// QueryTree), right below the front window's frame for the focus blur, on top for the quick
/// blur but right below the lowest of the whole-screen lock's covers when the root's
/// `_KAVRA_COVER` names children of the root. The window list leaves the covers out on its own:
/// a window manager never lists override-redirect windows, and without one the covers' owner is
/// this process (X-Resource), which the planners skip; on the shared connection the list also
/// never selects events on them (it leaves windows of its own id base alone).
///
/// Content: with Composite 0.2 and Damage, each covered frame's off-screen pixmap is named
/// (`NameWindowPixmap`); a frame no compositor has redirected is redirected automatically first
/// (the server keeps drawing it where it was; a compositor may still redirect it manually), and
/// given back when no cover shows it. The pixmap is read, blurred with SnapshotBlur and tinted
/// into the cover's background pixmap, painted again on the frame's Damage at most every 100 ms;
/// the screen itself is never read. Without them, or for a window whose picture cannot be read,
/// the cover is the look's opaque tint. A cover's background is set before it is mapped.
///
/// Between calls the covers follow what the server reports on the root (SubstructureNotify): a
/// covered frame moved, sized or raised takes its cover along; a cover another client moved,
/// restacked, unmapped, reparented or destroyed is put back (made anew); a cover whose window is
/// destroyed goes.
std::unique_ptr<WindowCoverPort> makeWindowCoverPort(std::shared_ptr<X11Link> link);

/// The hot corner and the peek keys (DesktopInputPort) on the link's shared connection, which the
/// first watch opens if need be. The corner: two XFixes pointer barriers one pixel long on the
/// corner's edges of each monitor where it is a corner of the desktop (none where a monitor lies
/// beyond), made again on RandR's screen changes, and XInput 2.3's barrier hits and leaves; a hit
/// on the corner's pixel reaches it, one anywhere else or a leave leaves it, a hit while another
/// client grabs the pointer reaches nothing. Without XFixes 5 and XInput 2.3 no corner is ever
/// reached. The peek keys: XKB's state notifications of the base modifiers (the modifier bit of
/// Alt from the modifier mapping), and XInput 2 raw key presses, selected for XIAllDevices (beside
/// the hot keys' XIAllMasterDevices mask, which it leaves alone) only while the peek modifier is
/// held; of a press only whether its key is one of the peek modifier's is looked at, and its
/// bytes are wiped. Watches must not outlive the port.
std::unique_ptr<DesktopInputPort> makeDesktopInputPort(std::shared_ptr<X11Link> link);

}  // namespace torva
