/*
 * Serves one xcb connection from a MainLoop and hands its events to subscribers. Events come in
 * two ways: onReadable reads the socket, and dispatchQueued empties what xcb already holds. Both
 * go through handle, which shows each event to the observers and then dispatches it to the
 * handlers. takeQueued and takeAvailable stop halfway: the observers see the events at once, and
 * taken_ keeps them until dispatchTaken passes them on. Subscriptions are entries of handlers_
 * under a rising id, removed when their Subscription is cancelled or destroyed.
 */
#include <TorvaSystem/linux/X11Connection.hpp>

#include <systemd/sd-event.h>

#include <cstdlib>
#include <utility>

namespace torva {

namespace {

// The atoms the window list, the pointer and the hot keys ask for on every call: interned in one
// batch when the connection opens.
constexpr std::string_view commonAtoms[] = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_DESKTOP",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_NAME",
    "UTF8_STRING",
};

}  // namespace

// The moved-from object is left with a null connection, so its destructor removes nothing and the
// entry keeps exactly one owner.
X11Connection::Subscription::Subscription(Subscription&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), id_(std::exchange(other.id_, 0)) {}

X11Connection::Subscription& X11Connection::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The subscription held so far ends before the new one is adopted; otherwise its entry
        // would stay in handlers_ with nobody left to remove it.
        cancel();
        connection_ = std::exchange(other.connection_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

X11Connection::Subscription::~Subscription() {
    cancel();
}

void X11Connection::Subscription::cancel() {
    if (connection_ != nullptr) {
        // The pointer is cleared before the removal, so a second cancel, or the destructor after a
        // cancel, does nothing.
        std::exchange(connection_, nullptr)->remove(id_);
    }
}

std::unique_ptr<X11Connection> X11Connection::open(MainLoop& loop, const char* display) {
    if (display == nullptr) {
        display = std::getenv("DISPLAY");
    }
    if (display == nullptr || *display == '\0') {
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    // xcb_connect returns an object even when it fails, so failure shows only here, and that
    // object still has to be released with xcb_disconnect.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_screen_t* screen = nullptr;
    // Walks to the screen the display string named: ":0.1" gives screenNumber 1, so the loop stops
    // at i == 1. The screen data lies inside the connection's setup and lives only as long as the
    // connection.
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
        if (i == screenNumber) {
            screen = screens.data;
            break;
        }
    }
    if (screen == nullptr) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(loop, connection, screen));
}

X11Connection::X11Connection(MainLoop& loop, xcb_connection_t* connection,
                             const xcb_screen_t* screen)
    : loop_(loop), connection_(connection), screen_(screen) {
    // All 18 requests are sent before the first reply is awaited, so the batch costs about one
    // round trip instead of 18. Cookie i belongs to commonAtoms[i].
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(std::size(commonAtoms));
    for (const std::string_view name : commonAtoms) {
        cookies.push_back(
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    }
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        // A name whose reply fails is left out of the map, so atom() asks for it again on first
        // use.
        if (const auto answer = x11::reply(connection_, cookies[i], &xcb_intern_atom_reply)) {
            atoms_.emplace(std::string{commonAtoms[i]}, answer.reply->atom);
        }
    }
    watch_ = loop_.watchFd(xcb_get_file_descriptor(connection_), MainLoop::readable,
                           [this](std::uint32_t revents) { onReadable(revents); });
    // A request made in any callback of the loop may have read events into xcb's queue while it
    // waited for its reply; the descriptor will not wake the loop for them. sd-event's post
    // sources run after every dispatch of another source, which is where they are handled.
    afterDispatch_ = dispatchingSource(&sd_event_add_post);
    // Events taken for the observers in a call made outside any dispatch (a post source runs
    // only after another source): handled on the loop's next turn.
    handleTaken_ = dispatchingSource(&sd_event_add_defer);
    // sd-event adds a defer source already enabled for one run; it is switched off until take()
    // has events waiting.
    if (handleTaken_.active()) {
        sd_event_source_set_enabled(handleTaken_.native(), SD_EVENT_OFF);
    }
}

