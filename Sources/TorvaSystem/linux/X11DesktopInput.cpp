#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Displays.hpp>
#include <TorvaSystem/linux/X11Keys.hpp>
#include <TorvaSystem/linux/X11Link.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>
#include <TorvaSystem/linux/X11Xkb.hpp>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace torva {

namespace {

using Corner = DesktopInputPort::Corner;
using CornerEvent = DesktopInputPort::CornerEvent;
using PeekKeys = DesktopInputPort::PeekKeys;

/// One pixel of the root window.
struct Pixel {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Pixel&) const = default;
};

/// The two barriers of one corner: a vertical one on the corner's left or right edge and a
/// horizontal one on its top or bottom edge, each letting the pointer move only back into the
/// monitor. A vertical barrier at x stops a pointer moving left at x and one moving right at
/// x - 1, so the right and bottom edges' barriers lie just past the last pixel. Each is two pixels
/// long, from the corner inward: the server misses a diagonal push that meets a barrier just at
/// its end point.
struct CornerPlace {
    Pixel pixel;
    std::uint16_t verticalX = 0;
    std::uint16_t verticalY1 = 0;
    std::uint32_t verticalDirections = 0;
    std::uint16_t horizontalY = 0;
    std::uint16_t horizontalX1 = 0;
    std::uint32_t horizontalDirections = 0;
};

constexpr std::int32_t barrierLength = 2;

bool onAnyMonitor(const std::vector<Monitor>& monitors, Pixel pixel) {
    return std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& monitor) {
        return monitor.bounds.contains(Point{pixel.x + 0.5, pixel.y + 0.5});
    });
}

/// Where `corner` of each monitor is a corner of the whole desktop: the pixels beyond its two
/// edges along the barriers, and the one beyond both, lie on no monitor, so the barriers stop no
/// motion the edge of the desktop would not stop anyway.
std::vector<CornerPlace> cornerPlaces(const std::vector<Monitor>& monitors, Corner corner) {
    const bool left = corner == Corner::topLeft || corner == Corner::bottomLeft;
    const bool top = corner == Corner::topLeft || corner == Corner::topRight;
    std::vector<CornerPlace> places;
    for (const Monitor& monitor : monitors) {
        const Rect& b = monitor.bounds;
        if (b.isNull() || b.width() < barrierLength || b.height() < barrierLength) {
            continue;
        }
        const auto minX = static_cast<std::int32_t>(std::lround(b.minX()));
        const auto minY = static_cast<std::int32_t>(std::lround(b.minY()));
        const auto maxX = static_cast<std::int32_t>(std::lround(b.maxX()));
        const auto maxY = static_cast<std::int32_t>(std::lround(b.maxY()));
        if (minX < 0 || minY < 0 || maxX > 0xffff || maxY > 0xffff) {
            continue;
        }
        const Pixel pixel{left ? minX : maxX - 1, top ? minY : maxY - 1};
        const std::int32_t outX = left ? pixel.x - 1 : pixel.x + 1;
        const std::int32_t outY = top ? pixel.y - 1 : pixel.y + 1;
        const std::int32_t inX = left ? pixel.x + 1 : pixel.x - 1;
        const std::int32_t inY = top ? pixel.y + 1 : pixel.y - 1;
        if (onAnyMonitor(monitors, {outX, pixel.y}) || onAnyMonitor(monitors, {outX, inY}) ||
            onAnyMonitor(monitors, {pixel.x, outY}) || onAnyMonitor(monitors, {inX, outY}) ||
            onAnyMonitor(monitors, {outX, outY})) {
            continue;
        }
        places.push_back(CornerPlace{
            .pixel = pixel,
            .verticalX = static_cast<std::uint16_t>(left ? minX : maxX),
            .verticalY1 = static_cast<std::uint16_t>(top ? minY : maxY - barrierLength),
            .verticalDirections = left ? std::uint32_t{XCB_XFIXES_BARRIER_DIRECTIONS_POSITIVE_X}
                                       : std::uint32_t{XCB_XFIXES_BARRIER_DIRECTIONS_NEGATIVE_X},
            .horizontalY = static_cast<std::uint16_t>(top ? minY : maxY),
            .horizontalX1 = static_cast<std::uint16_t>(left ? minX : maxX - barrierLength),
            .horizontalDirections = top ? std::uint32_t{XCB_XFIXES_BARRIER_DIRECTIONS_POSITIVE_Y}
                                        : std::uint32_t{XCB_XFIXES_BARRIER_DIRECTIONS_NEGATIVE_Y},
        });
    }
    return places;
}

