#include <TorvaCore/covering/SnapshotBlur.hpp>
#include <TorvaSystem/WindowServer.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11CoverColours.hpp>
#include <TorvaSystem/linux/X11CoverRetention.hpp>
#include <TorvaSystem/linux/X11Displays.hpp>
#include <TorvaSystem/linux/X11Keys.hpp>
#include <TorvaSystem/linux/X11Link.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>
#include <TorvaSystem/linux/X11WindowCoverRules.hpp>

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <string.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shape.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torva {

namespace {

using x11::windowcovers::Area;
using x11::windowcovers::Stacking;

/// WM_CLASS of every cover: instance and class, each ending in a zero byte.
constexpr char coverClass[] = "kavra-window-cover\0KavraWindowCover";

/// A whole-screen blur is as strong on a taller screen as on this one (as the lock's backdrop).
constexpr double referenceHeight = 1080;

using x11::baseColour;
using x11::Colour;
using x11::inkColour;

std::chrono::microseconds monotonicNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

bool isSent(const xcb_generic_event_t& event) {
    return (event.response_type & 0x80) != 0;
}

const xcb_visualtype_t* visualOf(const xcb_screen_t& screen, xcb_visualid_t id) {
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == id) {
                return visuals.data;
            }
        }
    }
    return nullptr;
}

/// Whether pixels of `visual` are laid out as cairo's RGB24 and ARGB32 on this host: 8 bits of
/// each colour, red highest, in 32-bit words of the host's byte order.
bool cairoLayout(const xcb_visualtype_t* visual, const xcb_setup_t& setup) {
    const bool hostLittle = std::endian::native == std::endian::little;
    return visual != nullptr && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
           visual->red_mask == 0xff0000U && visual->green_mask == 0xff00U &&
           visual->blue_mask == 0xffU &&
           (setup.image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) == hostLittle;
}

/// The 32 bits per pixel that ZPixmap images of `depth` take, or not.
bool thirtyTwoBitsPerPixel(const xcb_setup_t& setup, std::uint8_t depth) {
    for (auto formats = xcb_setup_pixmap_formats_iterator(&setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == depth) {
            return formats.data->bits_per_pixel == 32;
        }
    }
    return false;
}

/// A pixel of `colour` in a TrueColor visual's masks.
std::uint32_t pixelOf(const xcb_visualtype_t* visual, Colour colour) {
    if (visual == nullptr) {
        return 0;
    }
    const auto channel = [](std::uint32_t mask, double value) -> std::uint32_t {
        if (mask == 0) {
            return 0;
        }
        const int shift = std::countr_zero(mask);
        const std::uint32_t top = mask >> shift;
        const auto level =
            static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * top));
        return (level << shift) & mask;
    };
    return channel(visual->red_mask, colour.r) | channel(visual->green_mask, colour.g) |
           channel(visual->blue_mask, colour.b);
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct CairoDeleter {
    void operator()(cairo_t* cr) const noexcept { cairo_destroy(cr); }
};
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;

/// One window's pixels read off screen, and where it is on the root.
struct Piece {
    x11::Reply<xcb_get_image_reply_t> image;
    Area at;
};

