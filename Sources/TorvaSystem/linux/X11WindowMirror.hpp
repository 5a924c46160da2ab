#pragma once
// The window list's bookkeeping, without the server: what it has read of each listed window and
// of the frames around it, which of them events since have made stale, the root's lists as last
// read, and whether the window manager's check window still vouches for it. Fed plain values (the
// events the server sent, the replies it gave); it makes no request. The X11 window list does
// the I/O: it asks the server about the windows this says are stale and hands the answers back.
//
// What counts as a change, so that none goes unseen: a listed window's geometry, mapping, parent
// and the properties a description reads, and the moves and mappings of every frame between it
// and the root (which move or hide it without an event of its own). A frame's change of stacking
// alone changes nothing. Windows that cannot be watched (the list's own, and the root) are
// stale on every call, as are windows whose chain of frames is not yet known. Events a client
// sent (SendEvent) only ever say that something changed: what they claim is never kept.
//
// Pure; one thread.

#include <TorvaSystem/linux/X11WindowDescription.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace torva::x11 {

/// A window's place in its parent, as GetGeometry and ConfigureNotify give it.
struct Placement {
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0, border = 0;

    bool operator==(const Placement&) const = default;
};

/// A property as the server last answered it, kept between calls.
struct KeptProperty {
    std::uint32_t type = 0;
    std::uint8_t format = 0;
    std::string value;

    static KeptProperty of(const PropertyReply& reply) {
        return KeptProperty{reply.type, reply.format, std::string{reply.value}};
    }
    PropertyReply view() const { return PropertyReply{type, format, value}; }
};

/// What one read of a window gave. A window whose attributes, geometry, position or tree the
/// server did not give does not exist (any more).
struct WindowRead {
    std::uint32_t window = 0;
    bool exists = false;
    std::uint8_t mapState = 0;
    std::uint16_t windowClass = 0;
    Placement placement;
    /// Its origin on the root.
    std::int16_t rootX = 0, rootY = 0;
    std::uint32_t parent = 0;
    KeptProperty pid, wmClass, type, state, desktop, extents, applicationId;
    /// The pid of the client that made it, as the server knows it.
    std::optional<std::uint32_t> clientPid;
    /// An override-redirect child of the root whose maker also made a window the manager lists:
    /// its content (WindowReplies::popUpOfListedClient).
    bool popUpOfListedClient = false;

    WindowReplies replies() const;
};

/// The atoms whose changes the mirror tells apart, as interned on the connection.
struct MirrorAtoms {
    /// On the root: `_NET_CLIENT_LIST_STACKING`, `_NET_SUPPORTING_WM_CHECK`,
    /// `_NET_CURRENT_DESKTOP` (the check atom also on the check window).
    std::uint32_t stacking = 0, check = 0, currentDesktop = 0;
    /// What a description reads: `_NET_WM_PID`, `WM_CLASS`, `_NET_WM_WINDOW_TYPE`,
    /// `_NET_WM_STATE`, `_NET_WM_DESKTOP`, `_NET_FRAME_EXTENTS`, `_GTK_APPLICATION_ID`.
    std::uint32_t pid = 0, wmClass = 0, type = 0, state = 0, desktop = 0, extents = 0,
                  applicationId = 0;
    LayerAtoms layers;
};

/// The ids this connection owns and the root: windows the list may not watch.
struct MirrorIds {
    std::uint32_t root = 0;
    /// The server's resource id mask, and this connection's id base.
    std::uint32_t idMask = 0;
    std::uint32_t ownBase = 0;
};

class X11WindowMirror {
  public:
    /// Deeper than any window manager nests its frames; a bound on a chain of parents that
    /// changed while it was learned.
    static constexpr std::size_t maxFrameDepth = 16;

    X11WindowMirror(MirrorIds ids, MirrorAtoms atoms);

    // ---- Events, as the server (or, `sent`, a client) reported them --------------------------
    // Each says whether the event may change the list: it made a window, a frame or the root's
    // lists out of date (again, or already so).

    bool configured(std::uint32_t window, Placement placement, bool sent);
    /// Mapped, unmapped or moved by its parent's gravity.
    bool changed(std::uint32_t window);
    bool reparented(std::uint32_t window, std::uint32_t parent, bool sent);
    bool destroyed(std::uint32_t window);
    bool propertyChanged(std::uint32_t window, std::uint32_t atom);
    /// Whether `window` is a listed window, a frame around one, or the root: the windows whose
    /// focus changes the list hears.
    bool concerns(std::uint32_t window) const;
    /// The listed window that `frame` holds; nothing when it holds none or more than one.
    std::optional<std::uint32_t> clientOf(std::uint32_t frame) const;

    // ---- The root's lists ---------------------------------------------------------------------

