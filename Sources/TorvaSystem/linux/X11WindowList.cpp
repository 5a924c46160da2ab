#include <TorvaSystem/WindowServer.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11CoverRetention.hpp>
#include <TorvaSystem/linux/X11Displays.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>
#include <TorvaSystem/linux/X11WindowMirror.hpp>

#include <xcb/res.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace torva {

namespace {

constexpr std::uint32_t longList = 1U << 20;  // property lengths are in 32-bit units

xcb_get_property_cookie_t property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom,
                                   xcb_atom_t type, std::uint32_t length) {
    return xcb_get_property(c, 0, window, atom, type, 0, length);
}

/// A property reply as the pure readers take it; a failed request reads as an absent property.
x11::PropertyReply propertyOf(const x11::Reply<xcb_get_property_reply_t>& reply) {
    if (reply == nullptr) {
        return {};
    }
    return x11::PropertyReply{
        reply->type, reply->format,
        std::string_view{static_cast<const char*>(xcb_get_property_value(reply.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))}};
}

x11::Reply<xcb_get_property_reply_t> propertyReply(xcb_connection_t* c,
                                                   xcb_get_property_cookie_t cookie) {
    return x11::reply(c, cookie, &xcb_get_property_reply).reply;
}

x11::KeptProperty kept(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return x11::KeptProperty::of(propertyOf(propertyReply(c, cookie)));
}

/// The 32-bit values of a property reply; empty when the property is absent or of another form.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return x11::cardinals(propertyOf(propertyReply(c, cookie)));
}

std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return x11::cardinal(propertyOf(propertyReply(c, cookie)));
}

/// Whether a client sent the event (SendEvent) rather than the server: what it says may be
/// anything (a window manager's report in root coordinates, or made up).
bool isSent(const xcb_generic_event_t& event) {
    return (event.response_type & 0x80) != 0;
}

x11::MirrorIds idsOf(X11Connection& x) {
    const xcb_setup_t* setup = xcb_get_setup(x.get());
    return x11::MirrorIds{x.root(), setup->resource_id_mask, setup->resource_id_base};
}