/// A 16.16 fixed-point root coordinate of an XInput 2 event, as the pixel it lies in.
std::int32_t pixelOf(xcb_input_fp1616_t value) {
    return static_cast<std::int32_t>(std::floor(static_cast<double>(value) / 65536.0));
}

class X11DesktopInput;

// One corner watched: its barriers on every monitor where it is a corner of the desktop, made
// again after each change of the monitors.
class CornerWatch final : public DesktopInputPort::Subscription {
  public:
    CornerWatch(X11DesktopInput& port, Corner corner, std::function<void(CornerEvent)> onEvent);
    CornerWatch(const CornerWatch&) = delete;
    CornerWatch& operator=(const CornerWatch&) = delete;
    ~CornerWatch() override;

    Corner corner() const { return corner_; }
    bool owns(xcb_xfixes_barrier_t barrier) const {
        return std::find(barriers_.begin(), barriers_.end(), barrier) != barriers_.end();
    }
    /// A barrier event of one of ours: the pointer at `pixel`, `grabbed` by another client.
    void onBarrier(Pixel pixel, bool grabbed);
    /// Whether the pointer at `pixel` is on one of the corners; leaves the corner when not.
    bool check(Pixel pixel);
    void placeBarriers();

  private:
    bool atCorner(Pixel pixel) const {
        return std::any_of(places_.begin(), places_.end(),
                           [&](const CornerPlace& place) { return place.pixel == pixel; });
    }
    void removeBarriers();

    X11DesktopInput& port_;
    Corner corner_;
    std::function<void(CornerEvent)> onEvent_;
    std::vector<CornerPlace> places_;
    std::vector<xcb_xfixes_barrier_t> barriers_;
    bool in_ = false;
};

// The peek keys watched: XKB state notifications of the base modifiers, and raw key presses
// while the peek modifier is held.
class PeekWatch final : public DesktopInputPort::Subscription {
  public:
    PeekWatch(X11DesktopInput& port, std::function<void(PeekKeys)> onChange,
              std::function<void()> onOtherKeyDown);
    PeekWatch(const PeekWatch&) = delete;
    PeekWatch& operator=(const PeekWatch&) = delete;
    ~PeekWatch() override;

    bool peekDown() const { return keys_.peekDown; }
    /// The base modifiers at the start, taken without a report.
    void start(std::uint16_t mods) {
        mods_ = mods;
        keys_ = keysOf(mods);
    }
    /// The base modifiers (the real modifiers of the keys held) changed to `mods`.
    void onModifiers(std::uint16_t mods);
    /// A raw key press of the key `keycode`.
    void onKeyPress(std::uint32_t keycode);
    /// The keyboard's mapping changed: which bit and keys are the peek modifier's.
    void readMapping();

  private:
    PeekKeys keysOf(std::uint16_t mods) const {
        return PeekKeys{.peekDown = peekMask_ != 0 && (mods & peekMask_) != 0,
                        .othersDown = (mods & ~peekMask_ & 0xffU) != 0};
    }

    X11DesktopInput& port_;
    std::function<void(PeekKeys)> onChange_;
    std::function<void()> onOtherKeyDown_;
    std::uint16_t peekMask_ = 0;
    std::set<std::uint32_t> peekKeycodes_;
    std::uint16_t mods_ = 0;
    PeekKeys keys_;
};

