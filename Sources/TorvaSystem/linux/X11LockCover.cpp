// The whole-screen lock's cover on X11 (see makeLockCoverPort in X11Backends.hpp for the design).

#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11CoverPainter.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>
#include <TorvaSystem/linux/X11Xkb.hpp>

#include <cairo-xcb.h>
#include <cairo.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torva {

namespace {

using namespace std::chrono_literals;

/// How often a refused grab is tried again, and for how long.
constexpr auto grabRetry = 50ms;
constexpr auto grabPatience = 2s;
/// Event rounds handled in one callback before the rest waits for the loop's next turn (a client
/// that fights for the top of the stack must not starve the loop).
constexpr int roundsPerTurn = 16;

/// What the cover hears of the root while up: windows mapped, moved, raised or gone, and the focus.
constexpr std::uint32_t rootEventMask =
    XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
/// And of the screen: its size, a CRTC's, an output's.
constexpr std::uint16_t randrEventMask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                         XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                         XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;

/// The root property that names the cover's windows, for the instance after a crash.
constexpr std::string_view coverProperty = "_KAVRA_COVER";

struct Area {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const Area&) const = default;
};

xcb_atom_t internAtom(xcb_connection_t* c, std::string_view name, bool onlyIfExists) {
    const auto answer =
        x11::reply(c,
                   xcb_intern_atom(c, onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(name.size()),
                                   name.data()),
                   &xcb_intern_atom_reply);
    return answer ? answer.reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_screen_t* screenOf(xcb_connection_t* c, int number) {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
        if (i == number) {
            return screens.data;
        }
    }
    return nullptr;
}

xcb_visualtype_t* visualOf(const xcb_screen_t& screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen.root_visual) {
                return visuals.data;
            }
        }
    }
    return nullptr;
}

/// The clients whose covers an earlier instance left up, one window of each (killing the client
/// of that window frees them all); `own` is the resource base of a connection whose windows never
/// count. The property only says where to look: a client counts only when the server shows that
/// the named window is a mapped override-redirect child of the root, and that every window the
/// client owns (X-Resource's count) is one too. So a hostile property that names another
/// program's window (a managed window, a menu of a program with other windows) names no cover;
/// without X-Resource nothing counts.
std::vector<xcb_window_t> retainedClients(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom,
                                          std::optional<std::uint32_t> own) {
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(c, &xcb_res_id);
    if (atom == XCB_ATOM_NONE || resources == nullptr || resources->present == 0) {
        return {};
    }
    const auto property = x11::reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, 64),
                                     &xcb_get_property_reply);
    const auto tree = x11::reply(c, xcb_query_tree(c, root), &xcb_query_tree_reply);
    if (!property || !tree || property.reply->type != XCB_ATOM_WINDOW ||
        property.reply->format != 32) {
        return {};
    }
    const std::uint32_t mask = xcb_get_setup(c)->resource_id_mask;
    const auto ownerOf = [mask](xcb_window_t window) { return window & ~mask; };
    const auto* named =
        static_cast<const xcb_window_t*>(xcb_get_property_value(property.reply.get()));
    const auto count =
        static_cast<std::size_t>(xcb_get_property_value_length(property.reply.get())) /
        sizeof(xcb_window_t);
    const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
    const auto childCount =
        static_cast<std::size_t>(xcb_query_tree_children_length(tree.reply.get()));
    const std::set<xcb_window_t> topLevel(children, children + childCount);

    // One named top-level window of each owner.
    std::map<std::uint32_t, xcb_window_t> owners;
    for (std::size_t i = 0; i < count; ++i) {
        if (topLevel.contains(named[i]) && ownerOf(named[i]) != own) {
            owners.emplace(ownerOf(named[i]), named[i]);
        }
    }
    // Every top-level window of those owners, and how many windows each owns, in one batch.
    std::vector<std::pair<xcb_window_t, xcb_get_window_attributes_cookie_t>> asked;
    for (const xcb_window_t child : topLevel) {
        if (owners.contains(ownerOf(child))) {
            asked.emplace_back(child, xcb_get_window_attributes(c, child));
        }
    }
    std::map<std::uint32_t, xcb_res_query_client_resources_cookie_t> counted;
    for (const auto& [owner, window] : owners) {
        counted.emplace(owner, xcb_res_query_client_resources(c, window));
    }
    // Covers per owner; an owner with a top-level window that is no cover counts none.
    std::map<std::uint32_t, std::uint32_t> covers;
    std::set<std::uint32_t> refused;
    for (const auto& [window, cookie] : asked) {
        const auto attributes = x11::reply(c, cookie, &xcb_get_window_attributes_reply);
        if (!attributes || attributes.reply->override_redirect == 0 ||
            attributes.reply->map_state != XCB_MAP_STATE_VIEWABLE) {
            refused.insert(ownerOf(window));
        }
        ++covers[ownerOf(window)];
    }
    std::vector<xcb_window_t> clients;
    for (const auto& [owner, cookie] : counted) {
        const auto answer = x11::reply(c, cookie, &xcb_res_query_client_resources_reply);
        if (!answer || refused.contains(owner)) {
            continue;
        }
        std::uint32_t windows = 0;
        for (auto types = xcb_res_query_client_resources_types_iterator(answer.reply.get());
             types.rem > 0; xcb_res_type_next(&types)) {
            windows += types.data->resource_type == XCB_ATOM_WINDOW ? types.data->count : 0;
        }
        if (windows == covers[owner]) {
            clients.push_back(owners.at(owner));
        }
    }
    return clients;
}

