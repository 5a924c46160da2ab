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

// xcb allocates replies with malloc, so they must be released with free rather than delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// As a length this allows 1,048,576 window ids (4 MiB), so a stacking list is read whole in one
// request.
constexpr std::uint32_t longList = 1U << 20;  // property lengths are in 32-bit units

// Only sends the request; the caller must collect the reply through the cookie. The first 0 leaves
// the property in place after reading, the second starts at its beginning, and a value longer than
// `length` units is cut there.
xcb_get_property_cookie_t property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom,
                                   xcb_atom_t type, std::uint32_t length) {
    return xcb_get_property(c, 0, window, atom, type, 0, length);
}

/// A property reply as the pure readers take it; a failed request reads as an absent property.
x11::PropertyReply propertyOf(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr) {
        return {};
    }
    // The view borrows the reply's own memory, so the reply must outlive whatever reads this. The
    // length is in bytes, whatever the property's format.
    return x11::PropertyReply{
        reply->type, reply->format,
        std::string_view{static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply))}};
}

// Waits for the reply. With no error pointer xcb discards the error, so a destroyed window and a
// lost connection both come back as null; callers that must tell them apart ask `broken()`.
Reply<xcb_get_property_reply_t> propertyReply(xcb_connection_t* c,
                                              xcb_get_property_cookie_t cookie) {
    return Reply<xcb_get_property_reply_t>{xcb_get_property_reply(c, cookie, nullptr)};
}

/// The 32-bit values of a property reply; empty when the property is absent or of another form.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    const auto reply = propertyReply(c, cookie);
    return x11::cardinals(propertyOf(reply.get()));
}

// The single-value form, for properties requested with a length of one unit.
std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    const auto reply = propertyReply(c, cookie);
    return x11::cardinal(propertyOf(reply.get()));
}

/// The monitors of the screen in root coordinates: RandR's, else the screen itself.
class MonitorSource {
  public:
    // GetMonitors exists from RandR 1.5 on, so 1.4 leaves the flag false while 1.5 and 2.0 set it.
    // The version is asked once, here, and this waits for the server.
    explicit MonitorSource(X11Connection& x) : x_(x) {
        const auto* data = xcb_get_extension_data(x_.get(), &xcb_randr_id);
        if (data != nullptr && data->present != 0) {
            Reply<xcb_randr_query_version_reply_t> version{xcb_randr_query_version_reply(
                x_.get(), xcb_randr_query_version(x_.get(), 1, 5), nullptr)};
            hasMonitors_ = version && (version->major_version > 1 || (version->major_version == 1 &&
                                                                      version->minor_version >= 5));
        }
    }

    // A request in flight. The cookie means something only when `randr` is true; otherwise nothing
    // was sent and `collect` must not wait for it.
    struct Pending {
        bool randr = false;
        xcb_randr_get_monitors_cookie_t cookie{};
    };

    // Split from `collect` so that a caller can send other requests before waiting. Each result
    // goes to `collect` once, since a cookie yields its reply a single time.
    Pending request() {
        Pending pending;
        if (hasMonitors_) {
            pending.randr = true;
            // The final 1 asks for active monitors only.
            pending.cookie = xcb_randr_get_monitors(x_.get(), x_.root(), 1);
        }
        return pending;
    }