// The X side: the extensions, the one XInput 2 selection of the root for every device, and the
// events, which it hands to the live watches.
//
// The XInput 2 selection is made for XIAllDevices, a mask of its own beside the XIAllMasterDevices
// one that the hot keys select their raw releases with: the server keeps one mask per device
// number and ORs them, so neither replaces the other.
//
// Privacy of the keyboard: raw key presses reach every client that selects them on the root,
// whatever grab is active, so also the keys of the password typed into the lock. They are selected
// only while the peek modifier is held (the modifiers come from XKB's state notifications, which
// carry no key but the modifier key that changed them), and of each press only one thing is
// looked at: whether its key is one of the peek modifier's. The key is never kept, logged or
// handed on, and the event's bytes are wiped before the next event is read. The state
// notification's own key and event type are wiped too.
class X11DesktopInput final : public DesktopInputPort {
  public:
    explicit X11DesktopInput(std::shared_ptr<X11Link> link) : link_(std::move(link)) {}

    ~X11DesktopInput() override = default;

    std::unique_ptr<Subscription> watchCorner(Corner corner,
                                              std::function<void(CornerEvent)> onEvent) override {
        auto watch = std::make_unique<CornerWatch>(*this, corner, std::move(onEvent));
        if (setUp() && barriers_) {
            corners_.push_back(watch.get());
            watch->placeBarriers();
            select();
        }
        return watch;
    }

    bool pointerInCorner(Corner corner) override {
        if (x_ == nullptr || x_->broken()) {
            return false;
        }
        const auto pointer = x11::reply(x_->get(), xcb_query_pointer(x_->get(), x_->root()),
                                        &xcb_query_pointer_reply);
        if (!pointer || pointer.reply->same_screen == 0) {
            return false;
        }
        const Pixel pixel{pointer.reply->root_x, pointer.reply->root_y};
        bool in = false;
        for (CornerWatch* watch : std::vector<CornerWatch*>(corners_)) {
            if (watch->corner() == corner) {
                in = watch->check(pixel) || in;
            }
        }
        return in;
    }

    std::unique_ptr<Subscription> watchPeekKeys(std::function<void(PeekKeys)> onChange,
                                                std::function<void()> onOtherKeyDown) override {
        auto watch =
            std::make_unique<PeekWatch>(*this, std::move(onChange), std::move(onOtherKeyDown));
        if (setUp() && xkbEvent_) {
            peeks_.push_back(watch.get());
            watch->readMapping();
            if (peeks_.size() == 1) {
                selectStates(true);
            }
            // The modifiers held now are where the watch starts, not a change.
            const auto state = x11::reply(x_->get(), xcb_xkb_get_state(x_->get(), deviceSpec),
                                          &xcb_xkb_get_state_reply);
            mods_ = state ? state.reply->baseMods : std::uint8_t{0};
            watch->start(mods_);
            select();
        }
        return watch;
    }

    // --- For the watches ----------------------------------------------------------------------

    X11Connection* connection() const { return x_; }
    std::uint16_t mods() const { return mods_; }

    void removeCorner(CornerWatch* watch) {
        std::erase(corners_, watch);
        select();
    }

    void removePeek(PeekWatch* watch) {
        std::erase(peeks_, watch);
        if (peeks_.empty() && x_ != nullptr && !x_->broken()) {
            selectStates(false);
        }
        select();
    }

    /// The monitors as they are now; none when the server does not answer.
    std::vector<Monitor> monitors() {
        X11MonitorSource source{*x_};
        return source.collect(source.request()).value_or(std::vector<Monitor>{});
    }