    /// Whether the window list may select its events on `window`: neither its own nor the root.
    bool watchable(std::uint32_t window) const;
    /// A read of the stacking list begins: events from here on are changes after it.
    void rootReadStarted();
    /// The read failed, or found no window manager: nothing of the root is current.
    void rootReadFailed();
    /// Whether `check` is known, without asking, to be a check window naming itself.
    bool vouches(std::uint32_t check) const;
    /// `check`, watched (when watchable) before it was read, names itself (`namesItself`) or not.
    void checkRead(std::uint32_t check, bool namesItself);
    /// The list (front-most first: the window manager's stacking list with the pop-ups, the
    /// override-redirect children of the root, at their places) and current desktop, as read.
    void rootRead(std::vector<std::uint32_t> windows, std::optional<std::uint32_t> currentDesktop,
                  bool withPopUps = false);
    /// A child of the root mapped, configured (moved, resized or restacked) or reparented onto
    /// it, as the root's SubstructureNotify reports it, while a window manager runs: a change of
    /// the list when the child is an override-redirect window that may be watched (a pop-up
    /// comes, goes or moves), or, while the list holds pop-ups, any child that may be (a frame
    /// restacked among them). The root's lists are then stale.
    bool rootChildChanged(std::uint32_t window, bool overrideRedirect);
    /// The child of the root that holds a listed window (itself, when the root is its parent);
    /// nothing while its chain of frames is not known up to the root.
    std::optional<std::uint32_t> topLevelOf(std::uint32_t window) const;
    /// A listed window as last read; nothing when the mirror does not have it.
    const WindowRead* readOf(std::uint32_t window) const;
    /// Marks a listed pop-up as one of a listed window's client (WindowRead::popUpOfListedClient)
    /// or not; its description is made again when that changes.
    void setPopUpOfListedClient(std::uint32_t window, bool popUpOfListedClient);

    /// The on-screen numbers from the mirror alone, when nothing the last stacking list or any
    /// window of it depends on has changed since it was read.
    std::optional<std::vector<std::uint32_t>> currentNumbers() const;
    /// The on-screen numbers of `windows` as the mirror has them (after `refresh`).
    std::vector<std::uint32_t> numbers(const std::vector<std::uint32_t>& windows,
                                       std::optional<std::uint32_t> currentDesktop) const;

    // ---- Reading listed windows ---------------------------------------------------------------

    struct Stale {
        std::uint32_t window = 0;
        /// Its events are to be selected before it is read.
        bool watch = false;
    };
    /// The windows of `windows` to read again, once each, in the order listed.
    std::vector<Stale> stale(const std::vector<std::uint32_t>& windows);
    /// The answers to the reads of `stale` (the same windows, in order); the frames around them
    /// not yet known, to be watched and learned with `framesRead`.
    std::vector<std::uint32_t> read(const std::vector<WindowRead>& reads);
    /// The parents of frames learned (each watched, when watchable, before it was asked; no
    /// parent: it is gone); the frames further out not yet known.
    std::vector<std::uint32_t> framesRead(
        const std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>>& parents);
    /// `windows` is the list now: every other window, and frames around none of them, are
    /// forgotten.
    void listed(const std::vector<std::uint32_t>& windows);

    /// The description of a listed window as last read, made for `currentDesktop` and `origin`
    /// (made again only when they changed); nothing when the window is not in the mirror.
    const WindowDescription* description(std::uint32_t window,
                                         std::optional<std::uint32_t> currentDesktop, Point origin);
    /// The description of one read, kept nowhere.
    WindowDescription describe(const WindowRead& read, std::optional<std::uint32_t> currentDesktop,
                               Point origin) const;

    // ---- What the mirror holds (for tests) ----------------------------------------------------

    bool knows(std::uint32_t window) const { return windows_.contains(window); }
    bool isCurrent(std::uint32_t window) const;
    bool knowsFrame(std::uint32_t frame) const { return frames_.contains(frame); }
    /// The frames around a window, its parent first.
    std::vector<std::uint32_t> framesOf(std::uint32_t window) const;

  private:
    struct Mirrored {
        /// Nothing reported about it since it was read: it need not be asked about again.
        bool current = false;
        bool watched = false;
        WindowRead read;
        bool desktopElement = false;
        /// The windows between it and the root, its parent first.
        std::vector<std::uint32_t> frames;
        std::optional<WindowDescription> described;
        std::optional<std::uint32_t> describedDesktop;
        Point describedOrigin;
    };

    /// A window between a listed window and the root: a frame of the window manager.
    struct Frame {
        std::uint32_t parent = 0;
        bool watched = false;
        /// As the server last reported it; nothing before its first report.
        std::optional<Placement> placement;
    };

    struct Root {
        /// Nothing reported about the lists since they were read (while a window manager runs).
        bool current = false;
        std::vector<std::uint32_t> windows;
        std::optional<std::uint32_t> currentDesktop;
        /// The list holds override-redirect children of the root.
        bool withPopUps = false;
    };

    struct Check {
        std::uint32_t window = 0;
        /// It exists and its own `_NET_SUPPORTING_WM_CHECK` names it, as a window manager's does.
        bool namesItself = false;
    };

    bool isDescribed(std::uint32_t atom) const;
    bool framesChanged(std::uint32_t frame);
    std::optional<std::vector<std::uint32_t>> numbersFrom(
        const std::vector<std::uint32_t>& windows, std::optional<std::uint32_t> currentDesktop,
        bool currentOnly) const;

    MirrorIds ids_;
    MirrorAtoms atoms_;
    std::unordered_map<std::uint32_t, Mirrored> windows_;
    std::unordered_map<std::uint32_t, Frame> frames_;
    Check check_;
    Root root_;
};

}  // namespace torva::x11