/// Kills the clients of `clients` (windows from retainedClients); a client already gone is no
/// error.
void killClients(xcb_connection_t* c, const std::vector<xcb_window_t>& clients) {
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(clients.size());
    for (const xcb_window_t window : clients) {
        cookies.push_back(xcb_kill_client_checked(c, window));
    }
    for (const auto cookie : cookies) {
        (void)x11::check(c, cookie);
    }
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct Keyboard {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    Keyboard() = default;
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;
    ~Keyboard() {
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
};

std::unique_ptr<Keyboard> readKeyboard(xcb_connection_t* c) {
    if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                    nullptr) == 0) {
        return nullptr;
    }
    auto keyboard = std::make_unique<Keyboard>();
    keyboard->context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (keyboard->context == nullptr || device < 0) {
        return nullptr;
    }
    keyboard->keymap =
        xkb_x11_keymap_new_from_device(keyboard->context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keyboard->keymap == nullptr) {
        return nullptr;
    }
    keyboard->state = xkb_state_new(keyboard->keymap);
    return keyboard->state != nullptr ? std::move(keyboard) : nullptr;
}

/// The cover's meaning of a key press: nothing for keys that type nothing (modifiers, function
/// keys, control characters).
std::optional<CoverInput> translate(const Keyboard& keyboard, const xcb_key_press_event_t& press) {
    // The core state's first eight bits are the keymap's eight real modifiers, in order.
    xkb_state_update_mask(keyboard.state, press.state & 0xffU, 0, 0, 0, 0,
                          static_cast<xkb_layout_index_t>((press.state >> 13) & 3U));
    const xkb_keysym_t symbol = xkb_state_key_get_one_sym(keyboard.state, press.detail);
    std::optional<CoverInput> input;
    switch (symbol) {
        case XKB_KEY_BackSpace:
            input = CoverInput{CoverInput::Kind::erase, {}};
            break;
        case XKB_KEY_Return:
        case XKB_KEY_KP_Enter:
            input = CoverInput{CoverInput::Kind::submit, {}};
            break;
        case XKB_KEY_Escape:
            input = CoverInput{CoverInput::Kind::cancel, {}};
            break;
        default: {
            char text[64] = {};
            const int length =
                xkb_state_key_get_utf8(keyboard.state, press.detail, text, sizeof text);
            const std::string_view typed{
                text, length > 0 && static_cast<std::size_t>(length) < sizeof text
                          ? static_cast<std::size_t>(length)
                          : 0};
            const bool control = std::any_of(typed.begin(), typed.end(), [](char ch) {
                const auto byte = static_cast<unsigned char>(ch);
                return byte < 0x20 || byte == 0x7f;
            });
            if (!typed.empty() && !control) {
                // Made in place: a moved-from short string keeps its bytes.
                input.emplace();
                input->text.assign(typed);
            }
            // What was typed may be part of a password.
            explicit_bzero(text, sizeof text);
        }
    }
    xkb_state_update_mask(keyboard.state, 0, 0, 0, 0, 0, 0);
    return input;
}

class X11LockCover final : public LockCoverPort {
  public:
    X11LockCover(MainLoop& loop, std::string display)
        : loop_(loop), display_(std::move(display)), life_(std::make_shared<int>(0)) {}

    ~X11LockCover() override {
        // Up: the process goes without an unlock. The windows stay (RetainPermanent) so that the
        // screen stays hidden; the next instance's raise or lower removes them.
        disconnect();
    }

    void setSinks(StateSink onState, InputSink onInput) override {
        onState_ = std::move(onState);
        onInput_ = std::move(onInput);
    }

    void raise(const CoverScene& scene) override {
        if (state_ != CoverState::down) {
            show(scene);
            return;
        }
        scene_ = scene;
        if (!unpark() && !connect()) {
            // Nothing could be mapped: the lock is not in force, and lower() resets.
            setState(CoverState::notInForce);
            return;
        }
        std::vector<Surface> snapshots;
        const std::vector<Area> areas = readMonitors();
        std::size_t bytes = 0;
        for (const Area& area : areas) {
            bytes += std::size_t{area.width} * area.height * 4;
        }
        makeRoomInSharedMemory(bytes);
        snapshots.reserve(areas.size());
        std::size_t offset = 0;
        for (const Area& area : areas) {
            snapshots.push_back(snapshot(area, offset));
            offset += std::size_t{area.width} * area.height * 4;
        }
        whole_ = true;
        for (std::size_t i = 0; i < areas.size(); ++i) {
            addCover(areas[i], snapshots[i].get());
        }
        for (const Surface& shot : snapshots) {
            // A snapshot in memory of its own (not the shared segment, wiped below) is wiped
            // before it is freed.
            unsigned char* data = shot ? cairo_image_surface_get_data(shot.get()) : nullptr;
            const bool shared = data >= shm_.address && data < shm_.address + shm_.size;
            if (data != nullptr && !shared) {
                explicit_bzero(
                    data, static_cast<std::size_t>(cairo_image_surface_get_stride(shot.get())) *
                              static_cast<std::size_t>(cairo_image_surface_get_height(shot.get())));
            }
        }
        snapshots.clear();
        restack();
        // Our cover is up on every monitor now (or failed); the earlier one can go.
        killClients(c_, retainedClients(c_, root(), coverAtom_, ownBase()));
        publish();
        setState(CoverState::raising);
        grabDeadline_ = std::chrono::steady_clock::now() + grabPatience;
        attemptGrabs();
        // The screen as it was must not stay in memory.
        if (shm_.address != nullptr) {
            explicit_bzero(shm_.address, std::min(bytes, shm_.size));
        }
        finishCallback();
    }