// The lambda captures nothing, so it converts to the plain C callback sd-event wants, and `this`
// travels as userdata. The sources must therefore be cancelled before the object goes away.
MainLoop::Source X11Connection::dispatchingSource(int (*add)(sd_event*, sd_event_source**,
                                                             sd_event_handler_t, void*)) {
    sd_event_source* source = nullptr;
    if (add(
            loop_.native(), &source,
            [](sd_event_source*, void* userdata) {
                static_cast<X11Connection*>(userdata)->dispatchQueued();
                // A negative result would make sd-event disable the source.
                return 0;
            },
            this) < 0) {
        return {};
    }
    return MainLoop::Source{source};
}

X11Connection::~X11Connection() {
    // The sources go first: they call into this object, and xcb_disconnect closes the descriptor
    // that watch_ is watching.
    handleTaken_.cancel();
    afterDispatch_.cancel();
    watch_.cancel();
    xcb_disconnect(connection_);
}

bool X11Connection::broken() const {
    return xcb_connection_has_error(connection_) != 0;
}

xcb_atom_t X11Connection::atom(std::string_view name) {
    if (const auto found = atoms_.find(name); found != atoms_.end()) {
        return found->second;
    }
    const auto answer = x11::reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        &xcb_intern_atom_reply);
    // A failure is not stored, so a later call tries again.
    if (!answer) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = answer.reply->atom;
    atoms_.emplace(std::string{name}, atom);
    return atom;
}

std::optional<std::uint8_t> X11Connection::extensionFirstEvent(xcb_extension_t* extension) const {
    // xcb caches this reply and owns it, so it must not be freed here.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
    if (data == nullptr || data->present == 0) {
        return std::nullopt;
    }
    return data->first_event;
}

std::optional<std::uint8_t> X11Connection::extensionOpcode(xcb_extension_t* extension) const {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
    if (data == nullptr || data->present == 0) {
        return std::nullopt;
    }
    return data->major_opcode;
}

X11Connection::Subscription X11Connection::onGenericEvent(std::uint8_t extension,
                                                          std::uint16_t eventType,
                                                          EventHandler handler) {
    return add(Entry{XCB_GE_GENERIC, false, extension, eventType,
                     std::make_shared<EventHandler>(std::move(handler))});
}

X11Connection::Subscription X11Connection::onEvent(std::uint8_t responseType,
                                                   EventHandler handler) {
    // The mask clears the SendEvent bit, as show and dispatch do with incoming types: 161 becomes
    // 33. Extension 0 means no filter on generic events.
    return add(Entry{static_cast<std::uint8_t>(responseType & 0x7f), false, 0, 0,
                     std::make_shared<EventHandler>(std::move(handler))});
}

X11Connection::Subscription X11Connection::observe(std::uint8_t responseType,
                                                   EventHandler observer) {
    return add(Entry{static_cast<std::uint8_t>(responseType & 0x7f), true, 0, 0,
                     std::make_shared<EventHandler>(std::move(observer))});
}

X11Connection::Subscription X11Connection::add(Entry entry) {
    // Ids are not reused, so the map's order is the order of subscription, and dispatch can tell a
    // cancelled entry from a newer one.
    const std::uint64_t id = nextHandler_++;
    handlers_.emplace(id, std::move(entry));
    return Subscription{this, id};
}

void X11Connection::remove(std::uint64_t id) {
    handlers_.erase(id);
}

void X11Connection::show(const xcb_generic_event_t& event) {
    const auto type = static_cast<std::uint8_t>(event.response_type & 0x7f);
    // This walks the live map without a copy, so an observer must not subscribe or cancel: erasing
    // the current entry would break the iteration.
    for (const auto& [id, entry] : handlers_) {
        if (entry.observer && entry.responseType == type) {
            (*entry.handler)(event);
        }
    }
}

