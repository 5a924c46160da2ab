// Real notification daemons while the lock is up: dunst and xfce4-notifyd, each on a private
// session bus with a home of its own and told to paint its pop-ups pure cyan, map pop-up after
// pop-up as override-redirect windows at the top of the root's children, where the holder must
// restack its covers above them. The screen is sampled as fast as the server answers, without a
// compositor and under picom with its fades; no sample may show any of a pop-up's pixels.
//
// A pop-up's pixel is found two ways: by its colour (each channel near pure cyan), and as any
// pixel inside the rectangle of a window mapped during the lock that differs from the lock's
// picture taken before the first of them (which also sees a pop-up faded in only a little). Both
// are first shown to see a pop-up on the unlocked screen: a test that cannot see one proves
// nothing.

#include <TorvaSystem/linux/X11Backends.hpp>

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CoverStacking.hpp"
#include "SessionWorld.hpp"
#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t cyan = 0x00ffffU;
constexpr std::uint32_t green = 0x00ff00U;
constexpr int screenWidth = 800;
constexpr int screenHeight = 600;
/// How long pop-ups are sent while the lock is up.
constexpr double lockedMilliseconds = 4000;

/// The cover with the holder built beside the tests, its socket in `folder`.
std::unique_ptr<LockCoverPort> makeTestCover(MainLoop& loop, const std::string& display,
                                             const fs::path& folder) {
    return makeLockCoverPort(
        loop, display, CoverHolderOptions{KAVRA_COVER_PATH, (folder / "cover.socket").string()});
}

/// The root's pixels now, 24-bit RGB; empty when the server gives no picture.
std::vector<std::uint32_t> rootPixels(XTestClient& client) {
    const x11::Reply<xcb_get_image_reply_t> image{
        xcb_get_image_reply(client.get(),
                            xcb_get_image(client.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, client.root(), 0,
                                          0, screenWidth, screenHeight, ~0U),
                            nullptr)};
    if (image == nullptr) {
        ADD_FAILURE() << "no screenshot";
        return {};
    }
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
    const auto count = static_cast<std::size_t>(xcb_get_image_data_length(image.get())) / 4;
    std::vector<std::uint32_t> frame{pixels, pixels + count};
    for (std::uint32_t& p : frame) {
        p &= 0xffffffU;
    }
    return frame;
}

/// Whether `pixel` is near `colour`: each channel within 64, so that a pop-up faded in most of
/// the way counts.
bool near(std::uint32_t pixel, std::uint32_t colour) {
    for (const int shift : {0, 8, 16}) {
        const int a = static_cast<int>((pixel >> shift) & 255U);
        const int b = static_cast<int>((colour >> shift) & 255U);
        if (std::abs(a - b) >= 64) {
            return false;
        }
    }
    return true;
}

std::size_t pixelsNear(const std::vector<std::uint32_t>& frame, std::uint32_t colour) {
    return static_cast<std::size_t>(std::count_if(
        frame.begin(), frame.end(), [colour](std::uint32_t p) { return near(p, colour); }));
}

/// A window's rectangle on the root, its border included.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    auto operator<=>(const Area&) const = default;
};

/// How many pixels inside `area` (clipped to the screen) of a whole frame `matches(index)`.
std::size_t pixelsInside(const Area& area, const std::vector<std::uint32_t>& frame,
                         const std::function<bool(std::size_t)>& matches) {
    if (frame.size() != static_cast<std::size_t>(screenWidth * screenHeight)) {
        return 0;
    }
    std::size_t found = 0;
    for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, screenHeight); ++y) {
        for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, screenWidth); ++x) {
            found += matches(static_cast<std::size_t>(y * screenWidth + x)) ? 1U : 0U;
        }
    }
    return found;
}

std::size_t nearInside(const Area& area, const std::vector<std::uint32_t>& frame,
                       std::uint32_t colour) {
    return pixelsInside(area, frame, [&](std::size_t i) { return near(frame[i], colour); });
}