/// The lock symbol, `size` pixels tall, centred on (`cx`, `cy`): a shackle over a body.
void drawLockSymbol(cairo_t* cr, double cx, double cy, double size, Colour ink) {
    const double bodyWidth = size * 0.78;
    const double bodyHeight = size * 0.56;
    const double bodyTop = cy - size / 2 + size * 0.44;
    const double shackleRadius = bodyWidth * 0.32;
    cairo_save(cr);
    cairo_set_source_rgba(cr, ink.r, ink.g, ink.b, 0.95);
    cairo_set_line_width(cr, std::max(1.5, size * 0.1));
    cairo_new_path(cr);
    cairo_move_to(cr, cx - shackleRadius, bodyTop);
    cairo_line_to(cr, cx - shackleRadius, bodyTop - size * 0.14);
    cairo_arc(cr, cx, bodyTop - size * 0.14, shackleRadius, G_PI, 2 * G_PI);
    cairo_line_to(cr, cx + shackleRadius, bodyTop);
    cairo_stroke(cr);
    const double r = size * 0.08;
    const double x = cx - bodyWidth / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + bodyWidth - r, bodyTop + r, r, -G_PI / 2, 0);
    cairo_arc(cr, x + bodyWidth - r, bodyTop + bodyHeight - r, r, 0, G_PI / 2);
    cairo_arc(cr, x + r, bodyTop + bodyHeight - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, x + r, bodyTop + r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

/// `text` centred on `cx` with its top at `top`, at most `width` wide; its height.
double drawLabel(cairo_t* cr, const std::string& text, double cx, double top, double width,
                 double size, Colour ink) {
    if (text.empty() || !g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
        return 0;
    }
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Sans");
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(font, std::max(8.0, size) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    int inkWidth = 0;
    int inkHeight = 0;
    pango_layout_get_pixel_size(layout, &inkWidth, &inkHeight);
    cairo_save(cr);
    cairo_set_source_rgb(cr, ink.r, ink.g, ink.b);
    cairo_move_to(cr, cx - width / 2, top);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    return inkHeight;
}

/// The icon file as an image; null unless it is a readable PNG.
Surface loadIcon(const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    Surface icon{cairo_image_surface_create_from_png(path.c_str())};
    if (cairo_surface_status(icon.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(icon.get()) <= 0 ||
        cairo_image_surface_get_height(icon.get()) <= 0) {
        return nullptr;
    }
    return icon;
}

/// The covers over windows, on the program's shared connection (X11WindowCovers in
/// X11Backends.hpp says what and why).
class X11WindowCovers final : public WindowCoverPort {
  public:
    explicit X11WindowCovers(X11Connection& x)
        : x_(x),
          setup_(*xcb_get_setup(x.get())),
          visual_(visualOf(x.screen(), x.screen().root_visual)),
          monitors_(x),
          lockAtom_(x.atom(cover::coverProperty)) {
        xcb_connection_t* c = x_.get();
        drawable_ = cairoLayout(visual_, setup_) && thirtyTwoBitsPerPixel(setup_, depth());
        const auto* composite = xcb_get_extension_data(c, &xcb_composite_id);
        const auto* damage = xcb_get_extension_data(c, &xcb_damage_id);
        if (composite != nullptr && composite->present != 0 && damage != nullptr &&
            damage->present != 0) {
            const auto cv = x11::reply(c, xcb_composite_query_version(c, 0, 4),
                                       &xcb_composite_query_version_reply);
            const auto dv =
                x11::reply(c, xcb_damage_query_version(c, 1, 1), &xcb_damage_query_version_reply);
            // NameWindowPixmap came with Composite 0.2.
            readsContent_ = drawable_ && cv &&
                            (cv.reply->major_version > 0 || cv.reply->minor_version >= 2) && dv &&
                            dv.reply->major_version >= 1;
        }
        if (const auto* shape = xcb_get_extension_data(c, &xcb_shape_id);
            shape != nullptr && shape->present != 0) {
            shapeEvent_ = shape->first_event;
            handlers_.push_back(
                x_.onEvent(static_cast<std::uint8_t>(*shapeEvent_ + XCB_SHAPE_NOTIFY),
                           [this](const xcb_generic_event_t& e) {
                               if (!isSent(e)) {
                                   shaped(reinterpret_cast<const xcb_shape_notify_event_t&>(e));
                               }
                           }));
        }
        // The root's children: the frames that covers follow, and the covers themselves, whoever
        // moves, unmaps, reparents or destroys them; reported by the server on the root, so no
        // other client's window has its event mask changed.
        x_.addRootEvents(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        observers_.push_back(x_.observe(XCB_REPARENT_NOTIFY, [this](const xcb_generic_event_t& e) {
            forgetChains(reinterpret_cast<const xcb_reparent_notify_event_t&>(e).window);
        }));
        observers_.push_back(x_.observe(XCB_DESTROY_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto window = reinterpret_cast<const xcb_destroy_notify_event_t&>(e).window;
            forgetChains(window);
            frameGeometry_.erase(window);
        }));
        observers_.push_back(x_.observe(XCB_CONFIGURE_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
            if (!isSent(e) && event.event == x_.root()) {
                if (auto known = frameGeometry_.find(event.window); known != frameGeometry_.end()) {
                    known->second = Area{event.x, event.y, event.width, event.height};
                }
            }
        }));
        handlers_.push_back(x_.onEvent(XCB_CONFIGURE_NOTIFY, [this](const xcb_generic_event_t& e) {
            if (!isSent(e)) {
                configured(reinterpret_cast<const xcb_configure_notify_event_t&>(e));
            }
        }));
        handlers_.push_back(x_.onEvent(XCB_UNMAP_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_unmap_notify_event_t&>(e);
            if (!isSent(e) && event.event == x_.root()) {
                if (Cover* cover = coverWithWindow(event.window)) {
                    // Another client hid it: it comes back at once, where it belongs.
                    place(*cover);
                    xcb_flush(x_.get());
                }
            }
        }));
        handlers_.push_back(x_.onEvent(XCB_DESTROY_NOTIFY, [this](const xcb_generic_event_t& e) {
            if (!isSent(e)) {
                destroyed(reinterpret_cast<const xcb_destroy_notify_event_t&>(e).window);
            }
        }));
        handlers_.push_back(x_.onEvent(XCB_REPARENT_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_reparent_notify_event_t&>(e);
            if (isSent(e)) {
                return;
            }
            if (event.parent != x_.root()) {
                if (Cover* cover = coverWithWindow(event.window)) {
                    // Taken into another client's window: ours no more; a new one replaces it.
                    remake(*cover);
                    return;
                }
                leftBySibling(event.window);
            }
            // A covered window taken out of its frame (onto the root, as when the window manager
            // ends) or into a new one: its cover goes above whatever frame it is in now.
            reframe(event.window);
        }));
        handlers_.push_back(x_.onEvent(XCB_PROPERTY_NOTIFY, [this](const xcb_generic_event_t& e) {
            const auto& event = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            if (!isSent(e) && event.state == XCB_PROPERTY_NEW_VALUE &&
                event.atom != XCB_ATOM_WM_CLASS && coverWithWindow(event.window) != nullptr) {
                // Set on a cover by another client: a compositor draws a window by some of its
                // properties (`_NET_WM_WINDOW_OPACITY` makes it see-through). It goes at once.
                xcb_delete_property(x_.get(), event.window, event.atom);
                xcb_flush(x_.get());
            }
        }));
        handlers_.push_back(x_.onEvent(XCB_BUTTON_PRESS, [this](const xcb_generic_event_t& e) {
            if (!isSent(e)) {
                clicked(reinterpret_cast<const xcb_button_press_event_t&>(e));
            }
        }));
        handlers_.push_back(x_.onEvent(XCB_KEY_PRESS, [this](const xcb_generic_event_t& e) {
            if (!isSent(e)) {
                typed(reinterpret_cast<const xcb_key_press_event_t&>(e));
            }
        }));
        if (readsContent_) {
            if (const auto first = x_.extensionFirstEvent(&xcb_damage_id)) {
                handlers_.push_back(x_.onEvent(
                    static_cast<std::uint8_t>(*first + XCB_DAMAGE_NOTIFY),
                    [this](const xcb_generic_event_t& e) {
                        if (!isSent(e)) {
                            damaged(reinterpret_cast<const xcb_damage_notify_event_t&>(e));
                        }
                    }));
            }
        }
    }

    X11WindowCovers(const X11WindowCovers&) = delete;
    X11WindowCovers& operator=(const X11WindowCovers&) = delete;

    ~X11WindowCovers() override {
        while (!covers_.empty()) {
            drop(covers_.size() - 1);
        }
        xcb_flush(x_.get());
    }

    bool readsContent() const override { return readsContent_; }

    void setInputSink(InputSink sink) override { sink_ = std::move(sink); }

    bool grabKeyboard(std::uint32_t window) override {
        releaseKeyboard();
        const Cover* cover = lockCoverOver(window);
        if (cover == nullptr || x_.broken()) {
            return false;
        }
        if (!keys_) {
            keys_ = X11KeyTranslator::make(x_);
            if (!keys_) {
                return false;  // keys that cannot be read are taken by no one
            }
        }
        xcb_connection_t* c = x_.get();
        const auto reply = x11::reply(c,
                                      xcb_grab_keyboard(c, 0, cover->window, XCB_CURRENT_TIME,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                      &xcb_grab_keyboard_reply);
        if (!reply || reply.reply->status != XCB_GRAB_STATUS_SUCCESS) {
            return false;
        }
        grabbedCover_ = cover->window;
        return true;
    }

    void releaseKeyboard() override {
        if (grabbedCover_ == XCB_NONE) {
            return;
        }
        grabbedCover_ = XCB_NONE;
        xcb_connection_t* c = x_.get();
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        // Done in the server when this returns: the lock's holder can take the keyboard next.
        (void)x11::reply(c, xcb_get_input_focus(c), &xcb_get_input_focus_reply);
    }

    void takeFocus(std::uint32_t window) override {
        if (x_.broken()) {
            return;
        }
        xcb_connection_t* c = x_.get();
        const Cover* cover = lockCoverOver(window);
        // Without a cover (a window too small for one), to no window at all: the pointer's
        // window, the focus of PointerRoot, may be the locked one itself. The keys go nowhere
        // until the window manager focuses another.
        const xcb_window_t to = cover != nullptr ? cover->window : xcb_window_t{XCB_NONE};
        if (x11::check(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, to,
                                                      XCB_CURRENT_TIME))) {
            g_warning("window covers: the focus could not be moved off a locked window");
        }
    }

    void show(const std::vector<WindowCover>& wanted) override {
        if (x_.broken()) {
            return;
        }
        xcb_connection_t* c = x_.get();
        // What the server reported so far: windows gone or reparented since the last call.
        x_.takeAvailable();
        const auto monitors = monitors_.request();
        std::vector<xcb_window_t> windows;
        bool needsRoot = false;
        for (const WindowCover& w : wanted) {
            if (w.kind != WindowCover::Kind::quickBlur && w.window != 0) {
                windows.push_back(w.window);
            }
            needsRoot = needsRoot || w.kind == WindowCover::Kind::quickBlur ||
                        w.kind == WindowCover::Kind::focusBlur;
        }
        const Tops tops = topLevels(windows);
        const auto listed = monitors_.collect(monitors);
        const Point origin = listed ? windowServerOrigin(*listed) : Point{};
        const RootState root = needsRoot ? readRoot(readsContent_) : RootState{};
        learnGeometry(tops);

        // Covers no longer named go first; then each is made or moved, back-most first, so that
        // the front-most is restacked last.
        std::vector<bool> named(covers_.size(), false);
        std::vector<std::pair<const WindowCover*, std::size_t>> plan;
        for (const WindowCover& w : wanted) {
            const auto at = findCover(w);
            if (at) {
                named[*at] = true;
            }
            plan.emplace_back(&w, at.value_or(covers_.size()));
        }
        std::vector<Cover*> kept;
        kept.reserve(plan.size());
        for (auto& [w, at] : plan) {
            kept.push_back(at < covers_.size() ? covers_[at].get() : nullptr);
        }
        for (std::size_t i = covers_.size(); i-- > 0;) {
            if (!named[i]) {
                drop(i);
            }
        }
        for (std::size_t i = plan.size(); i-- > 0;) {
            const WindowCover& w = *plan[i].first;
            Cover* cover = kept[i];
            const bool coversWindow =
                w.kind == WindowCover::Kind::appLock || w.kind == WindowCover::Kind::privateApp;
            const auto top = tops.find(w.window);
            const auto area = x11::windowcovers::rootArea(w.rect, origin);
            if ((coversWindow && top == tops.end()) || !area) {
                // Its window is gone (or it spans nothing): no cover, as none is asked for.
                if (cover != nullptr) {
                    drop(indexOf(*cover));
                }
                continue;
            }
            const std::uint32_t frame = top != tops.end() ? top->second : 0;
            if (cover == nullptr) {
                covers_.push_back(std::make_unique<Cover>());
                cover = covers_.back().get();
                cover->spec = w;
            }
            update(*cover, w, *area, frame, root);
        }
        xcb_flush(c);
    }

  private:
    /// The frames that windows are in: the window's top-level ancestor, and the windows between.
    using Tops = std::map<xcb_window_t, xcb_window_t>;

    struct RootState {
        bool read = false;
        std::vector<std::uint32_t> children;
        /// With `withViewable`: the children that are mapped and viewable and can be drawn
        /// (InputOutput), bottom-most first; their geometry is then known.
        std::vector<std::uint32_t> viewable;
        std::optional<std::uint32_t> lowestLockCover;
        std::vector<std::uint32_t> lockCovers;
    };

    struct Chain {
        /// From the window's parent up to its top-level ancestor (the window itself when it is a
        /// child of the root); the last is the frame.
        std::vector<xcb_window_t> windows;
        xcb_window_t frame = XCB_NONE;
    };

    /// The off-screen picture of one frame.
    struct Source {
        xcb_pixmap_t pixmap = XCB_NONE;
        xcb_damage_damage_t damage = XCB_NONE;
        /// Redirected (automatically) by this backend: given back when no cover shows it.
        bool redirected = false;
        /// The size the pixmap was named at.
        std::uint16_t width = 0, height = 0;
        std::uint8_t depth = 0;
        bool readable = false;
        /// Tried and found unreadable: not asked again until the frame changes size.
        bool failed = false;
    };

    struct Cover {
        WindowCover spec;
        xcb_window_t window = XCB_NONE;
        xcb_pixmap_t picture = XCB_NONE;
        std::uint16_t pictureWidth = 0, pictureHeight = 0;
        Area area;
        Stacking stacking;
        /// appLock, privateApp: the covered frame; focusBlur: the front window's frame.
        std::uint32_t frame = 0;
        /// The offset of the area from the covered frame's, kept as the frame moves.
        Area offset;
        bool follows = false;
        /// The frames its picture is made of.
        std::vector<xcb_window_t> shows;
        std::chrono::microseconds lastPaint{};
        MainLoop::Source repaint;
        bool showsContent = false;
    };

    std::uint8_t depth() const { return x_.screen().root_depth; }

    // ---- Finding frames -------------------------------------------------------------------------

    void forgetChains(xcb_window_t window) {
        for (auto it = chains_.begin(); it != chains_.end();) {
            const auto& members = it->second.windows;
            const bool involved = it->first == window || std::find(members.begin(), members.end(),
                                                                   window) != members.end();
            it = involved ? chains_.erase(it) : std::next(it);
        }
    }

    /// The top-level ancestor of each of `windows` that exists, asked level by level, every
    /// request of a level sent before the first reply is read; known chains are not asked again.
    Tops topLevels(const std::vector<xcb_window_t>& windows) {
        xcb_connection_t* c = x_.get();
        Tops tops;
        struct Walk {
            xcb_window_t window;
            xcb_window_t at;
            std::vector<xcb_window_t> chain;
        };
        std::vector<Walk> walks;
        for (const xcb_window_t w : windows) {
            if (const auto known = chains_.find(w); known != chains_.end()) {
                tops[w] = known->second.frame;
            } else if (!tops.contains(w)) {
                walks.push_back(Walk{w, w, {}});
            }
        }
        for (std::size_t depthLeft = 16; !walks.empty() && depthLeft > 0; --depthLeft) {
            std::vector<xcb_query_tree_cookie_t> cookies;
            cookies.reserve(walks.size());
            for (const Walk& walk : walks) {
                cookies.push_back(xcb_query_tree(c, walk.at));
            }
            std::vector<Walk> next;
            for (std::size_t i = 0; i < walks.size(); ++i) {
                const auto tree = x11::reply(c, cookies[i], &xcb_query_tree_reply);
                if (!tree) {
                    continue;  // gone
                }
                Walk& walk = walks[i];
                if (tree.reply->parent == x_.root()) {
                    if (walk.chain.empty()) {
                        walk.chain.push_back(walk.window);
                    }
                    chains_[walk.window] = Chain{walk.chain, walk.at};
                    tops[walk.window] = walk.at;
                } else if (tree.reply->parent != XCB_NONE) {
                    walk.at = tree.reply->parent;
                    walk.chain.push_back(walk.at);
                    next.push_back(std::move(walk));
                }
            }
            walks = std::move(next);
        }
        // Events about windows of a chain that came with the answers make it unknown again.
        x_.takeQueued();
        return tops;
    }

    /// The geometry of the frames not yet known, asked together; from then on their moves come
    /// from the server's ConfigureNotify on the root.
    void learnGeometry(const Tops& tops) {
        xcb_connection_t* c = x_.get();
        std::vector<std::pair<xcb_window_t, xcb_get_geometry_cookie_t>> asked;
        for (const auto& entry : tops) {
            const xcb_window_t frame = entry.second;
            if (!frameGeometry_.contains(frame) &&
                std::none_of(asked.begin(), asked.end(),
                             [&](const auto& a) { return a.first == frame; })) {
                asked.emplace_back(frame, xcb_get_geometry(c, frame));
            }
        }
        for (const auto& [frame, cookie] : asked) {
            const auto geometry = x11::reply(c, cookie, &xcb_get_geometry_reply);
            if (geometry) {
                frameGeometry_[frame] = Area{geometry.reply->x, geometry.reply->y,
                                             geometry.reply->width, geometry.reply->height};
            }
        }
    }

    /// The root's children and the lock's covers among them: the windows `_KAVRA_COVER` names
    /// that the server says are children of the root, of a client that has nothing but covers
    /// (the lock's retention rule, from X-Resource). Any client can write the property; a window
    /// it names of any other client counts for nothing.
    RootState readRoot(bool withViewable = false) {
        xcb_connection_t* c = x_.get();
        RootState state;
        const auto treeCookie = xcb_query_tree(c, x_.root());
        const auto propertyCookie =
            xcb_get_property(c, 0, x_.root(), lockAtom_, XCB_ATOM_WINDOW, 0, 64);
        const auto tree = x11::reply(c, treeCookie, &xcb_query_tree_reply);
        const auto property = x11::reply(c, propertyCookie, &xcb_get_property_reply);
        if (!tree) {
            return state;
        }
        state.read = true;
        const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
        state.children.assign(children,
                              children + xcb_query_tree_children_length(tree.reply.get()));
        if (property && property.reply->type == XCB_ATOM_WINDOW && property.reply->format == 32) {
            const auto* named =
                static_cast<const xcb_window_t*>(xcb_get_property_value(property.reply.get()));
            const auto count =
                static_cast<std::size_t>(xcb_get_property_value_length(property.reply.get())) / 4;
            if (count > 0) {
                state.lockCovers =
                    coverOwnersOnly(std::vector<std::uint32_t>(named, named + count));
                state.lowestLockCover =
                    x11::windowcovers::lowestNamed(state.children, state.lockCovers);
            }
        }
        if (withViewable) {
            std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>>
                asked;
            asked.reserve(state.children.size());
            for (const std::uint32_t child : state.children) {
                asked.emplace_back(xcb_get_window_attributes(c, child), xcb_get_geometry(c, child));
            }
            for (std::size_t i = 0; i < asked.size(); ++i) {
                const auto attributes =
                    x11::reply(c, asked[i].first, &xcb_get_window_attributes_reply);
                const auto geometry = x11::reply(c, asked[i].second, &xcb_get_geometry_reply);
                if (attributes && geometry &&
                    attributes.reply->map_state == XCB_MAP_STATE_VIEWABLE &&
                    attributes.reply->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
                    state.viewable.push_back(state.children[i]);
                    frameGeometry_[state.children[i]] =
                        Area{geometry.reply->x, geometry.reply->y, geometry.reply->width,
                             geometry.reply->height};
                }
            }
            x_.takeQueued();
        }
        return state;
    }

    /// Of `named`, the windows of the clients the lock's retention rule finds to be holders of
    /// covers (every window of theirs a viewable override-redirect child of the root).
    std::vector<std::uint32_t> coverOwnersOnly(const std::vector<std::uint32_t>& named) {
        xcb_connection_t* c = x_.get();
        const std::uint32_t mask = setup_.resource_id_mask;
        const auto holders =
            cover::retainedCoverClients(c, x_.root(), lockAtom_, setup_.resource_id_base);
        std::vector<std::uint32_t> verified;
        for (const std::uint32_t window : named) {
            if (std::any_of(holders.begin(), holders.end(), [&](xcb_window_t holder) {
                    return (holder & ~mask) == (window & ~mask);
                })) {
                verified.push_back(window);
            }
        }
        return verified;
    }

    // ---- Covers ---------------------------------------------------------------------------------

    static bool isBlur(WindowCover::Kind kind) {
        return kind == WindowCover::Kind::focusBlur || kind == WindowCover::Kind::quickBlur;
    }

    /// The cover that stands for `w`: the one over the same window, or the blur of its kind.
    std::optional<std::size_t> findCover(const WindowCover& w) const {
        for (std::size_t i = 0; i < covers_.size(); ++i) {
            const WindowCover& spec = covers_[i]->spec;
            // A window's cover stays its cover when its kind changes (a private app locked): the
            // window is not left open between two covers.
            const bool same = isBlur(w.kind) ? spec.kind == w.kind
                                             : !isBlur(spec.kind) && spec.window == w.window;
            if (same) {
                return i;
            }
        }
        return std::nullopt;
    }

    std::size_t indexOf(const Cover& cover) const {
        for (std::size_t i = 0; i < covers_.size(); ++i) {
            if (covers_[i].get() == &cover) {
                return i;
            }
        }
        return covers_.size();
    }

    Cover* coverWithWindow(xcb_window_t window) const {
        for (const auto& cover : covers_) {
            if (cover->window == window) {
                return cover.get();
            }
        }
        return nullptr;
    }

    /// The shown appLock cover over `window`.
    const Cover* lockCoverOver(std::uint32_t window) const {
        for (const auto& cover : covers_) {
            if (cover->spec.kind == WindowCover::Kind::appLock && cover->spec.window == window &&
                cover->window != XCB_NONE) {
                return cover.get();
            }
        }
        return nullptr;
    }

    std::vector<std::uint32_t> ourWindows() const {
        std::vector<std::uint32_t> ours;
        for (const auto& cover : covers_) {
            ours.push_back(cover->window);
        }
        return ours;
    }

    /// Brings `cover` to `w`, over `area`, stacked by `frame` and the lock's covers.
    void update(Cover& cover, const WindowCover& w, Area area, std::uint32_t frame,
                const RootState& root) {
        const bool newLook = cover.spec.look != w.look || cover.spec.label != w.label ||
                             cover.spec.iconPath != w.iconPath || cover.spec.prompt != w.prompt;
        const bool resized = cover.area.width != area.width || cover.area.height != area.height;
        const bool otherFrame = cover.frame != frame;
        const bool otherKind = cover.spec.kind != w.kind;
        cover.spec = w;
        cover.area = area;
        cover.frame = frame;
        cover.stacking = x11::windowcovers::stacking(w.kind, frame, root.lowestLockCover);
        cover.follows = false;
        if (!isBlur(w.kind)) {
            if (const auto geometry = frameGeometry_.find(frame);
                geometry != frameGeometry_.end()) {
                const Area& g = geometry->second;
                cover.offset = Area{static_cast<std::int16_t>(area.x - g.x),
                                    static_cast<std::int16_t>(area.y - g.y),
                                    static_cast<std::uint16_t>(area.width - g.width),
                                    static_cast<std::uint16_t>(area.height - g.height)};
                cover.follows = true;
            }
        }
        const bool made = cover.window == XCB_NONE;
        if (made) {
            create(cover);
        } else if (otherKind) {
            setInputShape(cover);
        }
        const std::vector<xcb_window_t> shows = picturedFrames(cover, root);
        if (made || newLook || otherKind || otherFrame || shows != cover.shows) {
            setSources(cover, shows);
            // Painted before it is placed and mapped: its first frame already hides the window.
            paint(cover);
        } else if (resized) {
            // The old picture stays, tiled, until the new one is painted.
            scheduleRepaint(cover);
        }
        place(cover);
    }

    /// The frames whose pictures make the cover's: the covered frame, or for a blur the root's
    /// children beneath it that are not covers.
    std::vector<xcb_window_t> picturedFrames(const Cover& cover, const RootState& root) const {
        if (!readsContent_ || cover.spec.look.solid) {
            return {};
        }
        if (!isBlur(cover.spec.kind)) {
            return cover.frame != 0 ? std::vector<xcb_window_t>{cover.frame}
                                    : std::vector<xcb_window_t>{};
        }
        std::vector<std::uint32_t> excluded = ourWindows();
        excluded.insert(excluded.end(), root.lockCovers.begin(), root.lockCovers.end());
        return x11::windowcovers::beneath(root.viewable, cover.stacking, excluded);
    }

    /// A new override-redirect window of the root's depth and visual, its background the look's
    /// opaque tint, not mapped.
    void create(Cover& cover) {
        xcb_connection_t* c = x_.get();
        cover.window = xcb_generate_id(c);
        // Its properties watched: any client can set one a compositor draws it by. The clicks
        // and keys that reach it end there: none goes on to the root (a window manager's menu).
        const std::uint32_t values[] = {
            pixelOf(visual_, baseColour(cover.spec.look.tone)),
            0,
            1,
            XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_BUTTON_PRESS |
                XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_KEY_PRESS |
                XCB_EVENT_MASK_KEY_RELEASE,
        };
        xcb_create_window(
            c, depth(), cover.window, x_.root(), cover.area.x, cover.area.y,
            std::max<std::uint16_t>(1, cover.area.width),
            std::max<std::uint16_t>(1, cover.area.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            x_.screen().root_visual,
            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
            values);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, cover.window, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, sizeof coverClass, coverClass);
        if (shapeEvent_) {
            // Any client can shape any window, and cut a hole into a cover: it is undone.
            xcb_shape_select_input(c, cover.window, 1);
        }
        setInputShape(cover);
        cover.picture = XCB_NONE;
        cover.pictureWidth = cover.pictureHeight = 0;
    }

    /// Whether clicks on a cover of `kind` go through it to what it covers: a private app's and
    /// the focus blur's do (the click on a blurred window brings it to the front), a locked
    /// app's and the quick blur's are taken.
    static bool clickThrough(WindowCover::Kind kind) {
        return kind == WindowCover::Kind::privateApp || kind == WindowCover::Kind::focusBlur;
    }

    /// The cover's input shape as its kind wants it: empty for a cover clicks go through, else
    /// none (the whole window takes the input).
    void setInputShape(const Cover& cover) {
        if (!shapeEvent_) {
            return;
        }
        xcb_connection_t* c = x_.get();
        if (clickThrough(cover.spec.kind)) {
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                 XCB_CLIP_ORDERING_UNSORTED, cover.window, 0, 0, 0, nullptr);
        } else {
            xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, cover.window, 0, 0, XCB_NONE);
        }
    }

    /// A cover's shape changed, by the server's report: unless it is as made (no bounding or
    /// clip shape, the input shape of its kind), all three are made so again. Our own requests
    /// report shapes as made, so nothing here answers itself.
    void shaped(const xcb_shape_notify_event_t& event) {
        Cover* cover = coverWithWindow(event.affected_window);
        if (cover == nullptr) {
            return;
        }
        bool asMade = event.shaped == 0;
        if (event.shape_kind == XCB_SHAPE_SK_INPUT && clickThrough(cover->spec.kind)) {
            asMade = event.shaped != 0 && event.extents_width == 0 && event.extents_height == 0;
        }
        if (asMade) {
            return;
        }
        xcb_connection_t* c = x_.get();
        for (const auto kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_CLIP}) {
            xcb_shape_mask(c, XCB_SHAPE_SO_SET, kind, cover->window, 0, 0, XCB_NONE);
        }
        setInputShape(*cover);
        xcb_flush(c);
    }

    /// Moves, sizes and restacks `cover` as planned, and maps it; one batch of requests.
    void place(const Cover& cover) {
        xcb_connection_t* c = x_.get();
        if (cover.stacking.sibling != 0) {
            const std::uint32_t values[] = {
                static_cast<std::uint32_t>(static_cast<std::int32_t>(cover.area.x)),
                static_cast<std::uint32_t>(static_cast<std::int32_t>(cover.area.y)),
                cover.area.width,
                cover.area.height,
                0,
                cover.stacking.sibling,
                cover.stacking.mode,
            };
            xcb_configure_window(c, cover.window,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                                     XCB_CONFIG_WINDOW_BORDER_WIDTH | XCB_CONFIG_WINDOW_SIBLING |
                                     XCB_CONFIG_WINDOW_STACK_MODE,
                                 values);
        } else {
            const std::uint32_t values[] = {
                static_cast<std::uint32_t>(static_cast<std::int32_t>(cover.area.x)),
                static_cast<std::uint32_t>(static_cast<std::int32_t>(cover.area.y)),
                cover.area.width,
                cover.area.height,
                0,
                cover.stacking.mode,
            };
            xcb_configure_window(c, cover.window,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                                     XCB_CONFIG_WINDOW_BORDER_WIDTH | XCB_CONFIG_WINDOW_STACK_MODE,
                                 values);
        }
        xcb_map_window(c, cover.window);
    }

    /// Our window of `cover` was destroyed or taken by another client: a new one, with the
    /// picture's background (or the tint), put back at once.
    void remake(Cover& cover) {
        xcb_connection_t* c = x_.get();
        if (grabbedCover_ != XCB_NONE &&
            (cover.window == grabbedCover_ || coverWithWindow(grabbedCover_) == nullptr)) {
            grabbedCover_ = XCB_NONE;  // a grab goes with its window; a new one is the owner's call
        }
        if (coverWithWindow(cover.window) == &cover) {
            xcb_destroy_window(c, cover.window);
        }
        const xcb_pixmap_t picture = cover.picture;
        create(cover);
        if (picture != XCB_NONE) {
            xcb_free_pixmap(c, picture);
        }
        paint(cover);
        place(cover);
        xcb_flush(c);
    }

    void drop(std::size_t index) {
        xcb_connection_t* c = x_.get();
        std::unique_ptr<Cover> cover = std::move(covers_[index]);
        covers_.erase(covers_.begin() + static_cast<std::ptrdiff_t>(index));
        if (cover->window == grabbedCover_) {
            releaseKeyboard();
        }
        xcb_destroy_window(c, cover->window);
        if (cover->picture != XCB_NONE) {
            xcb_free_pixmap(c, cover->picture);
        }
        setSources(*cover, {});
    }

    // ---- Events ---------------------------------------------------------------------------------

    /// A button pressed on a locked app's cover: reported for its window.
    void clicked(const xcb_button_press_event_t& event) {
        const Cover* cover = coverWithWindow(event.event);
        if (cover == nullptr || cover->spec.kind != WindowCover::Kind::appLock || !sink_) {
            return;
        }
        const InputSink sink = sink_;  // the sink may set another one
        sink(WindowCoverInput{WindowCoverInput::Kind::click, cover->spec.window, {}});
    }

    /// A key pressed while this backend holds the keyboard: what it types, reported; the key and
    /// its text wiped after (they may be part of a password). Never logged.
    void typed(const xcb_key_press_event_t& event) {
        if (grabbedCover_ == XCB_NONE || event.event != grabbedCover_) {
            return;
        }
        std::uint8_t keycode = event.detail;
        std::uint16_t state = event.state;
        // Under the grab the event is this backend's alone.
        explicit_bzero(const_cast<xcb_key_press_event_t*>(&event), sizeof event);
        const Cover* cover = coverWithWindow(grabbedCover_);
        std::optional<RecorderPress> press =
            keys_ && cover != nullptr ? keys_->translate(keycode, state) : std::nullopt;
        explicit_bzero(&keycode, sizeof keycode);
        explicit_bzero(&state, sizeof state);
        if (!press) {
            return;
        }
        WindowCoverInput input{WindowCoverInput::Kind::text, cover->spec.window, {}};
        bool typesSomething = true;
        switch (press->keyCode) {
            case 0x24:  // Return
            case 0x4c:  // Enter, on the keypad
                input.kind = WindowCoverInput::Kind::submit;
                break;
            case 0x33:  // Backspace
                input.kind = WindowCoverInput::Kind::erase;
                break;
            case 0x35:  // Escape
                input.kind = WindowCoverInput::Kind::cancel;
                break;
            default:
                if (press->characters && !press->characters->empty() &&
                    std::none_of(press->characters->begin(), press->characters->end(), [](char ch) {
                        const auto byte = static_cast<unsigned char>(ch);
                        return byte < 0x20 || byte == 0x7f;
                    })) {
                    input.text = *press->characters;
                } else {
                    typesSomething = false;
                }
        }
        if (typesSomething && sink_) {
            const InputSink sink = sink_;
            sink(input);
        }
        if (press->characters) {
            explicit_bzero(press->characters->data(), press->characters->size());
        }
        explicit_bzero(&press->keyCode, sizeof press->keyCode);
    }

    void configured(const xcb_configure_notify_event_t& event) {
        if (event.event != x_.root()) {
            return;
        }
        if (Cover* cover = coverWithWindow(event.window)) {
            // Another client moved or restacked it: back where it belongs. Our own placing
            // reports where it put the cover, which is in place.
            const Area at{event.x, event.y, event.width, event.height};
            const bool stackedRight = cover->stacking.sibling == 0 ||
                                      cover->stacking.mode != Stacking::above ||
                                      event.above_sibling == cover->stacking.sibling;
            if (at != cover->area || !stackedRight) {
                place(*cover);
                xcb_flush(x_.get());
            } else if (isBlur(cover->spec.kind)) {
                verifyBlurs();
            }
            return;
        }
        bool placed = false;
        for (const auto& cover : covers_) {
            if (cover->frame != event.window) {
                continue;
            }
            if (cover->follows) {
                // The covered window moved, was sized or raised: its cover goes with it.
                if (const auto now = followed(*cover, event)) {
                    const bool resized =
                        now->width != cover->area.width || now->height != cover->area.height;
                    cover->area = *now;
                    if (resized) {
                        scheduleRepaint(*cover);
                    }
                }
            }
            place(*cover);
            placed = true;
        }
        if (placed) {
            xcb_flush(x_.get());
        }
        if (const auto source = sources_.find(event.window); source != sources_.end()) {
            if (source->second.width != event.width || source->second.height != event.height) {
                // A new size is a new pixmap: named again at the next paint.
                renameSource(source->second);
                damagedFrame(event.window);
            }
        }
    }

    /// The window covers whose covered window or frame is `window`, which was reparented or
    /// destroyed: each goes right above the covered window's frame as the server now has it,
    /// over the same area relative to it; a cover whose window is gone goes too.
    void reframe(xcb_window_t window) {
        std::vector<Cover*> moved;
        for (const auto& cover : covers_) {
            if (!isBlur(cover->spec.kind) &&
                (cover->spec.window == window || cover->frame == window)) {
                moved.push_back(cover.get());
            }
        }
        if (moved.empty()) {
            return;
        }
        std::vector<xcb_window_t> windows;
        for (const Cover* cover : moved) {
            forgetChains(cover->spec.window);
            windows.push_back(cover->spec.window);
        }
        const Tops tops = topLevels(windows);
        learnGeometry(tops);
        for (Cover* cover : moved) {
            const auto top = tops.find(cover->spec.window);
            if (top == tops.end()) {
                drop(indexOf(*cover));
                continue;
            }
            if (top->second != cover->frame) {
                cover->frame = top->second;
                cover->stacking =
                    x11::windowcovers::stacking(cover->spec.kind, cover->frame, std::nullopt);
                if (const auto geometry = frameGeometry_.find(cover->frame);
                    geometry != frameGeometry_.end() && cover->follows) {
                    if (const auto now = followed(*cover, geometry->second)) {
                        cover->area = *now;
                    }
                }
                setSources(*cover, picturedFrames(*cover, RootState{}));
                scheduleRepaint(*cover);
            }
            place(*cover);
        }
        xcb_flush(x_.get());
    }

    static std::optional<Area> followed(const Cover& cover,
                                        const xcb_configure_notify_event_t& frame) {
        return followed(cover, Area{frame.x, frame.y, frame.width, frame.height});
    }

    /// The cover's area for its frame's new place: the same offset as `show` gave it.
    static std::optional<Area> followed(const Cover& cover, const Area& frame) {
        const Area& d = cover.offset;
        const int x = frame.x + d.x;
        const int y = frame.y + d.y;
        // The size offsets are kept modulo 2^16: back to signed.
        const int width = frame.width + static_cast<std::int16_t>(d.width);
        const int height = frame.height + static_cast<std::int16_t>(d.height);
        if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX || width < 1 ||
            width > UINT16_MAX || height < 1 || height > UINT16_MAX) {
            return std::nullopt;
        }
        return Area{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    }

    /// The blurs' places checked against the server's stacking; those out of place restacked.
    void verifyBlurs() {
        if (verifyPending_) {
            return;
        }
        verifyPending_ = true;
        x_.loop().post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired()) {
                return;
            }
            verifyPending_ = false;
            const RootState root = readRoot();
            if (!root.read) {
                return;
            }
            const auto ours = ourWindows();
            bool placed = false;
            for (const auto& cover : covers_) {
                if (isBlur(cover->spec.kind) &&
                    !x11::windowcovers::inPlace(root.children, cover->window, cover->stacking,
                                                ours)) {
                    place(*cover);
                    placed = true;
                }
            }
            if (placed) {
                xcb_flush(x_.get());
            }
        });
    }

    void destroyed(xcb_window_t window) {
        if (Cover* cover = coverWithWindow(window)) {
            // Destroyed by another client (ours go out of the list first).
            cover->window = XCB_NONE;
            remake(*cover);
            return;
        }
        bool dropped = false;
        for (std::size_t i = covers_.size(); i-- > 0;) {
            const Cover& cover = *covers_[i];
            const bool coversWindow = !isBlur(cover.spec.kind);
            if (coversWindow && cover.spec.window == window) {
                drop(i);  // its window is gone
                dropped = true;
            }
        }
        // A frame destroyed with the window still in it takes the window along; one whose
        // window was taken out first (a window manager that ends) leaves it to be covered.
        reframe(window);
        for (auto& [frame, source] : sources_) {
            if (frame == window) {
                source.readable = false;
            }
        }
        if (dropped) {
            xcb_flush(x_.get());
        }
        leftBySibling(window);
    }

    /// `window` is no child of the root any more (destroyed, or taken into another window): a
    /// blur stacked beside it would have every later ConfigureWindow refused (a sibling that is
    /// not one), so it is stacked anew, as it would be without that window: the focus blur whose
    /// front window it was on top, the quick blur below the lock's covers left, if any.
    void leftBySibling(xcb_window_t window) {
        std::vector<Cover*> left;
        for (const auto& cover : covers_) {
            if (isBlur(cover->spec.kind) && cover->stacking.sibling == window) {
                left.push_back(cover.get());
            }
        }
        if (left.empty()) {
            return;
        }
        const RootState root = readRoot();
        for (Cover* cover : left) {
            if (cover->frame == window) {
                cover->frame = 0;
            }
            auto stacking =
                x11::windowcovers::stacking(cover->spec.kind, cover->frame, root.lowestLockCover);
            if (stacking.sibling == window) {
                stacking = x11::windowcovers::stacking(cover->spec.kind, 0, std::nullopt);
            }
            cover->stacking = stacking;
            place(*cover);
        }
        xcb_flush(x_.get());
    }

    void damaged(const xcb_damage_notify_event_t& event) {
        if (const auto source = sources_.find(event.drawable); source != sources_.end()) {
            // Reported once until subtracted, which the next paint does as it reads the picture:
            // a window that keeps drawing is reported once an interval, not once a drawing.
            if (source->second.width != event.geometry.width ||
                source->second.height != event.geometry.height) {
                renameSource(source->second);
            }
            damagedFrame(event.drawable);
        }
    }

    void damagedFrame(xcb_window_t frame) {
        for (const auto& cover : covers_) {
            if (std::find(cover->shows.begin(), cover->shows.end(), frame) != cover->shows.end()) {
                scheduleRepaint(*cover);
            }
        }
    }

    void scheduleRepaint(Cover& cover) {
        if (cover.repaint.active()) {
            return;
        }
        const auto delay = x11::windowcovers::repaintDelay(monotonicNow(), cover.lastPaint);
        cover.repaint = x_.loop().after(delay, [this, target = &cover] {
            // The timer lives in the cover: it never runs after the cover has gone.
            target->repaint = MainLoop::Source{};
            paint(*target);
            xcb_flush(x_.get());
        });
    }

    // ---- Pictures -------------------------------------------------------------------------------

    /// Makes the frames `shows` the cover's sources: each named, damage-tracked frame is kept
    /// while some cover shows it; the frames no cover shows any more are given back.
    void setSources(Cover& cover, std::vector<xcb_window_t> shows) {
        for (const xcb_window_t frame : shows) {
            ++users_[frame];
        }
        for (const xcb_window_t frame : cover.shows) {
            if (--users_[frame] == 0) {
                users_.erase(frame);
                release(frame);
            }
        }
        cover.shows = std::move(shows);
    }

    void release(xcb_window_t frame) {
        const auto found = sources_.find(frame);
        if (found == sources_.end()) {
            return;
        }
        xcb_connection_t* c = x_.get();
        Source& source = found->second;
        if (source.pixmap != XCB_NONE) {
            xcb_free_pixmap(c, source.pixmap);
        }
        if (source.damage != XCB_NONE) {
            xcb_damage_destroy(c, source.damage);
        }
        if (source.redirected) {
            xcb_composite_unredirect_window(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        }
        sources_.erase(found);
    }

    void renameSource(Source& source) {
        source.failed = false;
        if (source.pixmap != XCB_NONE) {
            xcb_free_pixmap(x_.get(), source.pixmap);
            source.pixmap = XCB_NONE;
        }
    }

    /// The off-screen picture of `frame`, named and watched for damage; null when the server
    /// keeps none that can be read.
    Source* sourceOf(xcb_window_t frame) {
        xcb_connection_t* c = x_.get();
        Source& source = sources_[frame];
        if (source.pixmap == XCB_NONE && !source.failed) {
            source.failed = true;
            xcb_pixmap_t pixmap = xcb_generate_id(c);
            // A window a compositor has redirected already has a pixmap; any other has none, and
            // is redirected automatically: the server then keeps its contents off screen and
            // draws them where they were, for it and for any compositor alike.
            if (x11::check(c, xcb_composite_name_window_pixmap_checked(c, frame, pixmap))) {
                if (!source.redirected &&
                    !x11::check(c, xcb_composite_redirect_window_checked(
                                       c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
                    source.redirected = true;
                }
                pixmap = xcb_generate_id(c);
                if (x11::check(c, xcb_composite_name_window_pixmap_checked(c, frame, pixmap))) {
                    return nullptr;
                }
            }
            source.pixmap = pixmap;
            if (source.damage == XCB_NONE) {
                source.damage = xcb_generate_id(c);
                xcb_damage_create(c, source.damage, frame, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            }
            const auto attributes = x11::reply(c, xcb_get_window_attributes(c, frame),
                                               &xcb_get_window_attributes_reply);
            const auto geometry =
                x11::reply(c, xcb_get_geometry(c, pixmap), &xcb_get_geometry_reply);
            if (!attributes || !geometry) {
                return nullptr;
            }
            source.width = geometry.reply->width;
            source.height = geometry.reply->height;
            source.depth = geometry.reply->depth;
            source.readable =
                cairoLayout(visualOf(x_.screen(), attributes.reply->visual), setup_) &&
                thirtyTwoBitsPerPixel(setup_, source.depth) && source.width > 0 &&
                source.height > 0;
            source.failed = !source.readable;
        }
        return source.readable ? &source : nullptr;
    }

    /// The pixels of each frame the cover shows, read from its pixmap; none for a frame whose
    /// picture cannot be read (then the cover shows no content at all: it is opaque).
    std::optional<std::vector<Piece>> readPieces(const Cover& cover) {
        xcb_connection_t* c = x_.get();
        std::vector<std::pair<xcb_get_image_cookie_t, Area>> asked;
        for (const xcb_window_t frame : cover.shows) {
            Source* source = sourceOf(frame);
            const auto geometry = frameGeometry_.find(frame);
            if (source == nullptr) {
                if (!isBlur(cover.spec.kind)) {
                    return std::nullopt;
                }
                continue;  // a blur shows the tint where a window cannot be read
            }
            Area at{0, 0, source->width, source->height};
            if (geometry != frameGeometry_.end()) {
                at.x = geometry->second.x;
                at.y = geometry->second.y;
            } else if (const auto g =
                           x11::reply(c, xcb_get_geometry(c, frame), &xcb_get_geometry_reply)) {
                at.x = g.reply->x;
                at.y = g.reply->y;
            }
            // What changed before this read is in it; a change after it is reported anew.
            xcb_damage_subtract(c, source->damage, XCB_NONE, XCB_NONE);
            asked.emplace_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source->pixmap, 0, 0,
                                             source->width, source->height, ~0U),
                               at);
        }
        std::vector<Piece> pieces;
        for (auto& [cookie, at] : asked) {
            auto image = x11::reply(c, cookie, &xcb_get_image_reply);
            const auto expected = static_cast<std::size_t>(at.width) * at.height * 4;
            if (!image ||
                static_cast<std::size_t>(xcb_get_image_data_length(image.reply.get())) < expected) {
                if (!isBlur(cover.spec.kind)) {
                    return std::nullopt;
                }
                continue;
            }
            pieces.push_back(Piece{std::move(image.reply), at});
        }
        return pieces;
    }

    /// Paints the cover's picture (its window's content blurred and tinted, or the opaque
    /// tint) into its background pixmap and shows it.
    void paint(Cover& cover) {
        cover.lastPaint = monotonicNow();
        const OverlayLook& look = cover.spec.look;
        const int width = cover.area.width;
        const int height = cover.area.height;
        std::optional<std::vector<Piece>> pieces;
        if (!look.solid && readsContent_ && !cover.shows.empty()) {
            pieces = readPieces(cover);
        } else if (!look.solid && readsContent_ && isBlur(cover.spec.kind)) {
            pieces.emplace();  // nothing beneath: the tint
        }
        cover.showsContent = pieces.has_value();
        const bool decorated = cover.spec.kind == WindowCover::Kind::appLock;
        if (!drawable_ || (!pieces && !decorated)) {
            // The look's opaque tint as the background; nothing to draw.
            setBackgroundPixel(cover);
            return;
        }
        Surface surface{cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)};
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
            setBackgroundPixel(cover);
            return;
        }
        Cairo cr{cairo_create(surface.get())};
        const Colour base = baseColour(look.tone);
        cairo_set_source_rgb(cr.get(), base.r, base.g, base.b);
        cairo_paint(cr.get());
        if (pieces && !pieces->empty()) {
            drawPieces(cr.get(), cover, *pieces);
            cairo_surface_flush(surface.get());
            const double scale =
                isBlur(cover.spec.kind) ? std::max(1.0, height / referenceHeight) : 1.0;
            SnapshotBlur::blur(
                cairo_image_surface_get_data(surface.get()), width, height,
                cairo_image_surface_get_stride(surface.get()),
                static_cast<std::int64_t>(std::lround(static_cast<double>(look.radius) * scale)),
                blurScratch_);
            cairo_surface_mark_dirty(surface.get());
            const double tint = look.tone == OverlayLook::Tone::dark ? 0.0 : 1.0;
            cairo_set_source_rgba(cr.get(), tint, tint, tint,
                                  std::clamp(look.tintOpacity, 0.0, 1.0));
            cairo_paint(cr.get());
        }
        if (decorated) {
            drawLockFace(cr.get(), cover.spec, width, height);
        }
        cairo_surface_flush(surface.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS || !upload(cover, surface.get())) {
            setBackgroundPixel(cover);
        }
    }

    static void drawPieces(cairo_t* cr, const Cover& cover, std::vector<Piece>& pieces) {
        for (Piece& piece : pieces) {
            Surface image{cairo_image_surface_create_for_data(xcb_get_image_data(piece.image.get()),
                                                              CAIRO_FORMAT_RGB24, piece.at.width,
                                                              piece.at.height, piece.at.width * 4)};
            cairo_save(cr);
            if (isBlur(cover.spec.kind)) {
                // Where the window is on the root, beneath the blur.
                cairo_set_source_surface(cr, image.get(), piece.at.x - cover.area.x,
                                         piece.at.y - cover.area.y);
            } else {
                // The window's picture over the whole cover, its edges reaching the edges.
                cairo_scale(cr, static_cast<double>(cover.area.width) / piece.at.width,
                            static_cast<double>(cover.area.height) / piece.at.height);
                cairo_set_source_surface(cr, image.get(), 0, 0);
                cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            }
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_finish(image.get());
        }
    }

    /// A locked app's face: its icon, a lock symbol and its name, centred; with the prompt open,
    /// the name and the prompt alone, made smaller where the window is too low for them.
    static void drawLockFace(cairo_t* cr, const WindowCover& spec, int width, int height) {
        const Colour ink = inkColour(spec.look.tone);
        const double unit = std::min(width, height) / 100.0;
        const bool asking = spec.prompt.open;
        double textSize = std::clamp(6 * unit, 11.0, 28.0);
        if (asking) {
            // The name, PAM's question, the field and up to two lines under it.
            const double lines =
                std::min<double>(2, static_cast<double>(spec.prompt.messages.size()) +
                                        (spec.prompt.notice.empty() ? 0 : 1) +
                                        (spec.prompt.countdown.empty() ? 0 : 1));
            const double needed = textSize * (1.4 + 1.1 + 1.8 + 0.4 + lines);
            if (needed > height * 0.95) {
                textSize = std::max(8.0, textSize * height * 0.95 / needed);
            }
        }
        const double symbol = asking ? 0 : std::clamp(18 * unit, 16.0, 72.0);
        const double iconSize = std::clamp(22 * unit, 16.0, 96.0);
        const Surface icon = asking ? nullptr : loadIcon(spec.iconPath);
        const double gap = asking ? textSize * 0.3 : symbol * 0.3;
        const double promptHeight = asking ? textSize * 4.5 : 0;
        const double total = (icon ? iconSize + gap : 0) + (asking ? 0 : symbol + gap) +
                             textSize * 1.4 + promptHeight;
        double y = std::max(2.0, height / 2.0 - total / 2);
        const double cx = width / 2.0;
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_clip(cr);
        if (icon) {
            const double iw = cairo_image_surface_get_width(icon.get());
            const double ih = cairo_image_surface_get_height(icon.get());
            const double scale = iconSize / std::max(iw, ih);
            cairo_save(cr);
            cairo_translate(cr, cx - iw * scale / 2, y + (iconSize - ih * scale) / 2);
            cairo_scale(cr, scale, scale);
            cairo_set_source_surface(cr, icon.get(), 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            y += iconSize + gap;
        }
        if (!asking) {
            drawLockSymbol(cr, cx, y + symbol / 2, symbol, ink);
            y += symbol + gap;
        }
        y += drawLabel(cr, spec.label, cx, y, width * 0.9, textSize, ink);
        if (asking) {
            drawPrompt(cr, spec.prompt, cx, y + gap, std::min(width * 0.8, 30 * textSize), textSize,
                       ink);
        }
        cairo_restore(cr);
    }

    /// The prompt under the name: PAM's question (else "Password") over a field of one dot per
    /// typed character (as many as fit, an ellipsis for more) or the visible answer, then the
    /// check, the notice, the countdown and PAM's messages. The password itself is never drawn.
    static void drawPrompt(cairo_t* cr, const WindowCoverPrompt& prompt, double cx, double top,
                           double width, double size, Colour ink) {
        double y = top;
        y += drawLabel(cr, prompt.question.empty() ? std::string{"Password"} : prompt.question, cx,
                       y, width, size * 0.8, ink) +
             size * 0.3;
        const double fieldHeight = size * 1.8;
        const double left = cx - width / 2;
        cairo_save(cr);
        cairo_set_source_rgba(cr, ink.r, ink.g, ink.b, 0.9);
        cairo_set_line_width(cr, std::max(1.0, size / 12));
        cairo_rectangle(cr, left, y, width, fieldHeight);
        cairo_stroke(cr);
        if (prompt.questionVisible) {
            drawLabel(cr, prompt.visibleText, cx, y + size * 0.3, width - size, size, ink);
        } else if (prompt.typedCharacters > 0) {
            const double radius = size * 0.22;
            const double step = radius * 3;
            const auto fit = static_cast<std::size_t>(std::max(1.0, (width - 4 * step) / step));
            const std::size_t dots = std::min(prompt.typedCharacters, fit);
            const double start = cx - (static_cast<double>(dots) - 1) * step / 2;
            for (std::size_t i = 0; i < dots; ++i) {
                cairo_new_sub_path(cr);
                cairo_arc(cr, start + static_cast<double>(i) * step, y + fieldHeight / 2, radius, 0,
                          2 * G_PI);
            }
            cairo_fill(cr);
            if (prompt.typedCharacters > fit) {
                drawLabel(cr, "\u2026", start + static_cast<double>(dots) * step + step, y,
                          2 * step, size, ink);
            }
        }
        cairo_restore(cr);
        y += fieldHeight + size * 0.4;
        std::vector<std::string> lines;
        if (prompt.checking) {
            lines.emplace_back("Checking\u2026");
        }
        for (const std::string* line : {&prompt.notice, &prompt.countdown}) {
            if (!line->empty()) {
                lines.push_back(*line);
            }
        }
        lines.insert(lines.end(), prompt.messages.begin(), prompt.messages.end());
        for (const std::string& line : lines) {
            y += drawLabel(cr, line, cx, y, width, size * 0.8, ink) + size * 0.2;
        }
    }

    void setBackgroundPixel(Cover& cover) {
        xcb_connection_t* c = x_.get();
        cover.showsContent = false;
        const std::uint32_t pixel = pixelOf(visual_, baseColour(cover.spec.look.tone));
        xcb_change_window_attributes(c, cover.window, XCB_CW_BACK_PIXEL, &pixel);
        if (cover.picture != XCB_NONE) {
            xcb_free_pixmap(c, cover.picture);
            cover.picture = XCB_NONE;
            cover.pictureWidth = cover.pictureHeight = 0;
        }
        xcb_clear_area(c, 0, cover.window, 0, 0, 0, 0);
    }

    /// Puts `surface` (RGB24, the cover's size) into the cover's pixmap, in strips the server
    /// takes in one request, and makes it the cover's background.
    bool upload(Cover& cover, cairo_surface_t* surface) {
        xcb_connection_t* c = x_.get();
        const int width = cairo_image_surface_get_width(surface);
        const int height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const std::uint32_t largest = xcb_get_maximum_request_length(c) * 4U;
        const auto rowBytes = static_cast<std::uint32_t>(width) * 4U;
        if (rowBytes + 32 > largest || stride != width * 4) {
            return false;
        }
        if (cover.picture == XCB_NONE || cover.pictureWidth != width ||
            cover.pictureHeight != height) {
            if (cover.picture != XCB_NONE) {
                xcb_free_pixmap(c, cover.picture);
            }
            cover.picture = xcb_generate_id(c);
            cover.pictureWidth = static_cast<std::uint16_t>(width);
            cover.pictureHeight = static_cast<std::uint16_t>(height);
            xcb_create_pixmap(c, depth(), cover.picture, x_.root(), cover.pictureWidth,
                              cover.pictureHeight);
            if (!gc_) {
                gc_ = xcb_generate_id(c);
                xcb_create_gc(c, gc_, x_.root(), 0, nullptr);
            }
        }
        const auto rowsPerStrip = static_cast<int>((largest - 32) / rowBytes);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int row = 0; row < height; row += rowsPerStrip) {
            const int rows = std::min(rowsPerStrip, height - row);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, cover.picture, gc_,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows), 0,
                          static_cast<std::int16_t>(row), 0, depth(),
                          static_cast<std::uint32_t>(rows) * rowBytes,
                          data + static_cast<std::ptrdiff_t>(row) * stride);
        }
        xcb_change_window_attributes(c, cover.window, XCB_CW_BACK_PIXMAP, &cover.picture);
        xcb_clear_area(c, 0, cover.window, 0, 0, 0, 0);
        return true;
    }

    X11Connection& x_;
    const xcb_setup_t& setup_;
    const xcb_visualtype_t* visual_ = nullptr;
    X11MonitorSource monitors_;
    xcb_atom_t lockAtom_ = XCB_ATOM_NONE;
    std::optional<std::uint8_t> shapeEvent_;
    InputSink sink_;
    /// The cover the keyboard is grabbed for; none while this backend holds no grab.
    xcb_window_t grabbedCover_ = XCB_NONE;
    std::unique_ptr<X11KeyTranslator> keys_;
    bool drawable_ = false;
    bool readsContent_ = false;
    bool verifyPending_ = false;
    xcb_gcontext_t gc_ = XCB_NONE;
    std::vector<std::unique_ptr<Cover>> covers_;
    std::map<xcb_window_t, Chain> chains_;
    std::map<xcb_window_t, Area> frameGeometry_;
    std::map<xcb_window_t, Source> sources_;
    std::map<xcb_window_t, int> users_;
    SnapshotBlur::Scratch blurScratch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<X11Connection::Subscription> observers_;
    std::vector<X11Connection::Subscription> handlers_;
};

