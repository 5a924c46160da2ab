/*
 * Turns the X server's monitor layout into rectangles, each with a primary flag. The constructor
 * settles once whether RandR can list monitors; request() then queues the question and collect()
 * waits for the answer, so a Pending is good for one collect(). An empty optional means the read
 * failed, while a successful read holds at least one monitor.
 */
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Displays.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

namespace torva {

X11MonitorSource::X11MonitorSource(X11Connection& x) : x_(x) {
    const auto* data = xcb_get_extension_data(x_.get(), &xcb_randr_id);
    if (data != nullptr && data->present != 0) {
        const auto version = x11::reply(x_.get(), xcb_randr_query_version(x_.get(), 1, 5),
                                        &xcb_randr_query_version_reply);
        // Version 1.4 gives false, 1.5 and 2.0 give true; with no reply it stays false and reads
        // use the screen size.
        hasMonitors_ =
            version && (version.reply->major_version > 1 ||
                        (version.reply->major_version == 1 && version.reply->minor_version >= 5));
    }
}

X11MonitorSource::Pending X11MonitorSource::request() {
    Pending pending;
    if (hasMonitors_) {
        pending.randr = true;
        // The final 1 asks for active monitors only.
        pending.cookie = xcb_randr_get_monitors(x_.get(), x_.root(), 1);
    }
    return pending;
}

std::optional<std::vector<Monitor>> X11MonitorSource::collect(const Pending& pending) {
    std::vector<Monitor> monitors;
    if (pending.randr) {
        const auto answer = x11::reply(x_.get(), pending.cookie, &xcb_randr_get_monitors_reply);
        // Returns early so that a failed read is not mistaken for a one-monitor layout.
        if (!answer) {
            return std::nullopt;
        }
        for (auto it = xcb_randr_get_monitors_monitors_iterator(answer.reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            monitors.push_back(Monitor{
                Rect{static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                     static_cast<double>(it.data->width), static_cast<double>(it.data->height)},
                it.data->primary != 0});
        }
    }
    if (monitors.empty()) {
        // The screen's size is setup data held by the client, readable even after the connection
        // is lost, hence this check first.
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

namespace {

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
    X11MonitorSource monitors_;
};

// Without an X display every answer is the one of a failed call.
class AbsentDisplays final : public DisplayPort {
  public:
    std::optional<std::vector<Monitor>> monitors() override { return std::nullopt; }
};

}  // namespace

// The port borrows the connection, which must outlive it; creating it may wait on the version
// query.
std::unique_ptr<DisplayPort> makeDisplayPort(X11Connection* connection) {
    if (connection == nullptr) {
        return std::make_unique<AbsentDisplays>();
    }
    return std::make_unique<X11Displays>(*connection);
}

}  // namespace torva