/// The pixels inside `area` where `frame` differs from `reference`.
std::size_t changedInside(const Area& area, const std::vector<std::uint32_t>& frame,
                          const std::vector<std::uint32_t>& reference) {
    if (reference.size() != frame.size()) {
        return 0;
    }
    return pixelsInside(area, frame, [&](std::size_t i) { return frame[i] != reference[i]; });
}

/// The WM_CLASS of `window`: its instance and class; empty when it has none or is gone.
std::pair<std::string, std::string> windowClass(XTestClient& client, xcb_window_t window) {
    const x11::Reply<xcb_get_property_reply_t> property{xcb_get_property_reply(
        client.get(),
        xcb_get_property(client.get(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
        nullptr)};
    if (property == nullptr) {
        return {};
    }
    const std::string value{
        static_cast<const char*>(xcb_get_property_value(property.get())),
        static_cast<std::size_t>(xcb_get_property_value_length(property.get()))};
    const std::size_t end = value.find('\0');
    if (end == std::string::npos) {
        return {value, {}};
    }
    const std::string rest = value.substr(end + 1);
    return {value.substr(0, end), rest.substr(0, rest.find('\0'))};
}

/// The top-level windows of this WM_CLASS instance.
std::vector<xcb_window_t> classWindows(XTestClient& client, std::string_view instance) {
    std::vector<xcb_window_t> found;
    for (const xcb_window_t window : treeAt(client.get(), client.root()).children) {
        if (windowClass(client, window).first == instance) {
            found.push_back(window);
        }
    }
    return found;
}

/// A window of `client` of one solid colour, override-redirect, mapped.
xcb_window_t paintedWindow(XTestClient& client, std::uint32_t colour, std::int16_t x,
                           std::int16_t y) {
    xcb_connection_t* c = client.get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {colour, 1U};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, client.root(), x, y, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    client.sync();
    return window;
}

/// Runs `loop` until `done()` holds, at most `milliseconds`; whether it held. Each round runs what
/// the loop has or waits 10 ms for it, so that a condition on the server is checked again soon.
bool waitFor(MainLoop& loop, const std::function<bool()>& done, double milliseconds = 10'000) {
    const double deadline = harness::monotonicMilliseconds() + milliseconds;
    for (;;) {
        if (done()) {
            return true;
        }
        if (harness::monotonicMilliseconds() > deadline) {
            return false;
        }
        (void)sd_event_run(loop.native(), 10'000);
    }
}

std::string fileText(const fs::path& path) {
    std::ifstream in{path};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// What the root's other clients do with their windows, as this client's SubstructureNotify on
/// the root tells it: the rectangle of each child of the root, which are mapped now, and every
/// map of a window that is none of the lock's (not named as a cover, no holder's window, not the
/// overlay).
class RootWatch {
  public:
    explicit RootWatch(XTestClient& client) : client_(client) {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(client.get(), client.root(), XCB_CW_EVENT_MASK, &mask);
        client.sync();
        coverAtom_ = client.atom("_KAVRA_COVER");
    }

    struct Mapped {
        xcb_window_t window;
        /// Its WM_CLASS class when it was mapped.
        std::string windowClass;
    };

    /// Handles the events the server has sent so far.
    void update() {
        while (x11::OwnedEvent event{xcb_poll_for_event(client_.get())}) {
            handle(event.get());
        }
    }

    /// Forgets the maps and rectangles seen so far (the windows mapped now stay known).
    void restart() {
        update();
        maps_.clear();
        shown_.clear();
        for (const xcb_window_t window : mapped_) {
            shown_.insert(areas_[window]);
        }
    }

    /// Every map of a window that is none of the lock's since the last restart, in order.
    const std::vector<Mapped>& maps() const { return maps_; }
    /// The rectangles such windows had while mapped since the last restart.
    const std::set<Area>& shown() const { return shown_; }
    /// Whether such a window is mapped now.
    bool anyMapped() const { return !mapped_.empty(); }
    /// The rectangles of such windows mapped now with this WM_CLASS class.
    std::vector<Area> mappedOf(std::string_view windowClass) const {
        std::vector<Area> areas;
        for (const xcb_window_t window : mapped_) {
            if (classes_.count(window) != 0 && classes_.at(window) == windowClass) {
                areas.push_back(areas_.at(window));
            }
        }
        return areas;
    }

  private:
    void handle(xcb_generic_event_t* event) {
        switch (event->response_type & ~0x80) {
            case XCB_CREATE_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (e->parent == client_.root()) {
                    areas_[e->window] = {e->x, e->y, e->width + 2 * e->border_width,
                                         e->height + 2 * e->border_width};
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                if (e->event == client_.root() && e->window != client_.root()) {
                    areas_[e->window] = {e->x, e->y, e->width + 2 * e->border_width,
                                         e->height + 2 * e->border_width};
                    if (mapped_.count(e->window) != 0) {
                        shown_.insert(areas_[e->window]);
                    }
                }
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (e->event == client_.root() && !lockWindow(e->window)) {
                    if (areas_.count(e->window) == 0) {
                        areas_[e->window] = areaOf(e->window);
                    }
                    mapped_.insert(e->window);
                    shown_.insert(areas_[e->window]);
                    maps_.push_back({e->window, classes_[e->window]});
                }
                break;
            }
            case XCB_UNMAP_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
                mapped_.erase(e->window);
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
                mapped_.erase(e->window);
                areas_.erase(e->window);
                classes_.erase(e->window);
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
                if (e->parent != client_.root()) {
                    mapped_.erase(e->window);
                }
                break;
            }
            default:
                break;
        }
    }

    /// Whether `window` is one of the lock's: a cover the root's property names, a holder's
    /// window, or the Composite overlay. Remembers the window's class.
    bool lockWindow(xcb_window_t window) {
        if (isOverlay(client_.get(), client_.root(), window)) {
            return true;
        }
        const auto covers = namedCoverWindows(client_.get(), client_.root(), coverAtom_);
        if (std::find(covers.begin(), covers.end(), window) != covers.end()) {
            return true;
        }
        const auto [instance, windowClass] = test::windowClass(client_, window);
        classes_[window] = windowClass;
        return instance == "kavra-cover";
    }

    Area areaOf(xcb_window_t window) {
        const x11::Reply<xcb_get_geometry_reply_t> geometry{xcb_get_geometry_reply(
            client_.get(), xcb_get_geometry(client_.get(), window), nullptr)};
        if (geometry == nullptr) {
            return {};
        }
        return {geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                geometry->height + 2 * geometry->border_width};
    }

    XTestClient& client_;
    xcb_atom_t coverAtom_ = XCB_ATOM_NONE;
    std::map<xcb_window_t, Area> areas_;
    std::map<xcb_window_t, std::string> classes_;
    std::set<xcb_window_t> mapped_;
    std::set<Area> shown_;
    std::vector<Mapped> maps_;
};

/// A client of the desktop's notification server, as any program that notifies is.
class Notifier {
  public:
    explicit Notifier(const std::string& address) : bus_(address) {
        sd_bus_set_method_call_timeout(bus_.get(), 2'000'000);
    }

    /// A new pop-up, or one that replaces pop-up `replaces`; its id, 0 when refused.
    std::uint32_t notify(const std::string& summary, std::uint32_t replaces = 0) {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        const int r =
            sd_bus_call_method(bus_.get(), name, path, name, "Notify", &error, &reply,
                               "susssasa{sv}i", "kavra-test", replaces, "", summary.c_str(),
                               "A message that arrived while the screen was locked.", 0, 0, 10'000);
        std::uint32_t id = 0;
        if (r >= 0) {
            sd_bus_message_read(reply, "u", &id);
        } else {
            ADD_FAILURE() << "Notify: " << (error.message != nullptr ? error.message : "failed");
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return id;
    }

    void close(std::uint32_t id) {
        sd_bus_error error{};
        const int r = sd_bus_call_method(bus_.get(), name, path, name, "CloseNotification", &error,
                                         nullptr, "u", id);
        if (r < 0) {
            ADD_FAILURE() << "CloseNotification: "
                          << (error.message != nullptr ? error.message : "failed");
        }
        sd_bus_error_free(&error);
    }

  private:
    static constexpr const char* name = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    harness::BusConnection bus_;
};

/// A notification daemon as a desktop runs it, configured to paint its pop-ups pure cyan.
struct Daemon {
    const char* name;
    /// The Debian package that has it.
    const char* package;
    fs::path program;
    /// The WM_CLASS class of its pop-ups.
    const char* windowClass;
    /// Writes its configuration into `home`; its command line.
    std::function<std::vector<std::string>(const fs::path& home)> configure;
    /// Whether it reads its settings from xfconfd, which then runs on its bus before it.
    bool usesXfconf = false;
};

const fs::path xfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";

void writeFile(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream{path} << text;
}

const Daemon dunst{
    "dunst", "dunst", "/usr/bin/dunst", "Dunst", [](const fs::path& home) {
        const fs::path config = home / ".config/dunst/dunstrc";
        std::string urgencies;
        for (const char* urgency : {"urgency_low", "urgency_normal", "urgency_critical"}) {
            urgencies += std::string{"["} + urgency +
                         "]\n    background = \"#00ffff\"\n    foreground = \"#00ffff\"\n"
                         "    frame_color = \"#00ffff\"\n    timeout = 10\n";
        }
        writeFile(config,
                  "[global]\n"
                  "    monitor = 0\n    follow = none\n    width = 300\n    height = 100\n"
                  "    origin = top-right\n    offset = 20x20\n    notification_limit = 0\n"
                  "    indicate_hidden = no\n    transparency = 0\n    separator_height = 0\n"
                  "    padding = 8\n    horizontal_padding = 8\n    frame_width = 2\n"
                  "    frame_color = \"#00ffff\"\n    separator_color = frame\n"
                  "    idle_threshold = 0\n    font = Monospace 8\n    format = \"%s\\n%b\"\n"
                  "    icon_position = off\n    corner_radius = 0\n    progress_bar = false\n" +
                      urgencies);
        return std::vector<std::string>{"/usr/bin/dunst", "-config", config.string()};
    }};

const Daemon xfce4Notifyd{
    "xfce4-notifyd",
    "xfce4-notifyd",
    "/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd",
    "Xfce4-notifyd",
    [](const fs::path& home) {
        writeFile(home / ".themes/KavraTestCyan/xfce-notify-4.0/gtk.css",
                  "#XfceNotifyWindow, #XfceNotifyWindow * {\n"
                  "    background-color: #00ffff; background-image: none; color: #00ffff;\n"
                  "    border-color: #00ffff; border-radius: 0; box-shadow: none;\n"
                  "    text-shadow: none; -gtk-icon-shadow: none;\n"
                  "}\n");
        writeFile(home / ".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-notifyd.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<channel name=\"xfce4-notifyd\" version=\"1.0\">\n"
                  "  <property name=\"theme\" type=\"string\" value=\"KavraTestCyan\"/>\n"
                  "  <property name=\"initial-opacity\" type=\"double\" value=\"1.0\"/>\n"
                  "  <property name=\"do-fadeout\" type=\"bool\" value=\"false\"/>\n"
                  "  <property name=\"do-slideout\" type=\"bool\" value=\"false\"/>\n"
                  "  <property name=\"do-not-disturb\" type=\"bool\" value=\"false\"/>\n"
                  "  <property name=\"notification-log\" type=\"bool\" value=\"false\"/>\n"
                  "</channel>\n");
        return std::vector<std::string>{"/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd"};
    },
    true};

/// A compositor started on the server before anything else, or none.
struct Compositor {
    const char* name;
    const char* package;
    std::vector<std::string> argv;
};

const Compositor noCompositor{"no compositor", "", {}};
// Every window newly mapped fades in (0.03 a step, a step each 10 ms).
const Compositor picom{"picom with fading",
                       "picom",
                       {"/usr/bin/picom", "--config", "/dev/null", "--backend", "xrender",
                        "--fading", "--fade-in-step", "0.03", "--fade-delta", "10"}};

/// The environment of a daemon: only this server and bus, and a home of its own.
std::vector<std::string> daemonEnvironment(const std::string& display, const std::string& bus,
                                           const fs::path& home) {
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    return {"DISPLAY=" + display,
            "DBUS_SESSION_BUS_ADDRESS=" + bus,
            "HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "XDG_DATA_HOME=" + (home / ".local/share").string(),
            "XDG_CACHE_HOME=" + (home / ".cache").string(),
            "XDG_STATE_HOME=" + (home / ".local/state").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8",
            "GDK_BACKEND=x11",
            "GSETTINGS_BACKEND=memory",
            "NO_AT_BRIDGE=1"};
}

/// Waits until the compositor owns the screen's manager selection; whether it did.
bool compositing(XTestClient& client) {
    const xcb_atom_t manager = client.atom("_NET_WM_CM_S0");
    const double deadline = harness::monotonicMilliseconds() + 15'000;
    while (harness::monotonicMilliseconds() < deadline) {
        const x11::Reply<xcb_get_selection_owner_reply_t> owner{xcb_get_selection_owner_reply(
            client.get(), xcb_get_selection_owner(client.get(), manager), nullptr)};
        if (owner != nullptr && owner->owner != XCB_NONE) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

/// What the screen showed while the daemon sent pop-ups during the lock.
struct LockedRun {
    std::size_t samples = 0;
    /// Samples taken while a window none of the lock's was mapped.
    std::size_t samplesWhileMapped = 0;
    std::size_t cycles = 0;
    /// Maps of the daemon's pop-ups, and of any other window none of the lock's.
    std::size_t popUpsMapped = 0;
    std::size_t otherWindowsMapped = 0;
    /// Samples with a pixel of the pop-ups' colour anywhere; with a pixel changed inside a
    /// rectangle of a window mapped during the lock.
    std::size_t samplesWithPopUpColour = 0;
    std::size_t samplesChangedUnderPopUps = 0;
    /// The longest run of samples showing a pop-up either way: its length in milliseconds (from
    /// its first such sample to the first sample after it that showed none), and the most pixels
    /// one sample of it showed.
    double longestShowing = 0;
    std::size_t mostPixels = 0;
};

void popUpsStayBeneathTheLock(const Daemon& daemon, const Compositor& compositor) {
    if (!fs::exists(daemon.program)) {
        GTEST_SKIP() << daemon.program << " is not installed (package " << daemon.package << ")";
    }
    if (daemon.usesXfconf && !fs::exists(xfconfd)) {
        GTEST_SKIP() << xfconfd << " is not installed (package xfconf)";
    }
    if (!compositor.argv.empty() && !fs::exists(compositor.argv.front())) {
        GTEST_SKIP() << compositor.argv.front() << " is not installed (package "
                     << compositor.package << ")";
    }
    SCOPED_TRACE(std::string{daemon.name} + ", " + compositor.name);
    harness::XServer server{harness::XServer::Options{true, screenWidth, screenHeight, true}};
    // The holder's socket, the daemon's bus and its home.
    const harness::TemporaryFolder folder{"kavra-popups"};
    XTestClient client{server.display()};
    RootWatch watch{client};
    if (!compositor.argv.empty()) {
        server.startClient(compositor.argv);
        ASSERT_TRUE(compositing(client)) << compositor.name << " did not start";
    }
    MainLoop loop;
    auto cover = makeTestCover(loop, server.display(), folder.path());
    std::vector<CoverState> states;
    cover->setSinks([&](CoverState state) { states.push_back(state); }, [](const CoverInput&) {});
    // Prepared as the app prepares it when it starts: the holders' windows are mapped (off the
    // screen) well before the lock. A compositor has faded them in once a probe mapped after
    // them shows at its full colour.
    cover->prepare();
    ASSERT_TRUE(waitFor(loop, [&] { return classWindows(client, "kavra-cover").size() >= 2; }));
    const xcb_window_t probe = paintedWindow(client, green, 50, 450);
    ASSERT_TRUE(waitFor(loop, [&] {
        const auto frame = rootPixels(client);
        return !frame.empty() && frame.at(500 * screenWidth + 100) == green;
    })) << "the probe never showed";
    client.destroy(probe);

    // The daemon, on a bus of its own, with a home of its own.
    const harness::PrivateBus bus{folder.path() / "bus"};
    const fs::path home = folder.path() / "home";
    const auto environment = daemonEnvironment(server.display(), bus.address(), home);
    harness::BusConnection watcher{bus.address()};
    const auto argv = daemon.configure(home);
    std::vector<harness::ChildProcess> processes;
    if (daemon.usesXfconf) {
        processes.emplace_back(std::vector<std::string>{xfconfd.string()}, environment,
                               folder.path() / "xfconfd.log");
        ASSERT_TRUE(watcher.waitForName("org.xfce.Xfconf", 10'000))
            << fileText(folder.path() / "xfconfd.log");
    }
    processes.emplace_back(argv, environment, folder.path() / "daemon.log");
    ASSERT_TRUE(watcher.waitForName("org.freedesktop.Notifications", 10'000))
        << daemon.name << " did not take the name: " << fileText(folder.path() / "daemon.log");
    Notifier notifier{bus.address()};

    // Unlocked, a notification shows: its colour inside the daemon's window, and changed pixels
    // there against the screen before it.
    {
        watch.restart();
        const auto before = rootPixels(client);
        ASSERT_EQ(pixelsNear(before, cyan), 0U);
        const std::uint32_t id = notifier.notify("Before the lock");
        ASSERT_NE(id, 0U);
        std::size_t coloured = 0;
        std::size_t changed = 0;
        const double deadline = harness::monotonicMilliseconds() + 10'000;
        while ((coloured == 0 || changed == 0) && harness::monotonicMilliseconds() < deadline) {
            const auto frame = rootPixels(client);
            watch.update();
            for (const Area& area : watch.mappedOf(daemon.windowClass)) {
                coloured = std::max(coloured, nearInside(area, frame, cyan));
                changed = std::max(changed, changedInside(area, frame, before));
            }
            (void)sd_event_run(loop.native(), 0);
        }
        ASSERT_GT(coloured, 0U) << "no pop-up of " << daemon.name << " showed in its colour: "
                                << fileText(folder.path() / "daemon.log");
        ASSERT_GT(changed, 0U) << "no pop-up of " << daemon.name << " changed the screen";
        notifier.close(id);
        ASSERT_TRUE(waitFor(loop, [&] {
            watch.update();
            return !watch.anyMapped() && pixelsNear(rootPixels(client), cyan) == 0;
        })) << "the pop-up stayed after it was closed";
    }

    // Locked, with a solid look: nothing of the screen below shows through, so the lock's
    // picture stays the same until something else shows.
    CoverScene scene;
    scene.look.solid = true;
    cover->raise(scene);
    ASSERT_TRUE(waitFor(loop, [&] {
        return cover->state() == CoverState::inForce && !states.empty() &&
               states.back() == CoverState::inForce;
    }));
    const std::size_t statesBefore = states.size();
    std::vector<std::uint32_t> reference;
    int unchanged = 0;
    ASSERT_TRUE(waitFor(loop, [&] {
        auto frame = rootPixels(client);
        unchanged = frame == reference ? unchanged + 1 : 0;
        reference = std::move(frame);
        return unchanged >= 5;
    })) << "the lock's picture never settled";
    ASSERT_EQ(pixelsNear(reference, cyan), 0U);
    watch.restart();

    // Pop-ups added, replaced and closed in turn while the screen is sampled: two new ones; once
    // one is mapped and two samples have been taken with it (0.4 s in every twentieth round,
    // time for a compositor to fade it in fully), the first replaced; after two more samples,
    // both closed; once none is mapped, the next two.
    LockedRun run;
    enum class Step { sent, shown, replaced, closed } step = Step::sent;
    double stepSince = 0;
    std::size_t samplesInStep = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    double showingSince = -1;
    const auto next = [&](Step to) {
        step = to;
        stepSince = harness::monotonicMilliseconds();
        samplesInStep = 0;
    };
    const auto open = [&] {
        first = notifier.notify("Locked " + std::to_string(run.cycles));
        second = notifier.notify("Also locked " + std::to_string(run.cycles));
        ++run.cycles;
        next(Step::sent);
    };
    const double start = harness::monotonicMilliseconds();
    open();
    while (harness::monotonicMilliseconds() - start < lockedMilliseconds) {
        const auto frame = rootPixels(client);
        const double now = harness::monotonicMilliseconds();
        // The reply comes after every event the server sent before it.
        watch.update();
        ++run.samples;
        ++samplesInStep;
        run.samplesWhileMapped += watch.anyMapped() ? 1U : 0U;
        const std::size_t coloured = pixelsNear(frame, cyan);
        std::size_t changed = 0;
        for (const Area& area : watch.shown()) {
            changed += changedInside(area, frame, reference);
        }
        run.samplesWithPopUpColour += coloured > 0 ? 1U : 0U;
        run.samplesChangedUnderPopUps += changed > 0 ? 1U : 0U;
        if (coloured > 0 || changed > 0) {
            showingSince = showingSince < 0 ? now : showingSince;
            run.mostPixels = std::max({run.mostPixels, coloured, changed});
        } else if (showingSince >= 0) {
            run.longestShowing = std::max(run.longestShowing, now - showingSince);
            showingSince = -1;
        }
        (void)sd_event_run(loop.native(), 0);
        // A step also ends after a second without the daemon's answer, so that a slow daemon
        // still gets new pop-ups.
        const bool late = now - stepSince > 1000;
        switch (step) {
            case Step::sent:
                if (watch.anyMapped() || late) {
                    next(Step::shown);
                }
                break;
            case Step::shown:
                if ((run.cycles % 20 == 0 ? now - stepSince >= 400 : samplesInStep >= 2) || late) {
                    first = notifier.notify("Replaced while locked", first);
                    next(Step::replaced);
                }
                break;
            case Step::replaced:
                if (samplesInStep >= 2 || late) {
                    notifier.close(first);
                    notifier.close(second);
                    next(Step::closed);
                }
                break;
            case Step::closed:
                if (!watch.anyMapped() || late) {
                    open();
                }
                break;
        }
    }
    if (showingSince >= 0) {
        run.longestShowing =
            std::max(run.longestShowing, harness::monotonicMilliseconds() - showingSince);
    }
    watch.update();
    for (const auto& mapped : watch.maps()) {
        (mapped.windowClass == daemon.windowClass ? run.popUpsMapped : run.otherWindowsMapped) += 1;
    }
    std::cout << "[ POP-UPS  ] " << daemon.name << ", " << compositor.name << ": "
              << run.popUpsMapped << " pop-ups mapped (" << run.otherWindowsMapped
              << " other windows) in " << run.cycles << " cycles, " << run.samples << " samples ("
              << run.samplesWhileMapped << " while one was mapped), " << run.samplesWithPopUpColour
              << " with the pop-ups' colour, " << run.samplesChangedUnderPopUps
              << " changed under a pop-up; longest showing " << run.longestShowing
              << " ms, at most " << run.mostPixels << " pixels\n";

    // The daemon kept mapping pop-ups, and not one sample showed any of them.
    EXPECT_GE(run.popUpsMapped, 10U) << "too few pop-ups to tell";
    EXPECT_EQ(run.samplesWithPopUpColour, 0U) << "samples showing a pop-up's colour";
    EXPECT_EQ(run.samplesChangedUnderPopUps, 0U) << "samples changed under a pop-up";
    EXPECT_EQ(cover->state(), CoverState::inForce);
    EXPECT_EQ(states.size(), statesBefore) << "the lock's state changed while pop-ups came";
    cover->lower();
    EXPECT_EQ(cover->state(), CoverState::down);
}

TEST(NotificationPopUpsUnderTheLock, Dunst) {
    popUpsStayBeneathTheLock(dunst, noCompositor);
}

TEST(NotificationPopUpsUnderTheLock, Xfce4Notifyd) {
    popUpsStayBeneathTheLock(xfce4Notifyd, noCompositor);
}

TEST(NotificationPopUpsUnderTheLock, DunstUnderPicom) {
    popUpsStayBeneathTheLock(dunst, picom);
}

TEST(NotificationPopUpsUnderTheLock, Xfce4NotifydUnderPicom) {
    popUpsStayBeneathTheLock(xfce4Notifyd, picom);
}

}  // namespace
}  // namespace torva::test