    /// Makes the XInput 2 selection what the live watches need, when it changes; flushes.
    void select() {
        if (x_ == nullptr || x_->broken() || !xiOpcode_) {
            return;
        }
        std::uint32_t mask = 0;
        if (!corners_.empty()) {
            mask |= XCB_INPUT_XI_EVENT_MASK_BARRIER_HIT | XCB_INPUT_XI_EVENT_MASK_BARRIER_LEAVE;
        }
        if (std::any_of(peeks_.begin(), peeks_.end(),
                        [](const PeekWatch* watch) { return watch->peekDown(); })) {
            mask |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS;
        }
        if (mask == selected_) {
            return;
        }
        selected_ = mask;
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } selection{{XCB_INPUT_DEVICE_ALL, 1}, mask};
        xcb_input_xi_select_events(x_->get(), x_->root(), 1, &selection.head);
        xcb_flush(x_->get());
    }

  private:
    static constexpr xcb_xkb_device_spec_t deviceSpec = XCB_XKB_ID_USE_CORE_KBD;

    /// Connects and learns what the server offers, once; false without a display.
    bool setUp() {
        if (x_ != nullptr) {
            return !x_->broken();
        }
        X11Connection* x = link_->get();
        if (x == nullptr || x->broken()) {
            return false;
        }
        x_ = x;
        xcb_connection_t* c = x->get();
        xiOpcode_ = x->extensionOpcode(&xcb_input_id);
        bool xi23 = false;
        if (xiOpcode_) {
            const auto version = x11::reply(c, xcb_input_xi_query_version(c, 2, 3),
                                            &xcb_input_xi_query_version_reply);
            xi23 = version &&
                   (version.reply->major_version > 2 ||
                    (version.reply->major_version == 2 && version.reply->minor_version >= 3));
            const bool xi21 =
                version &&
                (version.reply->major_version > 2 ||
                 (version.reply->major_version == 2 && version.reply->minor_version >= 1));
            if (!xi21) {
                xiOpcode_.reset();
            }
        }
        if (xi23 && x->extensionOpcode(&xcb_xfixes_id)) {
            const auto version =
                x11::reply(c, xcb_xfixes_query_version(c, 5, 0), &xcb_xfixes_query_version_reply);
            barriers_ = version && version.reply->major_version >= 5;
        }
        if (xiOpcode_) {
            hits_ =
                x->onGenericEvent(*xiOpcode_, XCB_INPUT_BARRIER_HIT,
                                  [this](const xcb_generic_event_t& event) { onBarrier(event); });
            leaves_ =
                x->onGenericEvent(*xiOpcode_, XCB_INPUT_BARRIER_LEAVE,
                                  [this](const xcb_generic_event_t& event) { onBarrier(event); });
            presses_ =
                x->onGenericEvent(*xiOpcode_, XCB_INPUT_RAW_KEY_PRESS,
                                  [this](const xcb_generic_event_t& event) { onRawPress(event); });
        }
        if (const auto xkb = x->extensionFirstEvent(&xcb_xkb_id)) {
            const auto use =
                x11::reply(c, xcb_xkb_use_extension(c, 1, 0), &xcb_xkb_use_extension_reply);
            if (use && use.reply->supported != 0) {
                xkbEvent_ = xkb;
                states_ =
                    x->onEvent(*xkb, [this](const xcb_generic_event_t& event) { onXkb(event); });
                mapping_ = x->onEvent(XCB_MAPPING_NOTIFY, [this](const xcb_generic_event_t&) {
                    for (PeekWatch* watch : std::vector<PeekWatch*>(peeks_)) {
                        watch->readMapping();
                    }
                });
            }
        }
        if (const auto randr = x->extensionFirstEvent(&xcb_randr_id)) {
            xcb_randr_select_input(c, x->root(), XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
            screens_ =
                x->onEvent(static_cast<std::uint8_t>(*randr + XCB_RANDR_SCREEN_CHANGE_NOTIFY),
                           [this](const xcb_generic_event_t&) {
                               for (CornerWatch* watch : std::vector<CornerWatch*>(corners_)) {
                                   watch->placeBarriers();
                               }
                           });
        }
        return true;
    }

    /// XKB state notifications of the base modifiers, on or off.
    void selectStates(bool on) {
        xcb_xkb_select_events_details_t details{};
        details.affectState = XCB_XKB_STATE_PART_MODIFIER_BASE;
        details.stateDetails = on ? std::uint16_t{XCB_XKB_STATE_PART_MODIFIER_BASE} : 0;
        xcb_xkb_select_events_aux(x_->get(), deviceSpec, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, 0,
                                  0, &details);
        xcb_flush(x_->get());
    }

    void onBarrier(const xcb_generic_event_t& generic) {
        // Generic events cannot be sent with SendEvent: these are the server's own.
        const auto& event = reinterpret_cast<const xcb_input_barrier_hit_event_t&>(generic);
        const Pixel pixel{pixelOf(event.root_x), pixelOf(event.root_y)};
        const bool grabbed = (event.flags & XCB_INPUT_BARRIER_FLAGS_DEVICE_IS_GRABBED) != 0;
        for (CornerWatch* watch : std::vector<CornerWatch*>(corners_)) {
            if (std::find(corners_.begin(), corners_.end(), watch) != corners_.end() &&
                watch->owns(event.barrier)) {
                watch->onBarrier(pixel, grabbed);
            }
        }
    }

    void onXkb(const xcb_generic_event_t& generic) {
        auto& event = const_cast<xcb_xkb_state_notify_event_t&>(
            reinterpret_cast<const xcb_xkb_state_notify_event_t&>(generic));
        if (event.xkbType != XCB_XKB_STATE_NOTIFY) {
            return;
        }
        // The modifier key that made the change is no business of ours.
        explicit_bzero(&event.keycode, sizeof event.keycode);
        explicit_bzero(&event.eventType, sizeof event.eventType);
        mods_ = event.baseMods;
        for (PeekWatch* watch : std::vector<PeekWatch*>(peeks_)) {
            if (std::find(peeks_.begin(), peeks_.end(), watch) != peeks_.end()) {
                watch->onModifiers(mods_);
            }
        }
        select();
    }

    void onRawPress(const xcb_generic_event_t& generic) {
        // This connection's one reader of raw presses: the event's bytes go once it is judged.
        auto& event = const_cast<xcb_input_raw_key_press_event_t&>(
            reinterpret_cast<const xcb_input_raw_key_press_event_t&>(generic));
        const std::uint32_t keycode = event.detail;
        const std::size_t size = sizeof event + std::size_t{event.length} * 4;
        explicit_bzero(&event, size);
        for (PeekWatch* watch : std::vector<PeekWatch*>(peeks_)) {
            if (std::find(peeks_.begin(), peeks_.end(), watch) != peeks_.end()) {
                watch->onKeyPress(keycode);
            }
        }
    }

    std::shared_ptr<X11Link> link_;
    X11Connection* x_ = nullptr;
    std::optional<std::uint8_t> xiOpcode_;
    std::optional<std::uint8_t> xkbEvent_;
    bool barriers_ = false;
    std::uint32_t selected_ = 0;
    std::uint16_t mods_ = 0;
    std::vector<CornerWatch*> corners_;
    std::vector<PeekWatch*> peeks_;
    X11Connection::Subscription hits_;
    X11Connection::Subscription leaves_;
    X11Connection::Subscription presses_;
    X11Connection::Subscription states_;
    X11Connection::Subscription mapping_;
    X11Connection::Subscription screens_;
};