    // A failed RandR request gives no answer, while an absent RandR or an empty monitor list falls
    // back to the whole screen. A successful result therefore holds at least one monitor.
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
            // The screen's size is already held on the client side, so without this check a dead
            // connection would still produce a plausible monitor.
            if (x_.broken()) {
                return std::nullopt;
            }
            const xcb_screen_t& screen = x_.screen();
            // The lone screen is marked primary, so the fallback list has a primary monitor too.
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

// Both lists start from `topLevel`; full descriptions then go through `describe`, while the number
// list takes a cheaper path of its own. `descriptions` skips the listing and describes the windows
// it is given.
class X11WindowList final : public WindowListPort {
  public:
    // QueryClientIds needs X-Resource 1.2; with an older version, windows without a pid property
    // simply stay without an owner. Atoms are looked up here once, so later calls need no round
    // trips for them.
    explicit X11WindowList(X11Connection& x) : x_(x), monitors_(x) {
        const auto* data = xcb_get_extension_data(x_.get(), &xcb_res_id);
        if (data != nullptr && data->present != 0) {
            Reply<xcb_res_query_version_reply_t> version{xcb_res_query_version_reply(
                x_.get(), xcb_res_query_version(x_.get(), 1, 2), nullptr)};
            hasClientIDs_ = version && (version->server_major > 1 ||
                                        (version->server_major == 1 && version->server_minor >= 2));
        }
        for (const char* name :
             {"_NET_CLIENT_LIST_STACKING", "_NET_SUPPORTING_WM_CHECK", "_NET_CURRENT_DESKTOP",
              "_NET_WM_DESKTOP", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
              "_NET_FRAME_EXTENTS", "_NET_WM_NAME", "UTF8_STRING"}) {
            // Later code reads this map with `[]`, which would quietly insert atom 0 for an
            // unknown name. A property used elsewhere in the class must therefore be added to this
            // list.
            atoms_[name] = x_.atom(name);
        }
        layerAtoms_.desktopType = x_.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        layerAtoms_.dockType = x_.atom("_NET_WM_WINDOW_TYPE_DOCK");
        layerAtoms_.notificationType = x_.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
        for (const char* name : {"_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                                 "_NET_WM_WINDOW_TYPE_UTILITY"}) {
            // These three types form one set, handed to the shared layer rules along with the
            // single atoms.
            layerAtoms_.floatingTypes.insert(x_.atom(name));
        }
        layerAtoms_.aboveState = x_.atom("_NET_WM_STATE_ABOVE");
    }

    // Describes every listed window first and filters afterwards, because being on screen and
    // being a desktop element are both results of the description. Front-most order is kept.
    std::optional<PropertyValue::Array> onScreenDescriptions() override {
        const auto top = listWindows();
        if (!top) {
            return std::nullopt;
        }
        auto described = describe(top->windows, *top);
        PropertyValue::Array result;
        for (auto& window : described) {
            if (window.onScreen && !window.desktopElement) {
                result.push_back(std::move(window.description));
            }
        }
        return result;
    }

    bool hasNumberList() override { return true; }

    // Gives the ids of shown windows, front-most first, without building descriptions. Windows
    // that vanish during the call are left out.
    std::optional<std::vector<std::uint32_t>> onScreenNumbers() override {
        const auto top = listWindows();
        if (!top) {
            return std::nullopt;
        }
        xcb_connection_t* c = x_.get();
        // Only the map state of each window; the window type, which excludes desktop elements,
        // only for windows not seen before (it is set before a window is mapped).
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        // Holds the index with each cookie because windows already in the cache are skipped: of
        // three windows with the second cached, this holds indices 0 and 2.
        std::vector<std::pair<std::size_t, xcb_get_property_cookie_t>> types;
        attributes.reserve(top->windows.size());
        // Sends everything before the loops below read anything, so the wait does not grow by a
        // round trip per window.
        for (std::size_t i = 0; i < top->windows.size(); ++i) {
            attributes.push_back(xcb_get_window_attributes(c, top->windows[i]));
            if (!desktopElements_.contains(top->windows[i])) {
                types.emplace_back(i, property(c, top->windows[i], atoms_["_NET_WM_WINDOW_TYPE"],
                                               XCB_ATOM_ATOM, 64));
            }
        }
        std::vector<bool> viewable(top->windows.size(), false);
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            Reply<xcb_get_window_attributes_reply_t> reply{
                xcb_get_window_attributes_reply(c, attributes[i], nullptr)};
            // Viewable means that the window and all its ancestors are mapped. Input-only windows
            // can be mapped as well but never draw anything, so they do not count.
            viewable[i] = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE &&
                          reply->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
        }
        // Collects every type cookie, even for windows that turned out not to be viewable, so that
        // the answer is cached and no reply is left waiting in xcb.
        for (const auto& [index, cookie] : types) {
            desktopElements_[top->windows[index]] = isDesktopElement(cardinals(c, cookie));
        }
        // Must follow the loop above: by now each listed window has a cache entry, which the size
        // test in `forgetAllBut` relies on.
        forgetAllBut(top->windows);
        // On a lost connection the replies are null and the windows look hidden. Checked after the
        // last read, so that this is reported as a failure and not as an empty screen.
        if (x_.broken()) {
            return std::nullopt;
        }
        std::vector<std::uint32_t> numbers;
        for (std::size_t i = 0; i < top->windows.size(); ++i) {
            if (viewable[i] && !desktopElements_[top->windows[i]]) {
                numbers.push_back(top->windows[i]);
            }
        }
        return numbers;
    }

    // Describes the given windows in the given order, whether on screen or not. A window that no
    // longer exists is dropped, so the result may be shorter than the request and must not be
    // matched to it by position.
    std::optional<PropertyValue::Array> descriptions(
        const std::vector<std::uint32_t>& windows) override {
        const auto top = topLevel(false);
        if (!top) {
            return std::nullopt;
        }
        const std::vector<xcb_window_t> asked(windows.begin(), windows.end());
        auto described = describe(asked, *top);
        PropertyValue::Array result;
        for (auto& window : described) {
            result.push_back(std::move(window.description));
        }
        return result;
    }

