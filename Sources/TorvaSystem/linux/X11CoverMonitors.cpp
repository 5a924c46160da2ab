/*
 * Asks the server for the root window's size and, if allowed, its monitors, then leaves the
 * cutting into areas to `monitorAreas`.
 */
#include <TorvaSystem/linux/X11CoverMonitors.hpp>

#include <TorvaSystem/linux/X11CoverRules.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <xcb/randr.h>

#include <optional>

namespace torva::cover {

std::vector<holder::Area> readCoverAreas(xcb_connection_t* c, const xcb_screen_t& screen,
                                         bool monitorsKnown) {
    // Both requests go out before either reply is awaited, so the two answers cost one round trip.
    const auto geometryCookie = xcb_get_geometry(c, screen.root);
    std::optional<xcb_randr_get_monitors_cookie_t> monitorsCookie;
    if (monitorsKnown) {
        monitorsCookie = xcb_randr_get_monitors(c, screen.root, 1);
    }
    const auto geometry = x11::reply(c, geometryCookie, &xcb_get_geometry_reply);
    std::vector<Monitor> monitors;
    if (monitorsCookie) {
        // A failed reply leaves `monitors` empty, just as when `monitorsKnown` is false.
        if (const auto answer = x11::reply(c, *monitorsCookie, &xcb_randr_get_monitors_reply)) {
            // The iterator points into the reply's memory, so `answer` must outlive the loop; the
            // rectangles are copied out.
            for (auto it = xcb_randr_get_monitors_monitors_iterator(answer.reply.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                monitors.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
            }
        }
    }
    // `screen` keeps the size from connection time: after a resize from 1920x1080 to 2560x1440
    // only the geometry reply says 2560x1440.
    return monitorAreas(geometry ? geometry.reply->width : screen.width_in_pixels,
                        geometry ? geometry.reply->height : screen.height_in_pixels, monitors);
}

}  // namespace torva::cover