// --- The corner ------------------------------------------------------------------------------

CornerWatch::CornerWatch(X11DesktopInput& port, Corner corner,
                         std::function<void(CornerEvent)> onEvent)
    : port_(port), corner_(corner), onEvent_(std::move(onEvent)) {}

CornerWatch::~CornerWatch() {
    port_.removeCorner(this);
    removeBarriers();
}

void CornerWatch::placeBarriers() {
    X11Connection* x = port_.connection();
    if (x == nullptr || x->broken()) {
        return;
    }
    removeBarriers();
    places_ = cornerPlaces(port_.monitors(), corner_);
    xcb_connection_t* c = x->get();
    for (const CornerPlace& place : places_) {
        const xcb_xfixes_barrier_t vertical = xcb_generate_id(c);
        xcb_xfixes_create_pointer_barrier(
            c, vertical, x->root(), place.verticalX, place.verticalY1, place.verticalX,
            static_cast<std::uint16_t>(place.verticalY1 + barrierLength), place.verticalDirections,
            0, nullptr);
        const xcb_xfixes_barrier_t horizontal = xcb_generate_id(c);
        xcb_xfixes_create_pointer_barrier(
            c, horizontal, x->root(), place.horizontalX1, place.horizontalY,
            static_cast<std::uint16_t>(place.horizontalX1 + barrierLength), place.horizontalY,
            place.horizontalDirections, 0, nullptr);
        barriers_.push_back(vertical);
        barriers_.push_back(horizontal);
    }
    xcb_flush(c);
    // Barriers made again after a change of the monitors start with the pointer elsewhere.
    if (in_) {
        in_ = false;
        const auto onEvent = onEvent_;
        onEvent(CornerEvent::left);
    }
}

