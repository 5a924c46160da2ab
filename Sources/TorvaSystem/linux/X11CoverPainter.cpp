#include <TorvaSystem/linux/X11CoverColours.hpp>
#include <TorvaSystem/linux/X11CoverPainter.hpp>

#include <TorvaCore/covering/SnapshotBlur.hpp>

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace torva {

namespace {

/// Monitors taller than this blur more, so that a radius hides as much text on a dense screen.
constexpr double referenceHeight = 1080;

/// Text is never smaller than this many pixels, however low the monitor.
constexpr double smallestText = 11;

using x11::baseColour;
using x11::Colour;
using x11::inkColour;

void setColour(cairo_t* cr, Colour c, double alpha = 1) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void fill(cairo_t* cr, Colour c) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setColour(cr, c);
    cairo_paint(cr);
    cairo_restore(cr);
}

void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

/// Up to two letters: the first of the first word and of the last, in capitals; "?" for none.
std::string initials(const std::string& name) {
    if (!g_utf8_validate(name.c_str(), static_cast<gssize>(name.size()), nullptr)) {
        return "?";
    }
    std::string letters;
    const char* firstWordStart = nullptr;
    const char* lastWordStart = nullptr;
    bool inWord = false;
    for (const char* p = name.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        const bool space = g_unichar_isspace(g_utf8_get_char(p));
        if (!space && !inWord) {
            if (firstWordStart == nullptr) {
                firstWordStart = p;
            } else {
                lastWordStart = p;
            }
        }
        inWord = !space;
    }
    for (const char* start : {firstWordStart, lastWordStart}) {
        if (start != nullptr) {
            char buffer[8] = {};
            g_unichar_to_utf8(g_unichar_toupper(g_utf8_get_char(start)), buffer);
            letters += buffer;
        }
    }
    return letters.empty() ? "?" : letters;
}

/// One block of text, centred on `centreX` with its top at `top`, at most `width` wide (wrapped);
/// returns its height.
double drawText(cairo_t* cr, const std::string& text, double centreX, double top, double width,
                double size, bool bold, Colour ink, double alpha) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Sans");
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font, std::max(smallestText, size) * PANGO_SCALE);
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
    setColour(cr, ink, alpha);
    cairo_move_to(cr, centreX - width / 2, top);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    return inkHeight;
}

}  // namespace

struct X11CoverPainter::State {
    cairo_surface_t* backdrop = nullptr;
    int backdropWidth = 0;
    int backdropHeight = 0;
    /// The picture file last asked for, and its image (null when it could not be read).
    std::string picturePath;
    cairo_surface_t* picture = nullptr;
    /// The blur's working memory, kept from one monitor's backdrop to the next.
    SnapshotBlur::Scratch blurScratch;

    void dropBackdrop() {
        if (backdrop != nullptr) {
            cairo_surface_destroy(backdrop);
            backdrop = nullptr;
        }
        backdropWidth = backdropHeight = 0;
    }

    cairo_surface_t* pictureFor(const std::string& path) {
        if (path == picturePath) {
            return picture;
        }
        if (picture != nullptr) {
            cairo_surface_destroy(picture);
            picture = nullptr;
        }
        picturePath = path;
        if (path.empty()) {
            return nullptr;
        }
        cairo_surface_t* loaded = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(loaded) != CAIRO_STATUS_SUCCESS ||
            cairo_image_surface_get_width(loaded) <= 0 ||
            cairo_image_surface_get_height(loaded) <= 0) {
            cairo_surface_destroy(loaded);
            return nullptr;
        }
        picture = loaded;
        return picture;
    }
};

X11CoverPainter::X11CoverPainter() : state_(std::make_unique<State>()) {}

X11CoverPainter::~X11CoverPainter() {
    state_->dropBackdrop();
    if (state_->picture != nullptr) {
        cairo_surface_destroy(state_->picture);
    }
}