    void show(const CoverScene& scene) override {
        if (state_ == CoverState::down || c_ == nullptr) {
            return;
        }
        const bool newLook = scene.look != scene_.look;
        scene_ = scene;
        for (Cover& cover : covers_) {
            if (newLook) {
                // The snapshot is gone: a new look is drawn over a solid backdrop.
                cover.painter->prepareBackdrop(nullptr, cover.area.width, cover.area.height,
                                               scene_.look);
            }
            paint(cover);
        }
        finishCallback();
    }

    void lower() override {
        if (c_ == nullptr) {
            removeRetainedOnly();
            setState(CoverState::down);
            return;
        }
        retry_.cancel();
        continue_.cancel();
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
        for (Cover& cover : covers_) {
            destroyCover(cover);
        }
        covers_.clear();
        killClients(c_, retainedClients(c_, root(), coverAtom_, ownBase()));
        xcb_delete_property(c_, root(), coverAtom_);
        park();
        setState(CoverState::down);
    }

    CoverState state() const override { return state_; }

    bool retainedCover() const override {
        if (c_ != nullptr) {
            return !retainedClients(c_, root(), coverAtom_, ownBase()).empty();
        }
        int number = 0;
        xcb_connection_t* c = xcb_connect(displayName(), &number);
        bool found = false;
        if (xcb_connection_has_error(c) == 0) {
            if (const xcb_screen_t* screen = screenOf(c, number)) {
                found = !retainedClients(c, screen->root, internAtom(c, coverProperty, true),
                                         std::nullopt)
                             .empty();
            }
        }
        xcb_disconnect(c);
        return found;
    }

  private:
    struct Cover {
        Area area;
        xcb_window_t window = XCB_NONE;
        xcb_pixmap_t pixmap = XCB_NONE;
        std::unique_ptr<X11CoverPainter> painter;
    };

    const char* displayName() const { return display_.empty() ? nullptr : display_.c_str(); }
    xcb_window_t root() const { return screen_->root; }
    std::uint32_t ownBase() const { return xcb_get_setup(c_)->resource_id_base; }