x11::MirrorAtoms atomsOf(X11Connection& x) {
    x11::MirrorAtoms atoms;
    atoms.stacking = x.atom("_NET_CLIENT_LIST_STACKING");
    atoms.check = x.atom("_NET_SUPPORTING_WM_CHECK");
    atoms.currentDesktop = x.atom("_NET_CURRENT_DESKTOP");
    atoms.pid = x.atom("_NET_WM_PID");
    atoms.wmClass = XCB_ATOM_WM_CLASS;
    atoms.type = x.atom("_NET_WM_WINDOW_TYPE");
    atoms.state = x.atom("_NET_WM_STATE");
    atoms.desktop = x.atom("_NET_WM_DESKTOP");
    atoms.extents = x.atom("_NET_FRAME_EXTENTS");
    atoms.applicationId = x.atom("_GTK_APPLICATION_ID");
    atoms.layers.desktopType = x.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    atoms.layers.dockType = x.atom("_NET_WM_WINDOW_TYPE_DOCK");
    atoms.layers.notificationType = x.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
    for (const char* name : {"_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                             "_NET_WM_WINDOW_TYPE_UTILITY"}) {
        atoms.layers.floatingTypes.insert(x.atom(name));
    }
    atoms.layers.aboveState = x.atom("_NET_WM_STATE_ABOVE");
    return atoms;
}

/// The lock's covers as their holder names its windows (WM_CLASS's instance).
constexpr std::string_view holderInstance = "kavra-cover";

/// The window list over the window mirror (X11WindowMirror.hpp), which says what is stale; this
/// does the I/O. A listing makes one round trip for the window manager's stacking list, the
/// root's children and whatever else the whole screen needs, and one for the attributes of the
/// root's children the manager does not list; the events the server sent before those replies
/// say which windows changed since they were read, and only those are asked about again, all
/// their requests sent before the first reply is read.
///
/// The pop-ups: a window manager never lists override-redirect windows (menus, tooltips, a toast
/// an app draws itself), yet they show their app's content. Every viewable override-redirect
/// child of the root is listed too, at its place in the root's children (front-most first among
/// the frames of the listed windows), and watched as listed windows are; its owner is the client
/// whose id range holds it, as X-Resource says. Left out are this connection's own windows (the
/// covers) and the lock's covers, but those only when the lock's retention check vouches for
/// their client (X11CoverRetention.hpp): any client can name its windows in the root's cover
/// property or call itself the holder, and must not leave a pop-up out of the plan that way.
///
/// The number-only list needs no monitors: when no event received so far says that the stacking
/// list, the current desktop, the window manager or a listed window changed, it answers from the
/// mirror without asking the server anything. It then reflects every change the server has
/// reported by the time of the call; a listing, every change made before its round trip.
///
/// Each listed window, every frame around it and the check window are watched (their structure,
/// properties and focus), windows of this connection's own making never (their event masks are
/// the owner's to set), nor the root when a list names it. The root's focus changes are watched
/// too (the focus given to the root, to none or to the pointer's window). Every event the mirror
/// says may change the list, and every focus change of a window it knows, is one change for the
/// sink, posted once to the loop for all the events handled before it runs.
class X11WindowList final : public WindowListPort {
  public:
    explicit X11WindowList(X11Connection& x)
        : x_(x), monitors_(x), atoms_(atomsOf(x)), mirror_(idsOf(x), atoms_) {
        const auto* data = xcb_get_extension_data(x_.get(), &xcb_res_id);
        if (data != nullptr && data->present != 0) {
            const auto version = x11::reply(x_.get(), xcb_res_query_version(x_.get(), 1, 2),
                                            &xcb_res_query_version_reply);
            hasClientIDs_ =
                version && (version.reply->server_major > 1 ||
                            (version.reply->server_major == 1 && version.reply->server_minor >= 2));
        }
        idMask_ = xcb_get_setup(x_.get())->resource_id_mask;
        coverAtom_ = x_.atom(cover::coverProperty);
        // The root's children too: without a window manager they are the list.
        x_.addRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE |
                         XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        watch(XCB_CONFIGURE_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
            const bool moved = mirror_.configured(
                event.window,
                x11::Placement{event.x, event.y, event.width, event.height, event.border_width},
                isSent(e));
            // Unmanaged, a restack changes the list's order too; managed, a pop-up's does.
            const bool popUp = changesPopUps(event.event, event.window, event.override_redirect);
            noteChange(moved || popUp || changesRootChildren(event.event, event.window));
        });
        watch(XCB_MAP_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_map_notify_event_t&>(e);
            const bool popUp = changesPopUps(event.event, event.window, event.override_redirect);
            noteChange(mirror_.changed(event.window) || popUp ||
                       changesRootChildren(event.event, event.window));
        });
        watch(XCB_UNMAP_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_unmap_notify_event_t&>(e);
            noteChange(mirror_.changed(event.window) ||
                       changesRootChildren(event.event, event.window));
        });
        watch(XCB_GRAVITY_NOTIFY, [this](const xcb_generic_event_t& e) {
            noteChange(
                mirror_.changed(reinterpret_cast<const xcb_gravity_notify_event_t&>(e).window));
        });
        watch(XCB_REPARENT_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_reparent_notify_event_t&>(e);
            const bool moved = mirror_.reparented(event.window, event.parent, isSent(e));
            const bool popUp = event.parent == x_.root() &&
                               changesPopUps(event.event, event.window, event.override_redirect);
            noteChange(moved || popUp || changesRootChildren(event.event, event.window));
        });
        watch(XCB_DESTROY_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
            const bool gone = mirror_.destroyed(event.window);
            noteChange(gone || changesRootChildren(event.event, event.window));
        });
        watch(XCB_PROPERTY_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            noteChange(mirror_.propertyChanged(event.window, event.atom));
        });
        // FocusIn and FocusOut share their layout.
        for (const std::uint8_t type : {std::uint8_t{XCB_FOCUS_IN}, std::uint8_t{XCB_FOCUS_OUT}}) {
            watch(type, [this](const xcb_generic_event_t& e) {
                noteChange(
                    mirror_.concerns(reinterpret_cast<const xcb_focus_in_event_t&>(e).event));
            });
        }
    }

    ~X11WindowList() override { alive_.reset(); }

    std::optional<PropertyValue::Array> onScreenDescriptions() override {
        const auto top = listing(true);
        if (!top) {
            return std::nullopt;
        }
        PropertyValue::Array result;
        result.reserve(top->windows.size());
        for (const xcb_window_t w : top->windows) {
            const auto* window = mirror_.description(w, top->currentDesktop, top->origin);
            if (window == nullptr) {
                continue;  // gone since it was listed: simply absent
            }
            if (window->onScreen && !window->desktopElement) {
                result.push_back(window->description);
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
        if (auto numbers = mirror_.currentNumbers()) {
            return numbers;
        }
        const auto top = listing(false);
        if (!top) {
            return std::nullopt;
        }
        return mirror_.numbers(top->windows, top->currentDesktop);
    }

    std::optional<PropertyValue::Array> descriptions(
        const std::vector<std::uint32_t>& windows) override {
        // Chosen windows need not be listed ones: read afresh, and neither kept nor watched.
        const auto top = topLevel(true, false);
        if (!top) {
            return std::nullopt;
        }
        std::vector<x11::X11WindowMirror::Stale> chosen;
        chosen.reserve(windows.size());
        for (const std::uint32_t w : windows) {
            chosen.push_back(x11::X11WindowMirror::Stale{w, false});
        }
        PropertyValue::Array result;
        for (const x11::WindowRead& read : readAll(chosen)) {
            if (read.exists) {
                result.push_back(
                    mirror_.describe(read, top->currentDesktop, top->origin).description);
            }
        }
        return result;
    }

    std::optional<std::uint32_t> focusedWindow() override {
        if (x_.broken()) {
            return std::nullopt;
        }
        xcb_connection_t* c = x_.get();
        const auto focus = x11::reply(c, xcb_get_input_focus(c), &xcb_get_input_focus_reply);
        if (!focus) {
            return std::nullopt;
        }
        // Up from the focused window to the listed window it lies in, or the frame that holds
        // one; a client's own inner windows are a few levels deep at most. A window inside is
        // the listed window's only when the same client made both: any client can put a window
        // of its own into another's and focus it, and then it takes the keys.
        const xcb_window_t focused = focus.reply->focus;
        const auto sameClient = [this, focused](xcb_window_t listed) {
            return (focused & ~idMask_) == (listed & ~idMask_);
        };
        xcb_window_t w = focused;
        for (std::size_t depth = 0; depth < maxFocusDepth; ++depth) {
            if (w == XCB_NONE || w == XCB_INPUT_FOCUS_POINTER_ROOT || w == x_.root()) {
                return std::nullopt;
            }
            if (mirror_.knows(w)) {
                return w == focused || sameClient(w) ? std::optional{w} : std::nullopt;
            }
            if (mirror_.knowsFrame(w)) {
                // The frame itself, focused by its window manager; or the client's window in it.
                const auto client = mirror_.clientOf(w);
                return w == focused || (client && sameClient(*client)) ? client : std::nullopt;
            }
            const auto tree = x11::reply(c, xcb_query_tree(c, w), &xcb_query_tree_reply);
            if (!tree) {
                return std::nullopt;
            }
            w = tree.reply->parent;
        }
        return std::nullopt;
    }

    void setChangeSink(std::function<void()> onChanged) override { sink_ = std::move(onChanged); }

  private:
    static constexpr std::size_t maxFocusDepth = 32;

    /// Whether an event reported on `event` about `window` changes the list of the root's
    /// children, which is the list while no window manager runs: any of them mapped, unmapped,
    /// moved, restacked, reparented or destroyed, but this connection's own.
    bool changesRootChildren(xcb_window_t event, xcb_window_t window) const {
        return unmanaged_ && event == x_.root() && mirror_.watchable(window);
    }

    /// Whether an event reported on `event` about its child `window` (override-redirect or not)
    /// changes the pop-ups listed while a window manager runs (X11WindowMirror::rootChildChanged).
    bool changesPopUps(xcb_window_t event, xcb_window_t window, std::uint8_t overrideRedirect) {
        return !unmanaged_ && event == x_.root() &&
               mirror_.rootChildChanged(window, overrideRedirect != 0);
    }

    /// One notice for every change noted before the loop runs it.
    void noteChange(bool change) {
        if (!change || !sink_ || noticePosted_) {
            return;
        }
        noticePosted_ = true;
        std::weak_ptr<bool> alive = alive_;
        x_.loop().post([this, alive] {
            if (!alive.lock()) {
                return;
            }
            noticePosted_ = false;
            if (sink_) {
                // The sink may set another while it runs.
                const auto sink = sink_;
                sink();
            }
        });
    }

    struct TopLevel {
        /// Front-most first: the manager's stacking list (after `listing`, with the pop-ups), or
        /// the root's children.
        std::vector<xcb_window_t> windows;
        std::optional<std::uint32_t> currentDesktop;
        Point origin;
        /// While a window manager runs: the root's children, bottom-most first, and of them the
        /// viewable override-redirect ones the manager does not list, front-most first.
        std::vector<xcb_window_t> children;
        std::vector<xcb_window_t> popUps;
        /// The windows the root's cover property names, and the clients whose covers the
        /// retention check vouches for (their id bases), asked only when a pop-up is named.
        std::unordered_set<std::uint32_t> coverNamed;
        std::unordered_set<std::uint32_t> vouchedCovers;
    };

    struct Requests {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t position;
        xcb_query_tree_cookie_t tree;
        xcb_get_property_cookie_t pid, windowClass, type, state, desktop, extents, applicationId;
    };

    struct ClientPids {
        bool asked = false;
        xcb_res_query_client_ids_cookie_t cookie{};
    };

    /// On listed windows, frames and the check window alike.
    static constexpr std::uint32_t watchedEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                                   XCB_EVENT_MASK_PROPERTY_CHANGE |
                                                   XCB_EVENT_MASK_FOCUS_CHANGE;

    void watch(std::uint8_t type, X11Connection::EventHandler observer) {
        observers_.push_back(x_.observe(type, std::move(observer)));
    }

    /// Selects the watched events on `window` unless the mirror says it is not to be watched.
    void watchWindow(xcb_window_t window) {
        if (mirror_.watchable(window)) {
            xcb_change_window_attributes(x_.get(), window, XCB_CW_EVENT_MASK, &watchedEvents);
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
            mirror_.rootReadStarted();
        }
        const auto stacking =
            property(c, root, atoms_.stacking, XCB_ATOM_WINDOW, withWindows ? longList : 0);
        const auto check = property(c, root, atoms_.check, XCB_ATOM_WINDOW, 1);
        const auto desktop = property(c, root, atoms_.currentDesktop, XCB_ATOM_CARDINAL, 1);
        const auto covers = property(c, root, coverAtom_, XCB_ATOM_WINDOW, withWindows ? 64 : 0);
        const auto monitors = withOrigin ? monitors_.request() : X11MonitorSource::Pending{};
        std::optional<xcb_query_tree_cookie_t> treeCookie;
        if (withWindows) {
            treeCookie = xcb_query_tree(c, root);
        }

        TopLevel top;
        auto stack = cardinals(c, stacking);
        const auto checkWindow = cardinal(c, check);
        top.currentDesktop = cardinal(c, desktop);
        const auto named = cardinals(c, covers);
        top.coverNamed.insert(named.begin(), named.end());
        x11::Answer<xcb_query_tree_reply_t> tree;
        if (treeCookie) {
            tree = x11::reply(c, *treeCookie, &xcb_query_tree_reply);
        }
        if (withOrigin) {
            const auto listed = monitors_.collect(monitors);
            if (!listed) {
                mirror_.rootReadFailed();
                return std::nullopt;
            }
            top.origin = windowServerOrigin(*listed);
        }
        if (x_.broken()) {
            mirror_.rootReadFailed();
            return std::nullopt;
        }
        x_.takeQueued();
        if (!withWindows) {
            return top;
        }
        // The window manager runs when its check window exists and names itself (a stale list of
        // a window manager that has gone would name windows it no longer manages; any client can
        // name a window of its own on the root).
        unmanaged_ = !managed(checkWindow);
        if (!tree) {
            mirror_.rootReadFailed();
            return std::nullopt;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
        const int count = xcb_query_tree_children_length(tree.reply.get());
        if (!unmanaged_) {
            top.windows.assign(stack.rbegin(), stack.rend());
            top.children.assign(children, children + count);
            popUpsOf(top);
            return top;
        }
        mirror_.rootReadFailed();  // the root's children are not watched
        // No window manager: the root's children, bottom-most first in the reply.
        top.windows.assign(std::make_reverse_iterator(children + count),
                           std::make_reverse_iterator(children));
        return top;
    }

    /// The viewable override-redirect children of the root that the manager does not list, this
    /// connection's own left out, front-most first; and the clients the retention check vouches
    /// for when the cover property names one of them.
    void popUpsOf(TopLevel& top) {
        xcb_connection_t* c = x_.get();
        const std::unordered_set<std::uint32_t> listed(top.windows.begin(), top.windows.end());
        std::vector<std::pair<xcb_window_t, xcb_get_window_attributes_cookie_t>> asked;
        for (auto child = top.children.rbegin(); child != top.children.rend(); ++child) {
            if (!listed.contains(*child) && mirror_.watchable(*child)) {
                asked.emplace_back(*child, xcb_get_window_attributes(c, *child));
            }
        }
        for (const auto& [window, cookie] : asked) {
            const auto attributes = x11::reply(c, cookie, &xcb_get_window_attributes_reply);
            if (attributes && attributes.reply->override_redirect != 0 &&
                attributes.reply->map_state == XCB_MAP_STATE_VIEWABLE &&
                attributes.reply->_class != XCB_WINDOW_CLASS_INPUT_ONLY) {
                top.popUps.push_back(window);
            }
        }
        std::unordered_set<std::uint32_t> namedClients;
        for (const std::uint32_t w : top.coverNamed) {
            namedClients.insert(w & ~idMask_);
        }
        if (std::none_of(top.popUps.begin(), top.popUps.end(),
                         [&](xcb_window_t w) { return namedClients.contains(w & ~idMask_); })) {
            return;
        }
        for (const xcb_window_t client : cover::retainedCoverClients(
                 c, x_.root(), coverAtom_, xcb_get_setup(c)->resource_id_base)) {
            top.vouchedCovers.insert(client & ~idMask_);
        }
    }

    /// The list: the top level read, its windows read where stale, and, while a window manager
    /// runs, the pop-ups placed among the listed windows.
    std::optional<TopLevel> listing(bool withOrigin) {
        auto top = topLevel(withOrigin);
        if (!top) {
            return std::nullopt;
        }
        if (unmanaged_) {
            refresh(top->windows);
            return top;
        }
        std::vector<xcb_window_t> read = top->windows;
        read.insert(read.end(), top->popUps.begin(), top->popUps.end());
        refresh(read);
        const bool withPopUps = placePopUps(*top);
        mirror_.rootRead(top->windows, top->currentDesktop, withPopUps);
        return top;
    }

    /// Whether a pop-up is one of the lock's covers: named in the cover property or by the
    /// holder's class, and of a client the retention check vouches for.
    bool isLockCover(const TopLevel& top, xcb_window_t window, const x11::WindowRead& read) const {
        if (!top.vouchedCovers.contains(window & ~idMask_)) {
            return false;
        }
        return top.coverNamed.contains(window) ||
               x11::windowInstance(read.wmClass.view()) == holderInstance;
    }

    /// Puts the pop-ups read into `top.windows`, each in front of the first listed window whose
    /// frame lies below it among the root's children; whether any was placed.
    bool placePopUps(TopLevel& top) {
        std::unordered_set<std::uint32_t> listedClients;
        for (const xcb_window_t w : top.windows) {
            const auto* read = mirror_.readOf(w);
            if (read != nullptr && read->clientPid && *read->clientPid != 0) {
                listedClients.insert(*read->clientPid);
            }
        }
        std::unordered_map<xcb_window_t, std::size_t> place;
        for (std::size_t i = 0; i < top.children.size(); ++i) {
            place.emplace(top.children[i], i);
        }
        std::vector<std::pair<xcb_window_t, std::size_t>> kept;  // front-most first
        for (const xcb_window_t w : top.popUps) {
            const auto* read = mirror_.readOf(w);
            if (read == nullptr || !read->exists || isLockCover(top, w, *read)) {
                continue;
            }
            mirror_.setPopUpOfListedClient(w, read->clientPid && *read->clientPid != 0 &&
                                                  listedClients.contains(*read->clientPid));
            kept.emplace_back(w, place.at(w));
        }
        if (kept.empty()) {
            return false;
        }
        std::vector<xcb_window_t> windows;
        windows.reserve(top.windows.size() + kept.size());
        std::size_t next = 0;
        for (const xcb_window_t w : top.windows) {
            if (const auto frame = mirror_.topLevelOf(w)) {
                if (const auto at = place.find(*frame); at != place.end()) {
                    while (next < kept.size() && kept[next].second > at->second) {
                        windows.push_back(kept[next++].first);
                    }
                }
            }
            windows.push_back(w);
        }
        for (; next < kept.size(); ++next) {
            windows.push_back(kept[next].first);
        }
        top.windows = std::move(windows);
        return true;
    }

    bool managed(std::optional<xcb_window_t> checkWindow) {
        if (!checkWindow) {
            return false;
        }
        if (mirror_.vouches(*checkWindow)) {
            return true;
        }
        xcb_connection_t* c = x_.get();
        // Watched before it is read: its going, or a change of what it names, is reported.
        watchWindow(*checkWindow);
        const auto named = cardinal(c, property(c, *checkWindow, atoms_.check, XCB_ATOM_WINDOW, 1));
        mirror_.checkRead(*checkWindow, named == *checkWindow);
        return named == *checkWindow;
    }

    /// Reads every listed window the mirror has as stale, learns the frames around the ones
    /// read, and has the mirror forget the windows no longer listed.
    void refresh(const std::vector<xcb_window_t>& windows) {
        const auto stale = mirror_.stale(windows);
        if (!stale.empty()) {
            learnFrames(mirror_.read(readAll(stale)));
            // Changes reported while the answers came in are read again next time.
            x_.takeQueued();
        }
        mirror_.listed(windows);
    }

    /// Reads `windows`, every request sent before the first reply is read; those to be watched
    /// are watched first, so that a change after the reads is reported.
    std::vector<x11::WindowRead> readAll(const std::vector<x11::X11WindowMirror::Stale>& windows) {
        xcb_connection_t* c = x_.get();
        const xcb_window_t root = x_.root();
        std::vector<Requests> requests;
        requests.reserve(windows.size());
        for (const auto& [w, watch] : windows) {
            if (watch) {
                watchWindow(w);
            }
            requests.push_back(Requests{
                xcb_get_window_attributes(c, w),
                xcb_get_geometry(c, w),
                xcb_translate_coordinates(c, w, root, 0, 0),
                xcb_query_tree(c, w),
                property(c, w, atoms_.pid, XCB_ATOM_CARDINAL, 1),
                property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256),
                property(c, w, atoms_.type, XCB_ATOM_ATOM, 64),
                property(c, w, atoms_.state, XCB_ATOM_ATOM, 64),
                property(c, w, atoms_.desktop, XCB_ATOM_CARDINAL, 1),
                property(c, w, atoms_.extents, XCB_ATOM_CARDINAL, 4),
                property(c, w, atoms_.applicationId, XCB_GET_PROPERTY_TYPE_ANY, 64),
            });
        }
        const ClientPids clientPids = requestClientPids(windows);

        std::vector<x11::WindowRead> reads(windows.size());
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const Requests& r = requests[i];
            x11::WindowRead& read = reads[i];
            read.window = windows[i].window;
            const auto attributes = x11::reply(c, r.attributes, &xcb_get_window_attributes_reply);
            const auto geometry = x11::reply(c, r.geometry, &xcb_get_geometry_reply);
            const auto position = x11::reply(c, r.position, &xcb_translate_coordinates_reply);
            const auto tree = x11::reply(c, r.tree, &xcb_query_tree_reply);
            read.pid = kept(c, r.pid);
            read.wmClass = kept(c, r.windowClass);
            read.type = kept(c, r.type);
            read.state = kept(c, r.state);
            read.desktop = kept(c, r.desktop);
            read.extents = kept(c, r.extents);
            read.applicationId = kept(c, r.applicationId);
            read.exists = attributes && geometry && position && tree;
            if (!read.exists) {
                continue;
            }
            read.mapState = attributes.reply->map_state;
            read.windowClass = attributes.reply->_class;
            read.placement =
                x11::Placement{geometry.reply->x, geometry.reply->y, geometry.reply->width,
                               geometry.reply->height, geometry.reply->border_width};
            read.rootX = position.reply->dst_x;
            read.rootY = position.reply->dst_y;
            read.parent = tree.reply->parent;
        }
        fillClientPids(reads, clientPids);
        return reads;
    }

    /// Watches and learns the frames `unknown` and those further out, level by level (one round
    /// trip each, for new frames only).
    void learnFrames(std::vector<std::uint32_t> unknown) {
        xcb_connection_t* c = x_.get();
        for (std::size_t level = 0; !unknown.empty() && level < x11::X11WindowMirror::maxFrameDepth;
             ++level) {
            std::vector<xcb_query_tree_cookie_t> trees;
            for (const xcb_window_t w : unknown) {
                watchWindow(w);
                trees.push_back(xcb_query_tree(c, w));
            }
            std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> parents;
            for (std::size_t i = 0; i < unknown.size(); ++i) {
                const auto tree = x11::reply(c, trees[i], &xcb_query_tree_reply);
                parents.emplace_back(unknown[i],
                                     tree ? std::optional{tree.reply->parent} : std::nullopt);
            }
            unknown = mirror_.framesRead(parents);
        }
    }

    /// The pid of every client that made one of `windows`, asked in one request (X-Resource,
    /// local clients only). A window's id lies in the id range of the client that made it, and
    /// the server answers with that range's base.
    ClientPids requestClientPids(const std::vector<x11::X11WindowMirror::Stale>& windows) {
        ClientPids pending;
        if (!hasClientIDs_ || windows.empty()) {
            return pending;
        }
        std::vector<xcb_res_client_id_spec_t> specs;
        std::unordered_set<std::uint32_t> asked;
        for (const auto& stale : windows) {
            const std::uint32_t base = stale.window & ~idMask_;
            if (asked.insert(base).second) {
                specs.push_back(
                    xcb_res_client_id_spec_t{base, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
            }
        }
        pending.asked = true;
        pending.cookie = xcb_res_query_client_ids(
            x_.get(), static_cast<std::uint32_t>(specs.size()), specs.data());
        return pending;
    }

    /// The owners as the server knows them: the pid of the client that made each window.
    void fillClientPids(std::vector<x11::WindowRead>& reads, const ClientPids& pending) {
        if (!pending.asked) {
            return;
        }
        const auto answer = x11::reply(x_.get(), pending.cookie, &xcb_res_query_client_ids_reply);
        if (!answer) {
            return;
        }
        std::unordered_map<std::uint32_t, std::uint32_t> pids;
        for (auto it = xcb_res_query_client_ids_ids_iterator(answer.reply.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
                xcb_res_client_id_value_value_length(it.data) >= 1) {
                pids.emplace(it.data->spec.client & ~idMask_,
                             *xcb_res_client_id_value_value(it.data));
            }
        }
        for (x11::WindowRead& read : reads) {
            if (const auto pid = pids.find(read.window & ~idMask_); pid != pids.end()) {
                read.clientPid = pid->second;
            }
        }
    }

    X11Connection& x_;
    X11MonitorSource monitors_;
    x11::MirrorAtoms atoms_;
    x11::X11WindowMirror mirror_;
    bool hasClientIDs_ = false;
    std::uint32_t idMask_ = 0;
    xcb_atom_t coverAtom_ = XCB_ATOM_NONE;
    std::vector<X11Connection::Subscription> observers_;
    std::function<void()> sink_;
    bool noticePosted_ = false;
    /// The last list read was the root's children: no window manager ran.
    bool unmanaged_ = false;
    /// Expires with the list: a notice posted before finds it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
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
    std::optional<std::uint32_t> focusedWindow() override { return std::nullopt; }
    void setChangeSink(std::function<void()>) override {}
};

}  // namespace

std::unique_ptr<WindowListPort> makeWindowListPort(X11Connection* connection) {
    if (connection == nullptr) {
        return std::make_unique<AbsentWindowList>();
    }
    return std::make_unique<X11WindowList>(*connection);
}

}  // namespace torva