void CornerWatch::removeBarriers() {
    X11Connection* x = port_.connection();
    if (x != nullptr && !x->broken()) {
        for (const xcb_xfixes_barrier_t barrier : barriers_) {
            xcb_xfixes_delete_pointer_barrier(x->get(), barrier);
        }
        xcb_flush(x->get());
    }
    barriers_.clear();
}

void CornerWatch::onBarrier(Pixel pixel, bool grabbed) {
    const bool in = !grabbed && atCorner(pixel);
    if (in == in_) {
        return;
    }
    in_ = in;
    // The last thing done: the owner may end this watch from inside the report.
    const auto onEvent = onEvent_;
    onEvent(in ? CornerEvent::reached : CornerEvent::left);
}

bool CornerWatch::check(Pixel pixel) {
    const bool in = atCorner(pixel);
    if (!in) {
        in_ = false;
    }
    return in;
}

// --- The peek keys ---------------------------------------------------------------------------

PeekWatch::PeekWatch(X11DesktopInput& port, std::function<void(PeekKeys)> onChange,
                     std::function<void()> onOtherKeyDown)
    : port_(port), onChange_(std::move(onChange)), onOtherKeyDown_(std::move(onOtherKeyDown)) {}

PeekWatch::~PeekWatch() {
    port_.removePeek(this);
}

void PeekWatch::readMapping() {
    X11Connection* x = port_.connection();
    if (x == nullptr || x->broken()) {
        return;
    }
    peekMask_ = X11Keys::readModifierMasks(*x).alt;
    peekKeycodes_.clear();
    xcb_connection_t* c = x->get();
    const auto mapping =
        x11::reply(c, xcb_get_modifier_mapping(c), &xcb_get_modifier_mapping_reply);
    if (mapping && peekMask_ != 0) {
        const int row = __builtin_ctz(peekMask_);
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.reply.get());
        const int perModifier = mapping.reply->keycodes_per_modifier;
        for (int k = 0; k < perModifier; ++k) {
            if (const xcb_keycode_t code = codes[row * perModifier + k]; code != 0) {
                peekKeycodes_.insert(code);
            }
        }
    }
    keys_ = keysOf(mods_);
}

void PeekWatch::onModifiers(std::uint16_t mods) {
    mods_ = mods;
    const PeekKeys keys = keysOf(mods);
    if (keys == keys_) {
        return;
    }
    keys_ = keys;
    const auto onChange = onChange_;
    onChange(keys);
}

void PeekWatch::onKeyPress(std::uint32_t keycode) {
    if (!keys_.peekDown || peekKeycodes_.contains(keycode)) {
        return;
    }
    const auto onOtherKeyDown = onOtherKeyDown_;
    onOtherKeyDown();
}

}  // namespace

std::unique_ptr<DesktopInputPort> makeDesktopInputPort(std::shared_ptr<X11Link> link) {
    return std::make_unique<X11DesktopInput>(std::move(link));
}

}  // namespace torva