  private:
    // State of the root window that the descriptions depend on, read afresh for each call.
    struct TopLevel {
        /// Front-most first.
        std::vector<xcb_window_t> windows;
        // Empty when the root does not carry the property.
        std::optional<std::uint32_t> currentDesktop;
        // Computed from the monitors; `describeWindow` uses it to place windows in window-server
        // space.
        Point origin;
        // True when the window manager's check window answered; it decides whether the stacking
        // list is believed.
        bool managed = false;
    };

    // A description with the two facts `onScreenDescriptions` filters by, kept outside the
    // dictionary.
    struct Described {
        PropertyValue description;
        bool onScreen = false;
        bool desktopElement = false;
    };

    // The cookies for one window, stored at the same index as the window in the list passed to
    // `describe`.
    struct Requests {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t position;
        xcb_get_property_cookie_t pid, windowClass, type, state, desktop, extents;
    };

    bool isDesktopElement(const std::vector<std::uint32_t>& types) const {
        return x11::isDesktopElement(types, layerAtoms_);
    }

    // Keeps the cache from growing as windows come and go. When each listed window has an entry,
    // equal sizes mean nothing is stale: 5 windows and 5 entries return at once, while 7 entries
    // lead to the 2 surplus ones being erased.
    void forgetAllBut(const std::vector<xcb_window_t>& windows) {
        if (desktopElements_.size() <= windows.size()) {
            return;
        }
        const std::unordered_set<xcb_window_t> keep(windows.begin(), windows.end());
        std::erase_if(desktopElements_,
                      [&](const auto& entry) { return !keep.contains(entry.first); });
    }

    /// The window manager's stacking list, the current desktop and window-server space, asked
    /// together; with `withWindows` false only what describing chosen windows needs.
    std::optional<TopLevel> topLevel(bool withWindows) {
        xcb_connection_t* c = x_.get();
        if (x_.broken()) {
            return std::nullopt;
        }
        const xcb_window_t root = x_.root();
        // A length of 0 still sends the request but brings back no ids, so both modes share the
        // same send and read steps.
        const auto stacking = property(c, root, atoms_["_NET_CLIENT_LIST_STACKING"],
                                       XCB_ATOM_WINDOW, withWindows ? longList : 0);
        const auto check =
            property(c, root, atoms_["_NET_SUPPORTING_WM_CHECK"], XCB_ATOM_WINDOW, 1);
        const auto desktop =
            property(c, root, atoms_["_NET_CURRENT_DESKTOP"], XCB_ATOM_CARDINAL, 1);
        // Sent along with the property requests, before any reply is read.
        const auto monitors = monitors_.request();

        TopLevel top;
        // Read even when the list is not wanted, so that its reply does not stay queued in xcb.
        auto stack = cardinals(c, stacking);
        const auto checkWindow = cardinal(c, check);
        top.currentDesktop = cardinal(c, desktop);
        const auto listed = monitors_.collect(monitors);
        // Without monitors there is no origin, and positions could not be placed in window-server
        // space.
        if (!listed) {
            return std::nullopt;
        }
        top.origin = windowServerOrigin(*listed);
        // The window manager runs when its check window exists (a stale list of a window manager
        // that has gone would name windows it no longer manages).
        if (checkWindow) {
            // Costs a second round trip, since the window's id comes from the first batch. A
            // destroyed window makes the request fail, which shows as a null reply.
            Reply<xcb_get_window_attributes_reply_t> alive{xcb_get_window_attributes_reply(
                c, xcb_get_window_attributes(c, *checkWindow), nullptr)};
            top.managed = alive != nullptr;
        }
        if (!withWindows) {
            return top;
        }
        if (top.managed) {
            // The property runs from bottom to top, so it is reversed: A, B, C becomes C, B, A
            // with C in front.
            top.windows.assign(stack.rbegin(), stack.rend());
            return top;
        }
        // No window manager: the root's children, bottom-most first in the reply.
        Reply<xcb_query_tree_reply_t> tree{
            xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)};
        if (!tree) {
            return std::nullopt;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        // Walks the array backwards: with three children it reads index 2, 1, then 0. With none,
        // both iterators are equal and the list is empty.
        top.windows.assign(std::make_reverse_iterator(children + count),
                           std::make_reverse_iterator(children));
        return top;
    }

    std::optional<TopLevel> listWindows() { return topLevel(true); }