    bool connect() {
        int number = 0;
        c_ = xcb_connect(displayName(), &number);
        screen_ = xcb_connection_has_error(c_) == 0 ? screenOf(c_, number) : nullptr;
        visual_ = screen_ != nullptr ? visualOf(*screen_) : nullptr;
        if (visual_ == nullptr) {
            xcb_disconnect(std::exchange(c_, nullptr));
            return false;
        }
        coverAtom_ = internAtom(c_, coverProperty, false);
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c_, &xcb_randr_id);
        if (randr != nullptr && randr->present != 0) {
            const auto version =
                x11::reply(c_, xcb_randr_query_version(c_, 1, 5), &xcb_randr_query_version_reply);
            if (version) {
                randrEvent_ =
                    static_cast<std::uint8_t>(randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY);
                monitorsKnown_ =
                    version.reply->major_version > 1 || version.reply->minor_version >= 5;
            }
        }
        if (coverAtom_ == XCB_ATOM_NONE || !listen(true)) {
            disconnect();
            return false;
        }
        keyboard_ = readKeyboard(c_);
        watchKeymap();
        attachSharedMemory();
        cursor_ = invisibleCursor();
        watch_ = loop_.watchFd(xcb_get_file_descriptor(c_), MainLoop::readable,
                               [this](std::uint32_t) { onReadable(); });
        return true;
    }

    /// Down: the connection stays open for the next raise (opening one, and cairo's shared
    /// memory on it, costs a lock its first milliseconds) but hears of nothing, so an unlocked
    /// Kavra never wakes for it, and keeps nothing if the process ends. A connection that cannot
    /// be parked is closed.
    void park() {
        retry_.cancel();
        continue_.cancel();
        held_ = false;
        if (!listen(false)) {
            disconnect();
        }
    }

    /// Up: the windows (and the grabs' cursor) outlive the connection, so a crash never shows the
    /// screen, and it hears of the root's windows and the screen's changes. Down: neither.
    /// Whether the server took all of it.
    bool listen(bool up) {
        const std::uint32_t rootEvents = up ? rootEventMask : 0;
        const xcb_void_cookie_t cookies[] = {
            xcb_set_close_down_mode_checked(
                c_, up ? XCB_CLOSE_DOWN_RETAIN_PERMANENT : XCB_CLOSE_DOWN_DESTROY_ALL),
            xcb_change_window_attributes_checked(c_, root(), XCB_CW_EVENT_MASK, &rootEvents),
            randrEvent_ ? xcb_randr_select_input_checked(c_, root(), up ? randrEventMask : 0)
                        : xcb_void_cookie_t{},
        };
        bool taken = xcb_connection_has_error(c_) == 0;
        for (const xcb_void_cookie_t cookie : cookies) {
            taken = (cookie.sequence == 0 || !x11::check(c_, cookie)) && taken;
        }
        return taken;
    }

    /// Up again on the parked connection: its windows outlive it, and it hears of the root's
    /// windows and the screen's changes again; the keymap is read afresh. False (and closed)
    /// when there is none or it fails.
    bool unpark() {
        if (c_ == nullptr) {
            return false;
        }
        const bool ready = listen(true);
        // Parked, the connection heard only of keymaps (and of what was left of the last lock,
        // which concerns no cover now); the round trip above has read all the server sent.
        while (ready && xcb_connection_has_error(c_) == 0) {
            const x11::OwnedEvent event{xcb_poll_for_queued_event(c_)};
            if (!event) {
                break;
            }
            keymapChanged_ =
                keymapChanged_ || (xkbEvent_ && (event->response_type & 0x7f) == *xkbEvent_);
        }
        // Without XKB's events nothing says the keymap changed: it is read every time.
        if (ready && (keymapChanged_ || !keyboard_ || !xkbEvent_)) {
            keyboard_ = readKeyboard(c_);
            keymapChanged_ = false;
        }
        if (!ready) {
            disconnect();
        }
        return ready;
    }

    /// Asks to hear of a new keyboard or keymap (rare: a layout set with setxkbmap, a keyboard
    /// plugged in), also while parked; the next raise reads the keymap again only then. Without
    /// XKB's events, every raise reads it.
    void watchKeymap() {
        xkbEvent_.reset();
        const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c_, &xcb_xkb_id);
        if (keyboard_ == nullptr || xkb == nullptr || xkb->present == 0) {
            return;
        }
        constexpr std::uint16_t events =
            XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        constexpr std::uint16_t parts =
            XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
            XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
            XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        // A keymap loaded whole (setxkbmap) comes as a new keyboard, with its keycodes.
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        if (!x11::check(c_, xcb_xkb_select_events_aux_checked(c_, XCB_XKB_ID_USE_CORE_KBD, events,
                                                              0, 0, parts, parts, &details))) {
            xkbEvent_ = xkb->first_event;
        }
    }

    /// Whether the server offers shared memory (MIT-SHM) on this connection; the segment itself
    /// is made when a snapshot first needs it.
    void attachSharedMemory() {
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c_, &xcb_shm_id);
        sharedMemoryOffered_ = shm != nullptr && shm->present != 0;
    }

    /// A segment of at least `bytes`, private to this process and the server (marked for removal
    /// once both have it, so nothing outlives them), kept for the next locks. Without one (a
    /// remote server, a refusal), snapshots cross the socket.
    void makeRoomInSharedMemory(std::size_t bytes) {
        if (!sharedMemoryOffered_ || bytes == 0 || shm_.size >= bytes) {
            return;
        }
        detachSharedMemory();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) {
            sharedMemoryOffered_ = false;
            return;
        }
        void* address = shmat(id, nullptr, 0);
        // shmat's failure is (void*)-1.
        const bool mapped = reinterpret_cast<std::intptr_t>(address) != -1;
        const xcb_shm_seg_t segment = xcb_generate_id(c_);
        const bool attached =
            mapped &&
            !x11::check(c_, xcb_shm_attach_checked(c_, segment, static_cast<std::uint32_t>(id), 0));
        shmctl(id, IPC_RMID, nullptr);
        if (!attached) {
            if (mapped) {
                shmdt(address);
            }
            sharedMemoryOffered_ = false;
            return;
        }
        shm_ = SharedMemory{static_cast<unsigned char*>(address), bytes, segment};
    }

    void detachSharedMemory() {
        if (shm_.address == nullptr) {
            return;
        }
        if (c_ != nullptr && xcb_connection_has_error(c_) == 0) {
            xcb_shm_detach(c_, shm_.segment);
        }
        shmdt(shm_.address);
        shm_ = SharedMemory{};
    }

    void disconnect() {
        detachSharedMemory();
        retry_.cancel();
        continue_.cancel();
        watch_.cancel();
        keyboard_.reset();
        for (Cover& cover : covers_) {
            cover.painter.reset();
        }
        covers_.clear();
        if (device_ != nullptr) {
            // cairo keeps a device per connection; it must not outlive it.
            cairo_device_finish(device_);
            cairo_device_destroy(std::exchange(device_, nullptr));
        }
        if (c_ != nullptr) {
            xcb_disconnect(std::exchange(c_, nullptr));
        }
        screen_ = nullptr;
        visual_ = nullptr;
        randrEvent_.reset();
        xkbEvent_.reset();
        keymapChanged_ = false;
        cursor_ = XCB_NONE;
        held_ = false;
    }

    /// lower() without a cover of our own: removes a cover an earlier instance left.
    void removeRetainedOnly() {
        int number = 0;
        xcb_connection_t* c = xcb_connect(displayName(), &number);
        if (xcb_connection_has_error(c) == 0) {
            if (const xcb_screen_t* screen = screenOf(c, number)) {
                const xcb_atom_t atom = internAtom(c, coverProperty, true);
                killClients(c, retainedClients(c, screen->root, atom, std::nullopt));
                if (atom != XCB_ATOM_NONE) {
                    (void)x11::check(c, xcb_delete_property_checked(c, screen->root, atom));
                }
            }
        }
        xcb_disconnect(c);
    }

    xcb_cursor_t invisibleCursor() {
        const xcb_pixmap_t pixmap = xcb_generate_id(c_);
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        const xcb_cursor_t cursor = xcb_generate_id(c_);
        const std::uint32_t clear = 0;
        const xcb_rectangle_t pixel{0, 0, 1, 1};
        const xcb_void_cookie_t cookies[] = {
            xcb_create_pixmap_checked(c_, 1, pixmap, root(), 1, 1),
            xcb_create_gc_checked(c_, gc, pixmap, XCB_GC_FOREGROUND, &clear),
            xcb_poly_fill_rectangle_checked(c_, pixmap, gc, 1, &pixel),
            xcb_create_cursor_checked(c_, cursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0),
            xcb_free_gc_checked(c_, gc),
            xcb_free_pixmap_checked(c_, pixmap),
        };
        bool failed = false;
        for (const auto cookie : cookies) {
            failed = x11::check(c_, cookie) != nullptr || failed;
        }
        // Without it the grab keeps the cursor that is shown; the lock holds all the same.
        return failed ? xcb_cursor_t{XCB_NONE} : cursor;
    }

    /// The RandR monitors, cut to the screen as it is now; the whole screen without them, or when
    /// they do not reach its edges (a screen that changed size before its monitors did, as
    /// Xephyr's does).
    std::vector<Area> readMonitors() {
        const auto geometryCookie = xcb_get_geometry(c_, root());
        std::optional<xcb_randr_get_monitors_cookie_t> monitorsCookie;
        if (monitorsKnown_) {
            monitorsCookie = xcb_randr_get_monitors(c_, root(), 1);
        }
        const auto geometry = x11::reply(c_, geometryCookie, &xcb_get_geometry_reply);
        const Area screen = geometry
                                ? Area{0, 0, geometry.reply->width, geometry.reply->height}
                                : Area{0, 0, screen_->width_in_pixels, screen_->height_in_pixels};
        std::vector<Area> areas;
        int right = 0;
        int bottom = 0;
        if (monitorsCookie) {
            if (const auto monitors =
                    x11::reply(c_, *monitorsCookie, &xcb_randr_get_monitors_reply)) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.reply.get());
                     it.rem > 0; xcb_randr_monitor_info_next(&it)) {
                    // Within the screen: a monitor not yet shrunk with it.
                    const int x = std::max<int>(it.data->x, 0);
                    const int y = std::max<int>(it.data->y, 0);
                    const int r = std::min(it.data->x + it.data->width, int{screen.width});
                    const int b = std::min(it.data->y + it.data->height, int{screen.height});
                    if (r > x && b > y) {
                        areas.push_back(Area{
                            static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(r - x), static_cast<std::uint16_t>(b - y)});
                        right = std::max(right, r);
                        bottom = std::max(bottom, b);
                    }
                }
            }
        }
        if (areas.empty() || right < screen.width || bottom < screen.height) {
            return {screen};
        }
        return areas;
    }

    /// The pixels of `area` of the root as they are now; null when the server's pixels are not
    /// 32-bit little-endian true colour (the painter then draws a solid backdrop).
    /// `offset`: where in the shared memory this area's pixels go when the server writes them
    /// there (the caller made room for every monitor's).
    Surface snapshot(const Area& area, std::size_t offset) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        bool readable = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
                        (screen_->root_depth == 24 || screen_->root_depth == 32);
        for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
             xcb_format_next(&formats)) {
            if (formats.data->depth == screen_->root_depth) {
                readable = readable && formats.data->bits_per_pixel == 32;
            }
        }
        if (!readable) {
            return nullptr;
        }
        const std::size_t bytes = std::size_t{area.width} * area.height * 4;
        if (shm_.address != nullptr && offset + bytes <= shm_.size) {
            // The server writes the pixels into our memory: nothing crosses the socket.
            const auto shared =
                x11::reply(c_,
                           xcb_shm_get_image(c_, root(), area.x, area.y, area.width, area.height,
                                             ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_.segment,
                                             static_cast<std::uint32_t>(offset)),
                           &xcb_shm_get_image_reply);
            if (shared && shared.reply->size >= bytes) {
                Surface surface{cairo_image_surface_create_for_data(
                    shm_.address + offset, CAIRO_FORMAT_RGB24, area.width, area.height,
                    static_cast<int>(area.width) * 4)};
                if (cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS) {
                    return surface;
                }
            }
        }
        const auto image = x11::reply(c_,
                                      xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), area.x,
                                                    area.y, area.width, area.height, ~0U),
                                      &xcb_get_image_reply);
        const std::size_t rowBytes = std::size_t{area.width} * 4;
        if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.reply.get())) <
                          rowBytes * area.height) {
            return nullptr;
        }
        Surface surface{cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.width, area.height)};
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
            return nullptr;
        }
        cairo_surface_flush(surface.get());
        const std::uint8_t* from = xcb_get_image_data(image.reply.get());
        unsigned char* to = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        for (std::size_t row = 0; row < area.height; ++row) {
            std::memcpy(to + row * static_cast<std::size_t>(stride), from + row * rowBytes,
                        rowBytes);
        }
        // The screen as it was must not stay in freed memory.
        explicit_bzero(xcb_get_image_data(image.reply.get()), rowBytes * area.height);
        cairo_surface_mark_dirty(surface.get());
        return surface;
    }

    /// Makes, paints and maps the cover of `area`; a cover the server refuses leaves the lock
    /// not whole.
    void addCover(const Area& area, cairo_surface_t* snapshot) {
        Cover cover;
        cover.area = area;
        cover.window = xcb_generate_id(c_);
        // Black until the picture is set: a cover never shows what is under it.
        const std::uint32_t values[] = {screen_->black_pixel, 1, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        const auto created = xcb_create_window_checked(
            c_, screen_->root_depth, cover.window, root(), area.x, area.y, area.width, area.height,
            0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
            XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        const char className[] = "kavra-cover\0KavraCover";
        const auto named =
            xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, cover.window, XCB_ATOM_WM_CLASS,
                                        XCB_ATOM_STRING, 8, sizeof className, className);
        cover.painter = std::make_unique<X11CoverPainter>();
        cover.painter->prepareBackdrop(snapshot, area.width, area.height, scene_.look);
        const bool pictured = makePicture(cover);
        const auto mapped = xcb_map_window_checked(c_, cover.window);
        const bool ok = !x11::check(c_, created) && !x11::check(c_, named) &&
                        !x11::check(c_, mapped) && pictured;
        whole_ = whole_ && ok;
        covers_.push_back(std::move(cover));
    }

    /// A pixmap of the cover's size as its background, painted.
    bool makePicture(Cover& cover) {
        const xcb_pixmap_t pixmap = xcb_generate_id(c_);
        if (x11::check(c_, xcb_create_pixmap_checked(c_, screen_->root_depth, pixmap, root(),
                                                     cover.area.width, cover.area.height))) {
            return false;
        }
        if (cover.pixmap != XCB_NONE) {
            xcb_free_pixmap(c_, cover.pixmap);
        }
        cover.pixmap = pixmap;
        return paint(cover);
    }

    bool paint(Cover& cover) {
        cairo_surface_t* surface = cairo_xcb_surface_create(c_, cover.pixmap, visual_,
                                                            cover.area.width, cover.area.height);
        if (device_ == nullptr && cairo_surface_get_device(surface) != nullptr) {
            device_ = cairo_device_reference(cairo_surface_get_device(surface));
        }
        cairo_t* cr = cairo_create(surface);
        cover.painter->paint(cr, cover.area.width, cover.area.height, scene_);
        const bool painted = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
        if (!painted) {
            // What the pixmap holds is not ours to show (a new one may hold old screen memory):
            // the window keeps the background it has.
            return false;
        }
        const auto background = xcb_change_window_attributes_checked(
            c_, cover.window, XCB_CW_BACK_PIXMAP, &cover.pixmap);
        const auto cleared = xcb_clear_area_checked(c_, 0, cover.window, 0, 0, 0, 0);
        return !x11::check(c_, background) && !x11::check(c_, cleared) && painted;
    }

    void destroyCover(Cover& cover) {
        xcb_destroy_window(c_, cover.window);
        if (cover.pixmap != XCB_NONE) {
            xcb_free_pixmap(c_, cover.pixmap);
        }
    }

    bool ours(xcb_window_t window) const {
        return std::any_of(covers_.begin(), covers_.end(),
                           [window](const Cover& cover) { return cover.window == window; });
    }

    void restack() {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        for (const Cover& cover : covers_) {
            // Unchecked: an error arrives as an event, and a cover gone is rebuilt there.
            xcb_configure_window(c_, cover.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        }
    }

    /// Names our windows on the root for the instance after a crash.
    void publish() {
        std::vector<xcb_window_t> windows;
        for (const Cover& cover : covers_) {
            windows.push_back(cover.window);
        }
        (void)x11::check(c_, xcb_change_property_checked(
                                 c_, XCB_PROP_MODE_REPLACE, root(), coverAtom_, XCB_ATOM_WINDOW, 32,
                                 static_cast<std::uint32_t>(windows.size()), windows.data()));
    }

    /// Takes (or, held, keeps) both grabs on the root; whether both are held.
    bool grab() {
        const auto keyboard = xcb_grab_keyboard(c_, 0, root(), XCB_CURRENT_TIME,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        const auto pointer = xcb_grab_pointer(
            c_, 0, root(),
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                XCB_EVENT_MASK_POINTER_MOTION,
            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, root(), cursor_, XCB_CURRENT_TIME);
        const auto k = x11::reply(c_, keyboard, &xcb_grab_keyboard_reply);
        const auto p = x11::reply(c_, pointer, &xcb_grab_pointer_reply);
        return k && p && k.reply->status == XCB_GRAB_STATUS_SUCCESS &&
               p.reply->status == XCB_GRAB_STATUS_SUCCESS;
    }

    /// One try at the grabs while raising; tried again every 50 ms until the deadline.
    void attemptGrabs() {
        held_ = grab();
        if (held_ && whole_) {
            retry_.cancel();
            setState(CoverState::inForce);
        } else if (std::chrono::steady_clock::now() >= grabDeadline_) {
            retry_.cancel();
            setState(CoverState::notInForce);
        } else {
            retry_ = loop_.after(grabRetry, [this] {
                retry_.cancel();
                attemptGrabs();
                finishCallback();
            });
        }
    }

    /// While in force: the grabs are still ours, else taken again within 2 s.
    void checkGrabs() {
        if (state_ != CoverState::inForce || grab()) {
            return;
        }
        held_ = false;
        setState(CoverState::raising);
        grabDeadline_ = std::chrono::steady_clock::now() + grabPatience;
        attemptGrabs();
    }

    /// The monitors again: covers moved, resized, added or removed to match them. A cover whose
    /// area changed loses its snapshot (what it would show now is the screen it must hide).
    void refreshMonitors() {
        const std::vector<Area> areas = readMonitors();
        for (std::size_t i = 0; i < areas.size(); ++i) {
            if (i >= covers_.size()) {
                addCover(areas[i], nullptr);
                continue;
            }
            Cover& cover = covers_[i];
            if (cover.area == areas[i]) {
                continue;
            }
            cover.area = areas[i];
            const std::uint32_t geometry[] = {static_cast<std::uint32_t>(cover.area.x),
                                              static_cast<std::uint32_t>(cover.area.y),
                                              cover.area.width, cover.area.height};
            const auto moved =
                xcb_configure_window_checked(c_, cover.window,
                                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                                 XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                             geometry);
            cover.painter->prepareBackdrop(nullptr, cover.area.width, cover.area.height,
                                           scene_.look);
            const bool pictured = makePicture(cover);
            whole_ = whole_ && !x11::check(c_, moved) && pictured;
        }
        while (covers_.size() > areas.size()) {
            destroyCover(covers_.back());
            covers_.pop_back();
        }
        publish();
    }

    void onReadable() {
        continue_.cancel();
        finishCallback();
    }

    /// Handles every event already read or readable, in rounds: a screen change first, then
    /// the rest, then one restack, then the flush. Keys are reported last. Called again from
    /// inside a round (an owner that shows a new scene as a key arrives), it leaves what has come
    /// meanwhile to a round of its own after this one: a nested round would report keys that
    /// came later before the rest of the keys of the round in progress.
    void finishCallback() {
        if (inRounds_) {
            if (!continue_.active()) {
                continue_ = loop_.after(0us, [this] {
                    continue_.cancel();
                    finishCallback();
                });
            }
            return;
        }
        inRounds_ = true;
        const std::weak_ptr<int> alive = life_;
        runRounds();
        if (!alive.expired()) {
            inRounds_ = false;
        }
    }

    void runRounds() {
        for (int round = 0; c_ != nullptr && round < roundsPerTurn; ++round) {
            std::vector<x11::OwnedEvent> events;
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                events.emplace_back(event);
            }
            if (xcb_connection_has_error(c_) != 0) {
                serverGone();
                return;
            }
            if (events.empty()) {
                xcb_flush(c_);
                return;
            }
            handleRound(events);
            if (c_ == nullptr) {
                return;
            }
        }
        if (c_ != nullptr) {
            xcb_flush(c_);
            continue_ = loop_.after(0us, [this] {
                continue_.cancel();
                finishCallback();
            });
        }
    }

    void handleRound(const std::vector<x11::OwnedEvent>& events) {
        const auto typeOf = [](const x11::OwnedEvent& event) {
            return static_cast<std::uint8_t>(event->response_type & 0x7f);
        };
        const bool screenChanged =
            randrEvent_ && std::any_of(events.begin(), events.end(), [&](const auto& event) {
                // The screen's size, then a CRTC's or an output's (RRNotify): the monitors are
                // read again on each.
                return typeOf(event) == *randrEvent_ ||
                       typeOf(event) == *randrEvent_ + XCB_RANDR_NOTIFY;
            });
        if (screenChanged) {
            refreshMonitors();
        }
        bool restackNeeded = screenChanged;
        bool rebuild = false;
        // A deque never moves its elements (a moved-from short string keeps its bytes).
        std::deque<CoverInput> inputs;
        for (const auto& event : events) {
            if (xkbEvent_ && typeOf(event) == *xkbEvent_) {
                keymapChanged_ = true;
                continue;
            }
            switch (typeOf(event)) {
                case 0: {
                    const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event.get());
                    rebuild = rebuild || ours(error->resource_id);
                    break;
                }
                case XCB_MAP_NOTIFY:
                    restackNeeded =
                        restackNeeded ||
                        !ours(reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window);
                    break;
                case XCB_CONFIGURE_NOTIFY:
                    restackNeeded =
                        restackNeeded ||
                        !ours(reinterpret_cast<const xcb_configure_notify_event_t*>(event.get())
                                  ->window);
                    break;
                case XCB_CIRCULATE_NOTIFY:
                    restackNeeded =
                        restackNeeded ||
                        !ours(reinterpret_cast<const xcb_circulate_notify_event_t*>(event.get())
                                  ->window);
                    break;
                case XCB_UNMAP_NOTIFY: {
                    const xcb_window_t window =
                        reinterpret_cast<const xcb_unmap_notify_event_t*>(event.get())->window;
                    if (ours(window)) {
                        xcb_map_window(c_, window);
                        restackNeeded = true;
                    }
                    break;
                }
                case XCB_DESTROY_NOTIFY:
                    rebuild = rebuild ||
                              ours(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())
                                       ->window);
                    break;
                case XCB_KEY_PRESS:
                    // Sent by a client (SendEvent), not typed: never input.
                    if ((event->response_type & 0x80) == 0 && keyboard_ != nullptr) {
                        if (auto input = translate(
                                *keyboard_,
                                *reinterpret_cast<const xcb_key_press_event_t*>(event.get()))) {
                            inputs.push_back(*input);
                            explicit_bzero(input->text.data(), input->text.size());
                        }
                    }
                    break;
                default:
                    break;
            }
        }
        // The keys are read: their events (a keycode and the modifiers give the character) go.
        for (const auto& event : events) {
            const std::uint8_t type = typeOf(event);
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                explicit_bzero(event.get(), sizeof(xcb_key_press_event_t));
            }
        }
        if (rebuild) {
            rebuildCovers();
            restackNeeded = true;
        }
        if (restackNeeded) {
            restack();
        }
        xcb_flush(c_);
        checkGrabs();
        const std::weak_ptr<int> alive = life_;
        for (const CoverInput& input : inputs) {
            if (alive.expired() || c_ == nullptr || !onInput_) {
                break;
            }
            onInput_(input);
        }
        // The owner has kept what it needs of the keys; the copies here may be part of a password.
        for (CoverInput& input : inputs) {
            explicit_bzero(input.text.data(), input.text.size());
        }
    }

    /// A cover of ours was destroyed by another client: all are made again, solid.
    void rebuildCovers() {
        for (Cover& cover : covers_) {
            destroyCover(cover);
        }
        covers_.clear();
        const std::vector<Area> areas = readMonitors();
        whole_ = true;
        for (const Area& area : areas) {
            addCover(area, nullptr);
        }
        publish();
    }

    void serverGone() {
        if (state_ == CoverState::down) {
            // Parked: nothing was up, nothing is lost; the next raise connects again.
            disconnect();
            return;
        }
        watch_.cancel();
        retry_.cancel();
        continue_.cancel();
        held_ = false;
        setState(CoverState::notInForce);
    }

    /// Records the state; the sink hears of it from the loop, once per run of changes.
    void setState(CoverState state) {
        state_ = state;
        const std::weak_ptr<int> alive = life_;
        loop_.post([this, alive] {
            if (alive.expired() || reported_ == state_) {
                return;
            }
            reported_ = state_;
            if (onState_) {
                onState_(reported_);
            }
        });
    }

    MainLoop& loop_;
    std::string display_;
    StateSink onState_;
    InputSink onInput_;
    CoverScene scene_;
    CoverState state_ = CoverState::down;
    CoverState reported_ = CoverState::down;

    xcb_connection_t* c_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    xcb_visualtype_t* visual_ = nullptr;
    cairo_device_t* device_ = nullptr;
    xcb_atom_t coverAtom_ = XCB_ATOM_NONE;
    /// RRScreenChangeNotify's number; RRNotify's is the next.
    std::optional<std::uint8_t> randrEvent_;
    bool monitorsKnown_ = false;
    struct SharedMemory {
        unsigned char* address = nullptr;
        std::size_t size = 0;
        xcb_shm_seg_t segment = XCB_NONE;
    };
    bool sharedMemoryOffered_ = false;
    SharedMemory shm_;
    std::unique_ptr<Keyboard> keyboard_;
    /// XKB's event number when its keymap events are selected; a keymap changed since it was read.
    std::optional<std::uint8_t> xkbEvent_;
    bool keymapChanged_ = false;
    xcb_cursor_t cursor_ = XCB_NONE;
    std::vector<Cover> covers_;
    /// Every cover made and mapped.
    bool whole_ = false;
    bool held_ = false;
    std::chrono::steady_clock::time_point grabDeadline_;

    MainLoop::Source watch_;
    MainLoop::Source retry_;
    MainLoop::Source continue_;
    bool inRounds_ = false;
    /// Expires with this object: posted reports check it.
    std::shared_ptr<int> life_;
};

}  // namespace

std::unique_ptr<LockCoverPort> makeLockCoverPort(MainLoop& loop, std::string display) {
    return std::make_unique<X11LockCover>(loop, std::move(display));
}

}  // namespace torva