/// No display: nothing can be covered, and nothing is read.
class AbsentWindowCovers final : public WindowCoverPort {
  public:
    void show(const std::vector<WindowCover>&) override {}
    bool readsContent() const override { return false; }
};

/// The backend over the link's connection, built by the first call that finds one.
class LinkedWindowCovers final : public WindowCoverPort {
  public:
    explicit LinkedWindowCovers(std::shared_ptr<X11Link> link) : link_(std::move(link)) {}

    void show(const std::vector<WindowCover>& covers) override { get().show(covers); }
    bool readsContent() const override { return get().readsContent(); }
    void setInputSink(InputSink sink) override {
        sink_ = std::move(sink);
        get().setInputSink(sink_);
    }
    bool grabKeyboard(std::uint32_t window) override { return get().grabKeyboard(window); }
    void releaseKeyboard() override { get().releaseKeyboard(); }
    void takeFocus(std::uint32_t window) override { get().takeFocus(window); }

  private:
    WindowCoverPort& get() const {
        if (!real_) {
            if (X11Connection* connection = link_->get()) {
                real_ = std::make_unique<X11WindowCovers>(*connection);
                real_->setInputSink(sink_);
            }
        }
        return real_ ? *real_ : absent_;
    }

    std::shared_ptr<X11Link> link_;
    InputSink sink_;
    mutable AbsentWindowCovers absent_;
    mutable std::unique_ptr<WindowCoverPort> real_;
};

}  // namespace

std::unique_ptr<WindowCoverPort> makeWindowCoverPort(std::shared_ptr<X11Link> link) {
    return std::make_unique<LinkedWindowCovers>(std::move(link));
}

}  // namespace torva