    // Sends all requests for all windows, then reads them back window by window. Entries keep the
    // order of `windows`, but vanished windows leave no gap, so an index into the result is not an
    // index into `windows`.
    std::vector<Described> describe(const std::vector<xcb_window_t>& windows, const TopLevel& top) {
        xcb_connection_t* c = x_.get();
        const xcb_window_t root = x_.root();
        // Asked before it is known whether any window lacks a pid; waiting to find out would cost
        // another round trip.
        const auto clientPids = requestClientPids(windows);
        std::vector<Requests> requests;
        requests.reserve(windows.size());
        for (const xcb_window_t w : windows) {
            // The geometry reply gives a position relative to the parent, which may be a window
            // manager's frame, so the window's corner (0, 0) is translated to root coordinates
            // instead. Lengths are in 32-bit units: 256 allows 1024 bytes of class text, 64 allows
            // 64 atoms.
            requests.push_back(Requests{
                xcb_get_window_attributes(c, w),
                xcb_get_geometry(c, w),
                xcb_translate_coordinates(c, w, root, 0, 0),
                property(c, w, atoms_["_NET_WM_PID"], XCB_ATOM_CARDINAL, 1),
                property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256),
                property(c, w, atoms_["_NET_WM_WINDOW_TYPE"], XCB_ATOM_ATOM, 64),
                property(c, w, atoms_["_NET_WM_STATE"], XCB_ATOM_ATOM, 64),
                property(c, w, atoms_["_NET_WM_DESKTOP"], XCB_ATOM_CARDINAL, 1),
                property(c, w, atoms_["_NET_FRAME_EXTENTS"], XCB_ATOM_CARDINAL, 4),
            });
        }
        std::vector<Described> described;
        std::vector<std::size_t> withoutPid;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const Requests& r = requests[i];
            Reply<xcb_get_window_attributes_reply_t> attributes{
                xcb_get_window_attributes_reply(c, r.attributes, nullptr)};
            Reply<xcb_get_geometry_reply_t> geometry{
                xcb_get_geometry_reply(c, r.geometry, nullptr)};
            Reply<xcb_translate_coordinates_reply_t> position{
                xcb_translate_coordinates_reply(c, r.position, nullptr)};
            // All replies of a window are collected before the check below can skip it, so none
            // are left behind in xcb. Missing properties are allowed; they read as absent.
            const auto pid = propertyReply(c, r.pid);
            const auto owner = propertyReply(c, r.windowClass);
            const auto types = propertyReply(c, r.type);
            const auto states = propertyReply(c, r.state);
            const auto desktop = propertyReply(c, r.desktop);
            const auto extents = propertyReply(c, r.extents);
            if (!attributes || !geometry || !position) {
                continue;  // gone since it was listed: simply absent
            }
            // The property views point into the replies held above, which live until the end of
            // this iteration.
            auto window = x11::describeWindow(
                x11::WindowReplies{windows[i], attributes->map_state, attributes->_class,
                                   geometry->width, geometry->height, position->dst_x,
                                   position->dst_y, propertyOf(pid.get()), propertyOf(owner.get()),
                                   propertyOf(types.get()), propertyOf(states.get()),
                                   propertyOf(desktop.get()), propertyOf(extents.get())},
                layerAtoms_, top.currentDesktop, top.origin);
            // Refreshes the cache as a side effect, so that `onScreenNumbers` need not ask for
            // this window's type.
            desktopElements_[windows[i]] = window.desktopElement;
            if (!window.hasOwnerPID) {
                // The size before the append is the index the new entry will get. If the second of
                // three windows has gone, the third is recorded as 1, not 2.
                withoutPid.push_back(described.size());
            }
            Described& entry = described.emplace_back();
            entry.description = std::move(window.description);
            entry.onScreen = window.onScreen;
            entry.desktopElement = window.desktopElement;
        }
        fillPidsFromClients(described, withoutPid, clientPids);
        return described;
    }

    // The pid request in flight. `asked` stays false when nothing was sent, and the cookie must
    // then not be used.
    struct ClientPids {
        bool asked = false;
        xcb_res_query_client_ids_cookie_t cookie{};
    };

    /// The pid of every client that made one of `windows`, asked in one request (X-Resource,
    /// local clients only). A window's id lies in the id range of the client that made it, and
    /// the server answers with that range's base.
    ClientPids requestClientPids(const std::vector<xcb_window_t>& windows) {
        ClientPids pending;
        if (!hasClientIDs_ || windows.empty()) {
            return pending;
        }
        // Clearing the mask's bits leaves the client's base. With a mask of 0x1fffff, windows
        // 0x2400007 and 0x2400010 both give 0x2400000, so one entry covers both.
        const std::uint32_t idMask = xcb_get_setup(x_.get())->resource_id_mask;
        std::vector<xcb_res_client_id_spec_t> specs;
        std::unordered_set<std::uint32_t> asked;
        for (const xcb_window_t w : windows) {
            // `insert` reports whether the base is new, so each client is asked about once however
            // many windows it has.
            if (asked.insert(w & ~idMask).second) {
                specs.push_back(
                    xcb_res_client_id_spec_t{w & ~idMask, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
            }
        }
        pending.asked = true;
        pending.cookie = xcb_res_query_client_ids(
            x_.get(), static_cast<std::uint32_t>(specs.size()), specs.data());
        return pending;
    }

    /// Owners of windows without `_NET_WM_PID`: the pid of the client that made the window.
    /// Windows whose owner stays unknown keep no "kCGWindowOwnerPID" and do not parse.
    void fillPidsFromClients(std::vector<Described>& described,
                             const std::vector<std::size_t>& withoutPid,
                             const ClientPids& pending) {
        // Nothing was sent, so there is no reply to wait for; the entries stay as they are.
        if (!pending.asked) {
            return;
        }
        xcb_connection_t* c = x_.get();
        Reply<xcb_res_query_client_ids_reply_t> reply{
            xcb_res_query_client_ids_reply(c, pending.cookie, nullptr)};
        // A failure here costs only the missing owners, not the descriptions already built.
        if (!reply) {
            return;
        }
        const std::uint32_t idMask = xcb_get_setup(c)->resource_id_mask;
        std::unordered_map<std::uint32_t, std::uint32_t> pids;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
            // The value is read only after checking that the answer is a pid and holds at least
            // one unit, as the pointer would otherwise lead past the data.
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
                xcb_res_client_id_value_value_length(it.data) >= 1) {
                // Masked again so that the key has the same form as the one computed from a
                // window's number below.
                pids.emplace(it.data->spec.client & ~idMask,
                             *xcb_res_client_id_value_value(it.data));
            }
        }
        for (const std::size_t index : withoutPid) {
            // Works on a copy of the dictionary and then replaces the whole description with it.
            auto dictionary = *described[index].description.dictionary();
            const auto number = dictionary.at("kCGWindowNumber").integerValue().value_or(0);
            const auto pid = pids.find(static_cast<std::uint32_t>(number) & ~idMask);
            if (pid == pids.end()) {
                continue;
            }
            // Stored as a signed 64-bit integer, which holds any 32-bit pid unchanged.
            dictionary.emplace("kCGWindowOwnerPID", static_cast<std::int64_t>(pid->second));
            described[index].description = PropertyValue{std::move(dictionary)};
        }
    }

    // Borrowed, not owned: the connection must outlive this object.
    X11Connection& x_;
    MonitorSource monitors_;
    bool hasClientIDs_ = false;
    // Atoms by name, filled by the constructor.
    std::unordered_map<std::string, xcb_atom_t> atoms_;
    x11::LayerAtoms layerAtoms_;
    // Whether each window seen is a desktop element; kept for the windows still listed.
    std::unordered_map<xcb_window_t, bool> desktopElements_;
};

