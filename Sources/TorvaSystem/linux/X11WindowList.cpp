#include <TorvaSystem/WindowServer.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11WindowDescription.hpp>

#include <xcb/randr.h>
#include <xcb/res.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace torva {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

constexpr std::uint32_t longList = 1U << 20;  // property lengths are in 32-bit units

xcb_get_property_cookie_t property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom,
                                   xcb_atom_t type, std::uint32_t length) {
    return xcb_get_property(c, 0, window, atom, type, 0, length);
}

/// A property reply as the pure readers take it; a failed request reads as an absent property.
x11::PropertyReply propertyOf(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr) {
        return {};
    }
    return x11::PropertyReply{
        reply->type, reply->format,
        std::string_view{static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply))}};
}

Reply<xcb_get_property_reply_t> propertyReply(xcb_connection_t* c,
                                              xcb_get_property_cookie_t cookie) {
    return Reply<xcb_get_property_reply_t>{xcb_get_property_reply(c, cookie, nullptr)};
}

/// The 32-bit values of a property reply; empty when the property is absent or of another form.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    const auto reply = propertyReply(c, cookie);
    return x11::cardinals(propertyOf(reply.get()));
}

std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    const auto reply = propertyReply(c, cookie);
    return x11::cardinal(propertyOf(reply.get()));
}

/// The monitors of the screen in root coordinates: RandR's, else the screen itself.
class MonitorSource {
  public:
    explicit MonitorSource(X11Connection& x) : x_(x) {
        const auto* data = xcb_get_extension_data(x_.get(), &xcb_randr_id);
        if (data != nullptr && data->present != 0) {
            Reply<xcb_randr_query_version_reply_t> version{xcb_randr_query_version_reply(
                x_.get(), xcb_randr_query_version(x_.get(), 1, 5), nullptr)};
            hasMonitors_ = version && (version->major_version > 1 || (version->major_version == 1 &&
                                                                      version->minor_version >= 5));
        }
    }

    struct Pending {
        bool randr = false;
        xcb_randr_get_monitors_cookie_t cookie{};
    };

    Pending request() {
        Pending pending;
        if (hasMonitors_) {
            pending.randr = true;
            pending.cookie = xcb_randr_get_monitors(x_.get(), x_.root(), 1);
        }
        return pending;
    }

    std::optional<std::vector<Monitor>> collect(const Pending& pending) {
        std::vector<Monitor> monitors;
        if (pending.randr) {
            Reply<xcb_randr_get_monitors_reply_t> reply{
                xcb_randr_get_monitors_reply(x_.get(), pending.cookie, nullptr)};
            if (!reply) {
                return std::nullopt;
            }
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                monitors.push_back(Monitor{
                    Rect{static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                         static_cast<double>(it.data->width), static_cast<double>(it.data->height)},
                    it.data->primary != 0});
            }
        }
        if (monitors.empty()) {
            if (x_.broken()) {
                return std::nullopt;
            }
            const xcb_screen_t& screen = x_.screen();
            monitors.push_back(Monitor{Rect{0, 0, static_cast<double>(screen.width_in_pixels),
                                            static_cast<double>(screen.height_in_pixels)},
                                       true});
        }
        return monitors;
    }

  private:
    X11Connection& x_;
    bool hasMonitors_ = false;
};

/// A window's place in its parent, as GetGeometry and ConfigureNotify give it.
struct Placement {
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0, border = 0;

    static Placement of(const xcb_configure_notify_event_t& event) {
        return Placement{event.x, event.y, event.width, event.height, event.border_width};
    }
    bool operator==(const Placement&) const = default;
};

/// A property as the server last answered it, kept between calls.
struct KeptProperty {
    std::uint32_t type = 0;
    std::uint8_t format = 0;
    std::string value;

    x11::PropertyReply view() const { return x11::PropertyReply{type, format, value}; }
};

KeptProperty keep(const xcb_get_property_reply_t* reply) {
    const x11::PropertyReply read = propertyOf(reply);
    return KeptProperty{read.type, read.format, std::string{read.value}};
}

