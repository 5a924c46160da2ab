#pragma once
// The one X connection of a set of services, opened on first use: the window list, the displays,
// the pointer, the hot keys and the screen changes made over one link share it, and a program
// that uses none of them never connects. Internal to the backends (not a port).
//
// The display is the one named at construction, or `DISPLAY` as it stands at the first use. When no
// display can be reached, that use answers as a missing display does (nothing) and the next use
// tries again. Once open, the connection is kept for the link's life, also after the server has
// gone (every request then simply fails): the backends built on it hold it. One thread: the loop's.

#include <TorvaSystem/linux/X11Connection.hpp>
#include <TorvaSystem/ports/DisplayPort.hpp>
#include <TorvaSystem/ports/HotkeyPort.hpp>
#include <TorvaSystem/ports/IdleAlarmPort.hpp>
#include <TorvaSystem/ports/PointerPort.hpp>
#include <TorvaSystem/ports/ScreenChangesPort.hpp>
#include <TorvaSystem/ports/WindowListPort.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace torva {

class X11Link {
  public:
    /// `display` "" for `DISPLAY`.
    X11Link(MainLoop& loop, std::string display) : loop_(loop), display_(std::move(display)) {}
    X11Link(const X11Link&) = delete;
    X11Link& operator=(const X11Link&) = delete;

    /// The open connection; nullptr when no display can be reached now.
    X11Connection* get();
    /// `handler` runs once, from the loop, when the server of the link's connection goes away
    /// (the connection is open by then, or opens later).
    void onGone(std::function<void()> handler);

  private:
    MainLoop& loop_;
    std::string display_;
    std::function<void()> onGone_;
    std::unique_ptr<X11Connection> connection_;
};

/// The desktop ports over `link`: each builds its backend of X11Backends.hpp over the link's
/// connection at its first call that finds one, and answers as without a display until then.
std::unique_ptr<WindowListPort> makeWindowListPort(std::shared_ptr<X11Link> link);
std::unique_ptr<DisplayPort> makeDisplayPort(std::shared_ptr<X11Link> link);
std::unique_ptr<PointerPort> makePointerPort(std::shared_ptr<X11Link> link);
/// A handler installed before the backend could be built is handed to it when it is.
std::unique_ptr<HotkeyPort> makeHotkeyPort(std::shared_ptr<X11Link> link);

/// RandR's screen-change notifications of the root window, each subscription asking for them on
/// the link's connection (opened then if need be); the notifications one dispatch of the loop
/// handles are one change. A subscription made while no display can be reached never reports.
std::unique_ptr<ScreenChangesPort> makeScreenChangesPort(std::shared_ptr<X11Link> link);

/// The XSync extension's "IDLETIME" counter, each watch an alarm of its own on the link's
/// connection (opened then if need be), destroyed with the watch. A watch made while no display
/// can be reached, or on a server without the counter, never reports.
std::unique_ptr<IdleAlarmPort> makeIdleAlarmPort(std::shared_ptr<X11Link> link);

}  // namespace torva