// Monitors on their own, through the same `MonitorSource` the window list uses, so both see the
// same layout rules.
class X11Displays final : public DisplayPort {
  public:
    explicit X11Displays(X11Connection& x) : x_(x), monitors_(x) {}
    std::optional<std::vector<Monitor>> monitors() override {
        // Checked first so that no request is sent on a connection already known to be lost.
        if (x_.broken()) {
            return std::nullopt;
        }
        return monitors_.collect(monitors_.request());
    }

  private:
    X11Connection& x_;
    MonitorSource monitors_;
};

// Asks the server afresh on each query; the position is in root coordinates.
class X11Pointer final : public PointerPort {
  public:
    explicit X11Pointer(X11Connection& x) : x_(x) {}
    std::optional<PointerSample> query() override {
        Reply<xcb_query_pointer_reply_t> reply{
            xcb_query_pointer_reply(x_.get(), xcb_query_pointer(x_.get(), x_.root()), nullptr)};
        if (!reply) {
            return std::nullopt;
        }
        // X numbers the middle button 2 and the right one 3, while the result uses bit 0 for left,
        // bit 1 for right and bit 2 for middle. Left and right held together give 3; the middle
        // button alone gives 4.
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
    // Tells callers that there is no cheap number list to use here.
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

// The returned port keeps a reference to the connection without owning it, so the connection must
// live longer. Null is accepted and gives the port without answers; the two factories below follow
// the same rule.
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