/// The window list, kept as a mirror of the windows it has read. A listing makes one round trip
/// for the window manager's stacking list and whatever else the whole screen needs; the events
/// the server sent before that reply say which windows changed since they were read, and only
/// those are asked about again, all their requests sent before the first reply is read.
///
/// The number-only list needs no monitors: when no event received so far says that the stacking
/// list, the current desktop, the window manager or a listed window changed, it answers from the
/// mirror without asking the server anything. It then reflects every change the server has
/// reported by the time of the call; a listing, every change made before its round trip.
///
/// What is watched, so that no change goes unseen: each listed window's own changes (its
/// geometry, mapping, parent and the properties a description reads) and every window between
/// it and the root (the window manager's frames), whose moves and mappings move or hide it
/// without an event of its own. A frame's change of stacking alone changes no description and
/// is ignored. Windows of this connection's own making are never watched (their event masks are
/// the owner's to set), nor is the root when a list names it: they are read again on every call,
/// as are windows whose chain of frames is not yet known, until it is. Events a client sent
/// (SendEvent) only ever say that something changed: what they claim is never kept.
class X11WindowList final : public WindowListPort {
  public:
    explicit X11WindowList(X11Connection& x) : x_(x), monitors_(x) {
        const auto* data = xcb_get_extension_data(x_.get(), &xcb_res_id);
        if (data != nullptr && data->present != 0) {
            Reply<xcb_res_query_version_reply_t> version{xcb_res_query_version_reply(
                x_.get(), xcb_res_query_version(x_.get(), 1, 2), nullptr)};
            hasClientIDs_ = version && (version->server_major > 1 ||
                                        (version->server_major == 1 && version->server_minor >= 2));
        }
        stackingAtom_ = x_.atom("_NET_CLIENT_LIST_STACKING");
        checkAtom_ = x_.atom("_NET_SUPPORTING_WM_CHECK");
        currentDesktopAtom_ = x_.atom("_NET_CURRENT_DESKTOP");
        pidAtom_ = x_.atom("_NET_WM_PID");
        typeAtom_ = x_.atom("_NET_WM_WINDOW_TYPE");
        stateAtom_ = x_.atom("_NET_WM_STATE");
        desktopAtom_ = x_.atom("_NET_WM_DESKTOP");
        extentsAtom_ = x_.atom("_NET_FRAME_EXTENTS");
        layerAtoms_.desktopType = x_.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        layerAtoms_.dockType = x_.atom("_NET_WM_WINDOW_TYPE_DOCK");
        layerAtoms_.notificationType = x_.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
        for (const char* name : {"_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                                 "_NET_WM_WINDOW_TYPE_UTILITY"}) {
            layerAtoms_.floatingTypes.insert(x_.atom(name));
        }
        layerAtoms_.aboveState = x_.atom("_NET_WM_STATE_ABOVE");
        const xcb_setup_t* setup = xcb_get_setup(x_.get());
        idMask_ = setup->resource_id_mask;
        ownBase_ = setup->resource_id_base;
        x_.addRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
        watch(XCB_CONFIGURE_NOTIFY, [this](const xcb_generic_event_t& e) {
            onConfigure(reinterpret_cast<const xcb_configure_notify_event_t&>(e), isSent(e));
        });
        watch(XCB_MAP_NOTIFY, [this](const xcb_generic_event_t& e) {
            changed(reinterpret_cast<const xcb_map_notify_event_t&>(e).window);
        });
        watch(XCB_UNMAP_NOTIFY, [this](const xcb_generic_event_t& e) {
            changed(reinterpret_cast<const xcb_unmap_notify_event_t&>(e).window);
        });
        watch(XCB_GRAVITY_NOTIFY, [this](const xcb_generic_event_t& e) {
            changed(reinterpret_cast<const xcb_gravity_notify_event_t&>(e).window);
        });
        watch(XCB_REPARENT_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_reparent_notify_event_t&>(e);
            changed(event.window);
            if (const auto found = frames_.find(event.window); found != frames_.end()) {
                if (isSent(e)) {
                    // Any client can send one, naming any parent: the frame is asked again.
                    frames_.erase(found);
                } else {
                    found->second.parent = event.parent;
                }
            }
        });
        watch(XCB_DESTROY_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
            // Forgotten, not only out of date: its id may be given to a new window, which is
            // not watched yet.
            changed(event.window);
            mirror_.erase(event.window);
            frames_.erase(event.window);
            if (event.window == check_.window) {
                check_.namesItself = false;
                root_.current = false;
            }
        });
        watch(XCB_PROPERTY_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            if (event.window == x_.root()) {
                if (event.atom == stackingAtom_ || event.atom == checkAtom_ ||
                    event.atom == currentDesktopAtom_) {
                    root_.current = false;
                }
            } else if (event.window == check_.window && event.atom == checkAtom_) {
                check_.namesItself = false;
                root_.current = false;
            } else if (isDescribed(event.atom)) {
                if (const auto found = mirror_.find(event.window); found != mirror_.end()) {
                    found->second.current = false;
                }
            }
        });
    }

    std::optional<PropertyValue::Array> onScreenDescriptions() override {
        const auto top = topLevel(true);
        if (!top) {
            return std::nullopt;
        }
        refresh(top->windows);
        PropertyValue::Array result;
        result.reserve(top->windows.size());
        for (const xcb_window_t w : top->windows) {
            const auto found = mirror_.find(w);
            if (found == mirror_.end()) {
                continue;  // gone since it was listed: simply absent
            }
            const x11::WindowDescription& window = describedAt(w, found->second, *top);
            if (window.onScreen && !window.desktopElement) {
                result.push_back(window.description);
            }
        }
        return result;
    }

    bool hasNumberList() override { return true; }

    std::optional<std::vector<std::uint32_t>> onScreenNumbers() override {
        if (x_.broken()) {
            return std::nullopt;
        }
        x_.takeAvailable();
        if (root_.current) {
            if (auto numbers = numbersFromMirror(root_.windows, root_.currentDesktop, true)) {
                return numbers;
            }
        }
        const auto top = topLevel(false);
        if (!top) {
            return std::nullopt;
        }
        refresh(top->windows);
        return numbersFromMirror(top->windows, top->currentDesktop, false);
    }

    std::optional<PropertyValue::Array> descriptions(
        const std::vector<std::uint32_t>& windows) override {
        // Chosen windows need not be listed ones: read afresh, and neither kept nor watched.
        const auto top = topLevel(true, false);
        if (!top) {
            return std::nullopt;
        }
        std::vector<Mirrored> read(windows.size());
        std::vector<Read> reads;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            reads.push_back(Read{windows[i], &read[i], false});
        }
        collect(reads, requestAll(reads));
        PropertyValue::Array result;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (reads[i].exists) {
                result.push_back(describedAt(windows[i], read[i], *top).description);
            }
        }
        return result;
    }

  private:
    struct TopLevel {
        /// Front-most first.
        std::vector<xcb_window_t> windows;
        std::optional<std::uint32_t> currentDesktop;
        Point origin;
    };

    /// What the server last said about one window, and its description made of that.
    struct Mirrored {
        /// Nothing reported about it since it was read: it need not be asked about again.
        bool current = false;
        bool watched = false;
        std::uint8_t mapState = 0;
        std::uint16_t windowClass = 0;
        Placement placement;
        /// Its origin on the root.
        std::int16_t rootX = 0, rootY = 0;
        KeptProperty pid, wmClass, type, state, desktop, extents;
        bool desktopElement = false;
        /// Its owner's pid from the client that made it, when it has no `_NET_WM_PID`.
        std::optional<std::uint32_t> clientPid;
        /// The windows between it and the root, its parent first.
        std::vector<xcb_window_t> frames;
        /// The description, made for this current desktop and origin.
        std::optional<x11::WindowDescription> described;
        std::optional<std::uint32_t> describedDesktop;
        Point describedOrigin;
    };

    /// A window between a listed window and the root: a frame of the window manager.
    struct Frame {
        xcb_window_t parent = XCB_NONE;
        bool watched = false;
        /// As the server last reported it; nothing before its first report.
        std::optional<Placement> placement;
    };

    /// The root's lists as last read.
    struct Root {
        /// Nothing reported about them since they were read (only while a window manager runs).
        bool current = false;
        /// Front-most first.
        std::vector<xcb_window_t> windows;
        std::optional<std::uint32_t> currentDesktop;
    };

    /// The window manager's check window, watched so that its going is seen.
    struct Check {
        xcb_window_t window = XCB_NONE;
        /// It exists and its own `_NET_SUPPORTING_WM_CHECK` names it, as a window manager's does.
        bool namesItself = false;
    };

    struct Read {
        xcb_window_t window = XCB_NONE;
        Mirrored* into = nullptr;
        bool watch = false;
        bool exists = false;
        xcb_window_t parent = XCB_NONE;
    };

    struct Requests {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t position;
        xcb_query_tree_cookie_t tree;
        xcb_get_property_cookie_t pid, windowClass, type, state, desktop, extents;
    };

    struct ClientPids {
        bool asked = false;
        xcb_res_query_client_ids_cookie_t cookie{};
    };

    struct Pending {
        std::vector<Requests> requests;
        ClientPids clientPids;
    };

    /// On listed windows, frames and the check window alike.
    static constexpr std::uint32_t watchedEvents =
        XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    /// Deeper than any window manager nests its frames; a bound on a chain of parents that
    /// changed while it was learned.
    static constexpr std::size_t maxFrameDepth = 16;

    /// The on-screen windows of `windows` as the mirror has them; with `currentOnly`, nothing
    /// when one of them has changed since it was read.
    std::optional<std::vector<std::uint32_t>> numbersFromMirror(
        const std::vector<xcb_window_t>& windows, std::optional<std::uint32_t> currentDesktop,
        bool currentOnly) const {
        std::vector<std::uint32_t> numbers;
        for (const xcb_window_t w : windows) {
            const auto found = mirror_.find(w);
            if (found == mirror_.end() || (currentOnly && !found->second.current)) {
                if (currentOnly) {
                    return std::nullopt;
                }
                continue;  // gone since it was listed
            }
            const Mirrored& m = found->second;
            if (!m.desktopElement &&
                x11::isOnScreen(m.mapState, m.windowClass, m.desktop.view(), currentDesktop)) {
                numbers.push_back(w);
            }
        }
        return numbers;
    }

    void watch(std::uint8_t type, X11Connection::EventHandler observer) {
        observers_.push_back(x_.observe(type, std::move(observer)));
    }

    bool isOwn(xcb_window_t window) const { return (window & ~idMask_) == ownBase_; }

    /// Windows whose event mask is not the window list's to set: this connection's own, and the
    /// root (whose mask the connection's users share), wherever a list names it.
    bool unwatchable(xcb_window_t window) const { return isOwn(window) || window == x_.root(); }

    /// Selects the watched events on `window` unless it is unwatchable; whether it selected them.
    bool watchWindow(xcb_window_t window) {
        if (unwatchable(window)) {
            return false;
        }
        xcb_change_window_attributes(x_.get(), window, XCB_CW_EVENT_MASK, &watchedEvents);
        return true;
    }

    bool isDescribed(xcb_atom_t atom) const {
        return atom == pidAtom_ || atom == XCB_ATOM_WM_CLASS || atom == typeAtom_ ||
               atom == stateAtom_ || atom == desktopAtom_ || atom == extentsAtom_;
    }

    /// Something about `window` changed: when it is listed, it is read again; when it is a frame,
    /// every window inside it is.
    void changed(xcb_window_t window) {
        if (const auto found = mirror_.find(window); found != mirror_.end()) {
            found->second.current = false;
        }
        if (frames_.contains(window)) {
            framesChanged(window);
        }
    }

    void framesChanged(xcb_window_t frame) {
        for (auto& [w, m] : mirror_) {
            if (std::find(m.frames.begin(), m.frames.end(), frame) != m.frames.end()) {
                m.current = false;
            }
        }
    }

    /// Whether a client sent the event (SendEvent) rather than the server: what it says may be
    /// anything (a window manager's report in root coordinates, or made up).
    static bool isSent(const xcb_generic_event_t& event) {
        return (event.response_type & 0x80) != 0;
    }

    void onConfigure(const xcb_configure_notify_event_t& event, bool sent) {
        const Placement reported = Placement::of(event);
        // A change of stacking alone moves nothing: the order comes from the stacking list.
        if (const auto found = mirror_.find(event.window);
            found != mirror_.end() && found->second.placement != reported) {
            found->second.current = false;
        }
        if (const auto found = frames_.find(event.window); found != frames_.end()) {
            Frame& frame = found->second;
            if (sent) {
                // Not kept as the frame's placement: the server's next report of it, whatever
                // it says, then counts as a change.
                frame.placement.reset();
                framesChanged(event.window);
            } else if (frame.placement != reported) {
                frame.placement = reported;
                framesChanged(event.window);
            }
        }
    }

    /// The stacking list (with `withWindows`), the current desktop and, with `withOrigin`, the
    /// monitors, asked together; then every event the server sent before the replies.
    std::optional<TopLevel> topLevel(bool withOrigin, bool withWindows = true) {
        xcb_connection_t* c = x_.get();
        if (x_.broken()) {
            return std::nullopt;
        }
        const xcb_window_t root = x_.root();
        // Changes to the root's lists reported from here on are changes after these reads (a
        // call that does not read the stacking list leaves what the mirror has of it alone).
        if (withWindows) {
            root_.current = true;
        }
        const auto stacking =
            property(c, root, stackingAtom_, XCB_ATOM_WINDOW, withWindows ? longList : 0);
        const auto check = property(c, root, checkAtom_, XCB_ATOM_WINDOW, 1);
        const auto desktop = property(c, root, currentDesktopAtom_, XCB_ATOM_CARDINAL, 1);
        const auto monitors = withOrigin ? monitors_.request() : MonitorSource::Pending{};

        TopLevel top;
        auto stack = cardinals(c, stacking);
        const auto checkWindow = cardinal(c, check);
        top.currentDesktop = cardinal(c, desktop);
        if (withOrigin) {
            const auto listed = monitors_.collect(monitors);
            if (!listed) {
                root_.current = false;
                return std::nullopt;
            }
            top.origin = windowServerOrigin(*listed);
        }
        if (x_.broken()) {
            root_.current = false;
            return std::nullopt;
        }
        x_.takeQueued();
        if (!withWindows) {
            return top;
        }
        // The window manager runs when its check window exists and names itself (a stale list of
        // a window manager that has gone would name windows it no longer manages; any client can
        // name a window of its own on the root).
        if (managed(checkWindow)) {
            top.windows.assign(stack.rbegin(), stack.rend());
            root_.windows = top.windows;
            root_.currentDesktop = top.currentDesktop;
            return top;
        }
        root_.current = false;  // the root's children are not watched
        // No window manager: the root's children, bottom-most first in the reply.
        Reply<xcb_query_tree_reply_t> tree{
            xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)};
        if (!tree) {
            return std::nullopt;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        top.windows.assign(std::make_reverse_iterator(children + count),
                           std::make_reverse_iterator(children));
        return top;
    }

    bool managed(std::optional<xcb_window_t> checkWindow) {
        if (!checkWindow) {
            return false;
        }
        if (*checkWindow == check_.window && check_.namesItself && !unwatchable(*checkWindow)) {
            return true;  // watched since it was seen naming itself, and unchanged
        }
        xcb_connection_t* c = x_.get();
        // Watched before it is read: its going, or a change of what it names, is reported.
        watchWindow(*checkWindow);
        const auto named = cardinal(c, property(c, *checkWindow, checkAtom_, XCB_ATOM_WINDOW, 1));
        check_ = Check{*checkWindow, named == *checkWindow};
        return check_.namesItself;
    }

    /// Reads every listed window that is not current, learns the frames around the ones read,
    /// and forgets the windows no longer listed.
    void refresh(const std::vector<xcb_window_t>& windows) {
        std::vector<Read> reads;
        // Once each, however often the list names it: a window that went between two reads of
        // it would be forgotten while the other read still points into the mirror.
        std::unordered_set<xcb_window_t> asked;
        for (const xcb_window_t w : windows) {
            Mirrored& m = mirror_[w];
            if (!m.current && asked.insert(w).second) {
                reads.push_back(Read{w, &m, !m.watched});
            }
        }
        if (!reads.empty()) {
            const auto pending = requestAll(reads);
            collect(reads, pending);
            for (const Read& read : reads) {
                if (!read.exists) {
                    mirror_.erase(read.window);
                }
            }
            learnFrames(reads);
            // Changes reported while the answers came in are read again next time.
            x_.takeQueued();
        }
        if (windows != listed_) {
            forgetAllBut(windows);
            listed_ = windows;
        }
    }

    Pending requestAll(std::vector<Read>& reads) {
        xcb_connection_t* c = x_.get();
        const xcb_window_t root = x_.root();
        Pending pending;
        pending.requests.reserve(reads.size());
        std::vector<xcb_window_t> windows;
        windows.reserve(reads.size());
        for (Read& read : reads) {
            const xcb_window_t w = read.window;
            windows.push_back(w);
            // Watched before it is read: a change after the reads is reported.
            if (read.watch) {
                read.into->watched = watchWindow(w);
            }
            pending.requests.push_back(Requests{
                xcb_get_window_attributes(c, w),
                xcb_get_geometry(c, w),
                xcb_translate_coordinates(c, w, root, 0, 0),
                xcb_query_tree(c, w),
                property(c, w, pidAtom_, XCB_ATOM_CARDINAL, 1),
                property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256),
                property(c, w, typeAtom_, XCB_ATOM_ATOM, 64),
                property(c, w, stateAtom_, XCB_ATOM_ATOM, 64),
                property(c, w, desktopAtom_, XCB_ATOM_CARDINAL, 1),
                property(c, w, extentsAtom_, XCB_ATOM_CARDINAL, 4),
            });
        }
        pending.clientPids = requestClientPids(windows);
        return pending;
    }

    void collect(std::vector<Read>& reads, const Pending& pending) {
        xcb_connection_t* c = x_.get();
        for (std::size_t i = 0; i < reads.size(); ++i) {
            const Requests& r = pending.requests[i];
            Read& read = reads[i];
            Reply<xcb_get_window_attributes_reply_t> attributes{
                xcb_get_window_attributes_reply(c, r.attributes, nullptr)};
            Reply<xcb_get_geometry_reply_t> geometry{
                xcb_get_geometry_reply(c, r.geometry, nullptr)};
            Reply<xcb_translate_coordinates_reply_t> position{
                xcb_translate_coordinates_reply(c, r.position, nullptr)};
            Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, r.tree, nullptr)};
            Mirrored& m = *read.into;
            m.pid = keep(propertyReply(c, r.pid).get());
            m.wmClass = keep(propertyReply(c, r.windowClass).get());
            m.type = keep(propertyReply(c, r.type).get());
            m.state = keep(propertyReply(c, r.state).get());
            m.desktop = keep(propertyReply(c, r.desktop).get());
            m.extents = keep(propertyReply(c, r.extents).get());
            read.exists = attributes && geometry && position && tree;
            if (!read.exists) {
                continue;
            }
            m.mapState = attributes->map_state;
            m.windowClass = attributes->_class;
            m.placement = Placement{geometry->x, geometry->y, geometry->width, geometry->height,
                                    geometry->border_width};
            m.rootX = position->dst_x;
            m.rootY = position->dst_y;
            m.desktopElement = isDesktopElement(x11::cardinals(m.type.view()));
            m.clientPid.reset();
            m.described.reset();
            read.parent = tree->parent;
        }
        fillClientPids(reads, pending.clientPids);
    }

    bool isDesktopElement(const std::vector<std::uint32_t>& types) const {
        return x11::isDesktopElement(types, layerAtoms_);
    }

    /// The frames around each window read, up to the root. A window is current only when every
    /// frame around it was watched before it was read; frames first seen now are watched and
    /// learned here, level by level (one round trip each, for new frames only), and the windows
    /// inside them are read again on the next call.
    void learnFrames(std::vector<Read>& reads) {
        const xcb_window_t root = x_.root();
        std::vector<xcb_window_t> unknown;
        for (const Read& read : reads) {
            if (!read.exists) {
                continue;
            }
            Mirrored& m = *read.into;
            m.frames.clear();
            bool complete = true;
            bool watched = m.watched;
            for (xcb_window_t w = read.parent; w != root && w != XCB_NONE;) {
                const auto found = frames_.find(w);
                if (found == frames_.end() || m.frames.size() > maxFrameDepth) {
                    complete = false;
                    unknown.push_back(w);
                    break;
                }
                m.frames.push_back(w);
                watched = watched && found->second.watched;
                w = found->second.parent;
            }
            m.current = complete && watched;
        }
        xcb_connection_t* c = x_.get();
        for (std::size_t level = 0; !unknown.empty() && level < maxFrameDepth; ++level) {
            std::sort(unknown.begin(), unknown.end());
            unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
            std::vector<xcb_query_tree_cookie_t> trees;
            std::vector<bool> watched;
            for (const xcb_window_t w : unknown) {
                watched.push_back(watchWindow(w));
                trees.push_back(xcb_query_tree(c, w));
            }
            std::vector<xcb_window_t> next;
            for (std::size_t i = 0; i < unknown.size(); ++i) {
                Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, trees[i], nullptr)};
                if (!tree) {
                    continue;  // gone: its windows are read again and find their new frames
                }
                frames_[unknown[i]] = Frame{tree->parent, watched[i], std::nullopt};
                if (tree->parent != root && !frames_.contains(tree->parent)) {
                    next.push_back(tree->parent);
                }
            }
            unknown = std::move(next);
        }
    }

    void forgetAllBut(const std::vector<xcb_window_t>& windows) {
        const std::unordered_set<xcb_window_t> keep(windows.begin(), windows.end());
        std::erase_if(mirror_, [&](const auto& entry) { return !keep.contains(entry.first); });
        std::unordered_set<xcb_window_t> around;
        for (const auto& [w, m] : mirror_) {
            around.insert(m.frames.begin(), m.frames.end());
        }
        std::erase_if(frames_, [&](const auto& entry) { return !around.contains(entry.first); });
    }

    /// The description of a window read, made again only when the current desktop or the
    /// origin of window-server space changed since it was made.
    const x11::WindowDescription& describedAt(xcb_window_t window, Mirrored& m,
                                              const TopLevel& top) {
        if (m.described && m.describedDesktop == top.currentDesktop &&
            m.describedOrigin.x == top.origin.x && m.describedOrigin.y == top.origin.y) {
            return *m.described;
        }
        auto described = x11::describeWindow(
            x11::WindowReplies{window, m.mapState, m.windowClass, m.placement.width,
                               m.placement.height, m.rootX, m.rootY, m.pid.view(), m.wmClass.view(),
                               m.type.view(), m.state.view(), m.desktop.view(), m.extents.view(),
                               m.clientPid},
            layerAtoms_, top.currentDesktop, top.origin);
        m.described = std::move(described);
        m.describedDesktop = top.currentDesktop;
        m.describedOrigin = top.origin;
        return *m.described;
    }

    /// The pid of every client that made one of `windows`, asked in one request (X-Resource,
    /// local clients only). A window's id lies in the id range of the client that made it, and
    /// the server answers with that range's base.
    ClientPids requestClientPids(const std::vector<xcb_window_t>& windows) {
        ClientPids pending;
        if (!hasClientIDs_ || windows.empty()) {
            return pending;
        }
        std::vector<xcb_res_client_id_spec_t> specs;
        std::unordered_set<std::uint32_t> asked;
        for (const xcb_window_t w : windows) {
            if (asked.insert(w & ~idMask_).second) {
                specs.push_back(xcb_res_client_id_spec_t{w & ~idMask_,
                                                         XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
            }
        }
        pending.asked = true;
        pending.cookie = xcb_res_query_client_ids(
            x_.get(), static_cast<std::uint32_t>(specs.size()), specs.data());
        return pending;
    }

    /// Owners of windows without `_NET_WM_PID`: the pid of the client that made the window.
    void fillClientPids(std::vector<Read>& reads, const ClientPids& pending) {
        if (!pending.asked) {
            return;
        }
        xcb_connection_t* c = x_.get();
        Reply<xcb_res_query_client_ids_reply_t> reply{
            xcb_res_query_client_ids_reply(c, pending.cookie, nullptr)};
        if (!reply) {
            return;
        }
        std::unordered_map<std::uint32_t, std::uint32_t> pids;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
                xcb_res_client_id_value_value_length(it.data) >= 1) {
                pids.emplace(it.data->spec.client & ~idMask_,
                             *xcb_res_client_id_value_value(it.data));
            }
        }
        for (Read& read : reads) {
            if (const auto pid = pids.find(read.window & ~idMask_); pid != pids.end()) {
                read.into->clientPid = pid->second;
            }
        }
    }

    X11Connection& x_;
    MonitorSource monitors_;
    bool hasClientIDs_ = false;
    std::uint32_t idMask_ = 0;
    std::uint32_t ownBase_ = 0;
    xcb_atom_t stackingAtom_ = XCB_ATOM_NONE, checkAtom_ = XCB_ATOM_NONE,
               currentDesktopAtom_ = XCB_ATOM_NONE, pidAtom_ = XCB_ATOM_NONE,
               typeAtom_ = XCB_ATOM_NONE, stateAtom_ = XCB_ATOM_NONE, desktopAtom_ = XCB_ATOM_NONE,
               extentsAtom_ = XCB_ATOM_NONE;
    x11::LayerAtoms layerAtoms_;
    std::unordered_map<xcb_window_t, Mirrored> mirror_;
    std::unordered_map<xcb_window_t, Frame> frames_;
    std::vector<xcb_window_t> listed_;
    Check check_;
    Root root_;
    std::vector<X11Connection::Subscription> observers_;
};

