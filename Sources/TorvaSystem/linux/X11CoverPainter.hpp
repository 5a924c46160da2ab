#pragma once
// Draws the lock cover of one monitor with cairo, its text laid out with pango: the backdrop (the
// blurred snapshot of the screen under the monitor, tinted light or dark, or a solid tone), the
// account's picture (or initials) and name, the password field with one dot per typed character,
// the notice, the history and the countdown. Knows nothing of windows or grabs: the X11 cover hands
// it a snapshot and a cairo context.
//
// One thread at a time; a painter keeps only the prepared backdrop and the loaded picture.

#include <TorvaSystem/ports/LockCoverPort.hpp>

#include <cairo.h>

#include <memory>

namespace torva {

class X11CoverPainter {
  public:
    X11CoverPainter();
    X11CoverPainter(const X11CoverPainter&) = delete;
    X11CoverPainter& operator=(const X11CoverPainter&) = delete;
    ~X11CoverPainter();

    /// Makes the backdrop from `snapshot` (an image surface of the monitor's pixels, any format
    /// cairo reads; null for none): blurred with `look.radius` and tinted, or a solid tone when
    /// `look.solid` or there is no snapshot. The snapshot may be freed when this returns.
    void prepareBackdrop(cairo_surface_t* snapshot, int width, int height, const OverlayLook& look);
    /// Paints the whole monitor (`width` × `height`) on `cr`: the backdrop, then the scene.
    /// With `backdropOnly`, the backdrop alone: what a lock shows first, the scene following.
    void paint(cairo_t* cr, int width, int height, const CoverScene& scene,
               bool backdropOnly = false);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace torva