void X11CoverPainter::prepareBackdrop(cairo_surface_t* snapshot, int width, int height,
                                      const OverlayLook& look) {
    state_->dropBackdrop();
    if (width <= 0 || height <= 0) {
        return;
    }
    const double scale = std::max(1.0, height / referenceHeight);
    const auto fullRadius =
        static_cast<std::int64_t>(std::lround(static_cast<double>(look.radius) * scale));
    // A strong blur leaves nothing a full-size backdrop would show that a half-size one scaled
    // up does not: blurred at half the size, with half the radius, it takes a quarter of the
    // time and memory, and the server scales it up as it paints the cover.
    const bool halved = !look.solid && fullRadius >= 8 && width >= 64 && height >= 64;
    const int backdropWidth = halved ? (width + 1) / 2 : width;
    const int backdropHeight = halved ? (height + 1) / 2 : height;
    const std::int64_t radius = halved ? fullRadius / 2 : fullRadius;
    width = backdropWidth;
    height = backdropHeight;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    cairo_t* cr = cairo_create(surface);
    const bool usable =
        snapshot != nullptr && cairo_surface_status(snapshot) == CAIRO_STATUS_SUCCESS;
    // Opaque first, whatever the snapshot holds: nothing behind the cover shows through. An image
    // without alpha that has pixels (padded to the whole area) is opaque itself and needs no base;
    // an empty one paints nothing.
    const bool opaque = usable && cairo_surface_get_type(snapshot) == CAIRO_SURFACE_TYPE_IMAGE &&
                        cairo_surface_get_content(snapshot) == CAIRO_CONTENT_COLOR &&
                        cairo_image_surface_get_width(snapshot) > 0 &&
                        cairo_image_surface_get_height(snapshot) > 0;
    if (look.solid || !opaque) {
        fill(cr, baseColour(look.tone));
    }
    if (!look.solid && usable) {
        cairo_save(cr);
        if (cairo_surface_get_type(snapshot) == CAIRO_SURFACE_TYPE_IMAGE) {
            const int sw = cairo_image_surface_get_width(snapshot);
            const int sh = cairo_image_surface_get_height(snapshot);
            if (sw > 0 && sh > 0 && (sw != width || sh != height)) {
                cairo_scale(cr, static_cast<double>(width) / sw, static_cast<double>(height) / sh);
            }
        }
        cairo_set_source_surface(cr, snapshot, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_flush(surface);
        SnapshotBlur::blur(cairo_image_surface_get_data(surface), width, height,
                           cairo_image_surface_get_stride(surface), radius, state_->blurScratch);
        cairo_surface_mark_dirty(surface);
        const Colour tint =
            look.tone == OverlayLook::Tone::dark ? Colour{0, 0, 0} : Colour{1, 1, 1};
        setColour(cr, tint, std::clamp(look.tintOpacity, 0.0, 1.0));
        cairo_paint(cr);
    }
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (!drawn) {
        cairo_surface_destroy(surface);
        return;
    }
    state_->backdrop = surface;
    state_->backdropWidth = width;
    state_->backdropHeight = height;
}

void X11CoverPainter::paint(cairo_t* cr, int width, int height, const CoverScene& scene,
                            bool backdropOnly) {
    if (cr == nullptr || cairo_status(cr) != CAIRO_STATUS_SUCCESS || width <= 0 || height <= 0) {
        return;
    }
    const OverlayLook::Tone tone = scene.look.tone;
    const Colour ink = inkColour(tone);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);

    // The backdrop; a solid look never shows the snapshot, even one prepared before. The
    // backdrop is opaque and, drawn with SOURCE, replaces every pixel: the base is for no
    // backdrop.
    if (scene.look.solid || state_->backdrop == nullptr) {
        fill(cr, baseColour(tone));
    } else {
        cairo_save(cr);
        if (state_->backdropWidth != width || state_->backdropHeight != height) {
            cairo_scale(cr, static_cast<double>(width) / state_->backdropWidth,
                        static_cast<double>(height) / state_->backdropHeight);
        }
        cairo_set_source_surface(cr, state_->backdrop, 0, 0);
        // Scaled, its edge pixels reach the edges too: nothing transparent is written.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    if (backdropOnly) {
        cairo_restore(cr);
        return;
    }

    // Sizes follow the monitor's height; the column of text is at most 80% of its width.
    const double unit = height / 100.0;
    const double centreX = width / 2.0;
    const double column = std::min(width * 0.8, 60 * unit);

    // The picture, or a disc with the initials.
    const double diameter = 13 * unit;
    const double pictureTop = height * 0.26;
    cairo_save(cr);
    cairo_arc(cr, centreX, pictureTop + diameter / 2, diameter / 2, 0, 2 * G_PI);
    if (cairo_surface_t* picture = state_->pictureFor(scene.picturePath)) {
        cairo_clip(cr);
        const double pw = cairo_image_surface_get_width(picture);
        const double ph = cairo_image_surface_get_height(picture);
        const double scale = diameter / std::min(pw, ph);
        cairo_translate(cr, centreX - pw * scale / 2, pictureTop + diameter / 2 - ph * scale / 2);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
    } else {
        setColour(cr, ink, 0.2);
        cairo_fill(cr);
        const double letterSize = diameter * 0.4;
        drawText(cr, initials(scene.userName), centreX,
                 pictureTop + diameter / 2 - letterSize * 0.68, diameter, letterSize, true, ink, 1);
    }
    cairo_restore(cr);

    // The clock, at the top.
    if (!scene.clock.empty()) {
        drawText(cr, scene.clock, centreX, height * 0.07, column, 7 * unit, false, ink, 0.95);
    }

    // The name, and the owner's message under it.
    double y = pictureTop + diameter + 2.5 * unit;
    if (!scene.userName.empty()) {
        y += drawText(cr, scene.userName, centreX, y, column, 3.6 * unit, true, ink, 1);
    }
    if (!scene.awayMessage.empty()) {
        y += unit;
        y += drawText(cr, scene.awayMessage, centreX, y, column, 2 * unit, false, ink, 0.9);
    }

    // PAM's question, over the field.
    y += 2.5 * unit;
    if (!scene.prompt.empty()) {
        y += drawText(cr, scene.prompt, centreX, y, column, 1.8 * unit, false, ink, 0.9) + unit;
    }
    // The password field: one dot per typed character, as many as fit; the caret, or the check;
    // a visible answer as text.
    const double fieldHeight = 5 * unit;
    const double fieldWidth = std::min(width * 0.8, 34 * unit);
    const double fieldLeft = centreX - fieldWidth / 2;
    cairo_save(cr);
    roundedRectangle(cr, fieldLeft, y, fieldWidth, fieldHeight, fieldHeight / 2);
    setColour(cr, ink, 0.12);
    cairo_fill_preserve(cr);
    setColour(cr, ink, 0.3);
    cairo_set_line_width(cr, std::max(1.0, 0.15 * unit));
    cairo_stroke(cr);
    const double padding = fieldHeight / 2;
    const double dotRadius = 0.55 * unit;
    const double pitch = 2 * unit;
    const double middle = y + fieldHeight / 2;
    const double textTop = middle - 1.1 * unit;
    const double textWidth = fieldWidth - 2 * padding;
    if (scene.checking) {
        drawText(cr, "Checking\u2026", centreX, textTop, textWidth, 1.8 * unit, false, ink, 0.8);
    } else if (scene.promptVisible) {
        drawText(cr, scene.visibleText, centreX, textTop, textWidth, 1.8 * unit, false, ink, 1);
    } else if (!scene.fieldNote.empty()) {
        // Keys typed now are not taken: the field says why, and shows no caret.
        drawText(cr, scene.fieldNote, centreX, textTop, textWidth, 1.6 * unit, false, ink, 0.55);
    } else {
        // As many dots as fit; more typed than fit shows a small ellipsis in front of the last
        // ones, so a long password never looks shorter than it is.
        const double room = std::max(0.0, fieldWidth - 2 * padding - pitch);
        const auto fits = static_cast<std::size_t>(room / pitch);
        const bool more = scene.typedCharacters > fits && fits >= 3;
        const std::size_t dots = more ? fits - 2 : std::min(scene.typedCharacters, fits);
        double x = fieldLeft + padding;
        setColour(cr, ink, 1);
        if (more) {
            for (int i = 0; i < 3; ++i) {
                cairo_arc(cr, x + 0.25 * unit + i * 0.8 * unit, middle, 0.22 * unit, 0, 2 * G_PI);
                cairo_fill(cr);
            }
            x += 2 * pitch;
        }
        for (std::size_t i = 0; i < dots; ++i) {
            cairo_arc(cr, x + dotRadius + static_cast<double>(i) * pitch, middle, dotRadius, 0,
                      2 * G_PI);
            cairo_fill(cr);
        }
        const double caretX = x + static_cast<double>(dots) * pitch;
        cairo_rectangle(cr, caretX, middle - 1.4 * unit, std::max(1.0, 0.2 * unit), 2.8 * unit);
        cairo_fill(cr);
        // PAM's own question is the field's label above it; without one the field says what
        // it takes.
        if (scene.typedCharacters == 0 && scene.prompt.empty()) {
            drawText(cr, "Password", centreX, textTop, textWidth, 1.6 * unit, false, ink, 0.45);
        }
    }
    cairo_restore(cr);
    y += fieldHeight + 2.5 * unit;
    if (!scene.hint.empty()) {
        y += drawText(cr, scene.hint, centreX, y, column, 1.6 * unit, false, ink, 0.75) + unit;
    }

    // PAM's messages, the notice, the history and the countdown, each wrapped to the column.
    for (const std::string& message : scene.messages) {
        y += drawText(cr, message, centreX, y, column, 1.8 * unit, false, ink, 0.9) + unit;
    }
    if (!scene.notice.empty()) {
        y += drawText(cr, scene.notice, centreX, y, column, 2 * unit, false, ink, 1) + unit;
    }
    if (!scene.history.empty()) {
        y += drawText(cr, scene.history, centreX, y, column, 1.6 * unit, false, ink, 0.75) + unit;
    }
    if (!scene.countdown.empty()) {
        drawText(cr, scene.countdown, centreX, y, column, 2.4 * unit, true, ink, 1);
    }
    cairo_restore(cr);
}

}  // namespace torva