class X11Displays final : public DisplayPort {
  public:
    explicit X11Displays(X11Connection& x) : x_(x), monitors_(x) {}
    std::optional<std::vector<Monitor>> monitors() override {
        if (x_.broken()) {
            return std::nullopt;
        }
        return monitors_.collect(monitors_.request());
    }

  private:
    X11Connection& x_;
    MonitorSource monitors_;
};

class X11Pointer final : public PointerPort {
  public:
    explicit X11Pointer(X11Connection& x) : x_(x) {}
    std::optional<PointerSample> query() override {
        Reply<xcb_query_pointer_reply_t> reply{
            xcb_query_pointer_reply(x_.get(), xcb_query_pointer(x_.get(), x_.root()), nullptr)};
        if (!reply) {
            return std::nullopt;
        }
        std::uint32_t buttons = 0;
        if ((reply->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0) {
            buttons |= 1U;
        }
        if ((reply->mask & XCB_KEY_BUT_MASK_BUTTON_3) != 0) {
            buttons |= 2U;
        }
        if ((reply->mask & XCB_KEY_BUT_MASK_BUTTON_2) != 0) {
            buttons |= 4U;
        }
        return PointerSample{
            Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)}, buttons};
    }

  private:
    X11Connection& x_;
};

// Without an X display every answer is the one of a failed call.
class AbsentWindowList final : public WindowListPort {
  public:
    std::optional<PropertyValue::Array> onScreenDescriptions() override { return std::nullopt; }
    bool hasNumberList() override { return false; }
    std::optional<std::vector<std::uint32_t>> onScreenNumbers() override { return std::nullopt; }
    std::optional<PropertyValue::Array> descriptions(const std::vector<std::uint32_t>&) override {
        return std::nullopt;
    }
};

class AbsentDisplays final : public DisplayPort {
  public:
    std::optional<std::vector<Monitor>> monitors() override { return std::nullopt; }
};

class AbsentPointer final : public PointerPort {
  public:
    std::optional<PointerSample> query() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<WindowListPort> makeWindowListPort(X11Connection* connection) {
    if (connection == nullptr) {
        return std::make_unique<AbsentWindowList>();
    }
    return std::make_unique<X11WindowList>(*connection);
}

std::unique_ptr<DisplayPort> makeDisplayPort(X11Connection* connection) {
    if (connection == nullptr) {
        return std::make_unique<AbsentDisplays>();
    }
    return std::make_unique<X11Displays>(*connection);
}

std::unique_ptr<PointerPort> makePointerPort(X11Connection* connection) {
    if (connection == nullptr) {
        return std::make_unique<AbsentPointer>();
    }
    return std::make_unique<X11Pointer>(*connection);
}

}  // namespace torva