void X11Connection::dispatch(const xcb_generic_event_t& event) {
    const auto type = static_cast<std::uint8_t>(event.response_type & 0x7f);
    if (type == 0) {
        return;  // an error of a request nobody checked: dropped
    }
    // Handlers may subscribe or cancel while one runs: collect first, and skip any cancelled
    // since.
    const auto* generic =
        type == XCB_GE_GENERIC ? reinterpret_cast<const xcb_ge_generic_event_t*>(&event) : nullptr;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<EventHandler>>> matching;
    for (const auto& [id, entry] : handlers_) {
        if (entry.observer || entry.responseType != type) {
            continue;
        }
        // A subscription to one extension's generic events sees only that extension's type;
        // one to every generic event (`onEvent`) sees them all.
        if (generic != nullptr && entry.extension != 0 &&
            (generic->extension != entry.extension || generic->event_type != entry.eventType)) {
            continue;
        }
        // Sharing the function keeps it alive while it runs, even if it cancels its own
        // subscription. Entries added by a handler are not in this list and first see the next
        // event.
        matching.emplace_back(id, entry.handler);
    }
    for (const auto& [id, handler] : matching) {
        // If handlers 1, 2 and 3 match and 1 cancels 3, then 2 still runs and 3 is skipped.
        if (handlers_.contains(id)) {
            (*handler)(event);
        }
    }
}

void X11Connection::take(xcb_generic_event_t* (*next)(xcb_connection_t*)) {
    while (xcb_generic_event_t* event = next(connection_)) {
        Event owned{event};
        show(*owned);
        taken_.push_back(std::move(owned));
    }
    if (!taken_.empty() && handleTaken_.active()) {
        // One shot is enough, since a single run empties taken_; sd-event then turns the source
        // off and the next take arms it again.
        sd_event_source_set_enabled(handleTaken_.native(), SD_EVENT_ONESHOT);
    }
}

void X11Connection::takeQueued() {
    take(&xcb_poll_for_queued_event);
}

void X11Connection::takeAvailable() {
    take(&xcb_poll_for_event);
}

void X11Connection::addRootEvents(std::uint32_t events) {
    // No request is sent when every bit is already set: with 0b101 held, adding 0b100 returns
    // here, while adding 0b010 sends 0b111.
    if ((rootEvents_ | events) == rootEvents_) {
        return;
    }
    rootEvents_ |= events;
    // The server replaces this client's whole mask, so the union is sent; sending only the new
    // bits would silence the other backends.
    xcb_change_window_attributes(connection_, root(), XCB_CW_EVENT_MASK, &rootEvents_);
}

void X11Connection::dispatchTaken() {
    // A handler may take more (a request of its own): those join the end of the queue.
    while (!taken_.empty()) {
        // The event leaves the queue before its handlers run, because one of them may call
        // dispatchQueued, which would otherwise handle it a second time.
        const Event event = std::move(taken_.front());
        taken_.pop_front();
        dispatch(*event);
    }
}

void X11Connection::handle(xcb_generic_event_t* (*next)(xcb_connection_t*)) {
    // Taken events are older than anything `next` can return, so they go first. The observers saw
    // them in take(), so they are not shown again.
    dispatchTaken();
    while (xcb_generic_event_t* event = next(connection_)) {
        const Event owned{event};
        show(*owned);
        dispatch(*owned);
        // A handler may have taken events during its own request. With C being handled and D and E
        // taken meanwhile, D and E must go out before F is polled.
        dispatchTaken();
    }
}

void X11Connection::dispatchQueued() {
    handle(&xcb_poll_for_queued_event);
}

void X11Connection::onBroken(std::function<void()> handler) {
    if (broken()) {
        // Found before: the loop will not report it again.
        onBroken_ = nullptr;
        if (handler) {
            loop_.post(std::move(handler));
        }
        return;
    }
    onBroken_ = std::move(handler);
}

void X11Connection::onReadable(std::uint32_t) {
    handle(&xcb_poll_for_event);
    // xcb_poll_for_event returns null both when nothing is left and when the connection has
    // failed, so the two are told apart here, after the events already read were handled.
    if (broken()) {
        // The server is gone: its descriptor would wake the loop for ever.
        watch_.cancel();
        afterDispatch_.cancel();
        handleTaken_.cancel();
        // Emptying the slot first means the handler is posted at most once.
        if (auto handler = std::exchange(onBroken_, nullptr)) {
            loop_.post(std::move(handler));
        }
    }
}

}  // namespace torva
