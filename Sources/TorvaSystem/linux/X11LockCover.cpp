// The whole-screen lock's cover on X11, the app's half: it paints, the cover holder holds (see
// makeLockCoverPort in X11Backends.hpp for the design, CoverHolderProtocol.hpp for the link).

#include <TorvaSystem/linux/CoverHolderProtocol.hpp>
#include <TorvaSystem/linux/ScopedHandle.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11CoverPainter.hpp>
#include <TorvaSystem/linux/X11CoverRetention.hpp>
#include <TorvaSystem/linux/X11CoverRules.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <cairo-xcb.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

#ifndef KAVRA_COVER_HOLDER
#define KAVRA_COVER_HOLDER "/usr/libexec/kavra/kavra-cover"
#endif

namespace torva {

namespace {

using namespace std::chrono_literals;
using holder::Area;
using holder::HolderMessage;

/// How long the app waits for a holder's answer where it must (attaching, lowering).
constexpr int answerPatienceMs = 2000;
/// How long after an unlock the snapshot segment keeps its pages.
constexpr std::chrono::seconds keepSnapshotPages{60};

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct XcbTraits {
    static constexpr xcb_connection_t* none() { return nullptr; }
    static void free(xcb_connection_t* c) { xcb_disconnect(c); }
};
using ScopedConnection = ScopedHandle<XcbTraits>;

struct CairoDeviceTraits {
    static constexpr cairo_device_t* none() { return nullptr; }
    static void free(cairo_device_t* device) {
        // cairo keeps a device per connection; it must not outlive it.
        cairo_device_finish(device);
        cairo_device_destroy(device);
    }
};
using ScopedCairoDevice = ScopedHandle<CairoDeviceTraits>;

/// A shared-memory segment mapped here and attached to the server.
struct SharedMemory {
    unsigned char* address = nullptr;
    std::size_t size = 0;
    xcb_shm_seg_t segment = XCB_NONE;
};

CoverState stateOf(holder::State state) {
    switch (state) {
        case holder::State::down:
            return CoverState::down;
        case holder::State::raising:
            return CoverState::raising;
        case holder::State::inForce:
            return CoverState::inForce;
        case holder::State::notInForce:
            return CoverState::notInForce;
        case holder::State::handedOver:
            return CoverState::handedOver;
    }
    return CoverState::notInForce;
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

xcb_atom_t existingAtom(xcb_connection_t* c, std::string_view name) {
    const auto answer =
        x11::reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()),
                   &xcb_intern_atom_reply);
    return answer ? answer.reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

/// Runs `use` with a connection of its own to `display` and its screen's root; false when the
/// display cannot be reached.
template <typename Use>
bool withDisplay(const std::string& display, Use use) {
    int number = 0;
    ScopedConnection c{xcb_connect(display.empty() ? nullptr : display.c_str(), &number)};
    if (xcb_connection_has_error(c.get()) != 0) {
        return false;
    }
    const xcb_screen_t* screen = screenOf(c.get(), number);
    if (screen == nullptr) {
        return false;
    }
    use(c.get(), screen->root);
    return true;
}

std::string executableOf(pid_t pid) {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string{} : path.string();
}

std::string canonical(const std::string& path) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

/// One monitor's picture: its painter (which keeps the prepared backdrop) and two pixmaps, painted
/// in turn, so the holder never copies one that is being painted.
struct Face {
    Area area;
    std::unique_ptr<X11CoverPainter> painter;
    xcb_pixmap_t pixmaps[2] = {XCB_NONE, XCB_NONE};
    int current = 0;
    bool painted = false;
};

class X11LockCover final : public LockCoverPort {
  public:
    X11LockCover(MainLoop& loop, std::string display, CoverHolderOptions options)
        : loop_(loop),
          display_(std::move(display)),
          options_(std::move(options)),
          life_(std::make_shared<int>(0)) {
        if (options_.holder.empty()) {
            options_.holder = KAVRA_COVER_HOLDER;
        }
    }

    ~X11LockCover() override {
        // Up: the process goes without an unlock; the holder keeps the lock alone. Down: the
        // holder, parked, ends with its link. The spare ends with its link either way.
        closeSpare();
        closeHolder();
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
        failedStarts_ = 0;
        if (!connect()) {
            setState(CoverState::notInForce);
            return;
        }
        if (!holder_ && !attach()) {
            spawnHolder();
        }
        if (!holder_) {
            // Nothing can hold the screen: the lock is not in force, and lower() resets.
            setState(CoverState::notInForce);
            return;
        }
        if (holderState_ != holder::State::down) {
            // A holder left up by an earlier instance: it already holds the screen; it gets our
            // pictures for its covers.
            tookOver_ = false;
            setState(stateOf(holderState_));
            paintFaces(holderAreas_, nullptr);
            sendFrames(holder::Type::raise);
            spawnSpare();
            sendStandBy();
            return;
        }
        const std::vector<Area> areas = readMonitors();
        paintFaces(areas, &areas);
        setState(CoverState::raising);
        sendFrames(holder::Type::raise);
        spawnSpare();
        sendStandBy();
    }

    void show(const CoverScene& scene) override {
        if (state_ == CoverState::down || !c_) {
            return;
        }
        const bool newLook = scene.look != scene_.look;
        scene_ = scene;
        for (Face& face : faces_) {
            if (newLook) {
                // The snapshot is gone: a new look is drawn over a solid backdrop.
                face.painter->prepareBackdrop(nullptr, face.area.width, face.area.height,
                                              scene_.look);
            }
            paint(face);
        }
        sync();
        sendFrames(holder::Type::frames);
        sendStandBy();
    }

    void lower() override {
        // What the holders said and did since the loop last ran counts first: a holder that died
        // meanwhile has been replaced by the spare, and the spare is the one to lower.
        catchUp();
        for (int tries = 0; holder_ && tries < 2; ++tries) {
            lowering_ = true;
            send(plain(holder::Type::lower));
            const bool down = awaitHolder([this] { return holderState_ == holder::State::down; });
            lowering_ = false;
            if (down) {
                break;
            }
            if (holderBroken_ && spare_ && state_ != CoverState::down) {
                // It died on the way: the spare has the screen.
                promote(holder::State::raising);
                continue;
            }
            // A holder that does not answer is ended; what it left is removed below.
            killHolder();
        }
        if (!holder_) {
            removeRetained();
        }
        freeFaces();
        setState(CoverState::down);
        sendStandBy();
        scheduleGiveBack();
    }

    CoverState state() const override { return state_; }

    bool retainedCover() const override {
        auto* self = const_cast<X11LockCover*>(this);
        if (self->holder_ || self->attach()) {
            return self->tookOver_ && self->holderState_ != holder::State::down;
        }
        bool found = false;
        withDisplay(display_, [&found](xcb_connection_t* c, xcb_window_t root) {
            found = !cover::retainedCoverClients(c, root, existingAtom(c, cover::coverProperty),
                                                 std::nullopt)
                         .empty();
        });
        return found;
    }

    void prepare() override {
        if (state_ != CoverState::down || !connect()) {
            return;
        }
        if (!holder_ && !attach()) {
            spawnHolder();
        }
        spawnSpare();
    }

    void keepPasswordState(const CoverPasswordState& state) override {
        kept_ = state;
        sendPolicy();
    }

    std::optional<CoverPasswordState> takeOverState() override {
        if (!holder_) {
            attach();
        }
        if (!holder_ || holderState_ == holder::State::down || !adopted_) {
            return std::nullopt;
        }
        return adopted_;
    }

    void letGo() override {
        if (state_ != CoverState::down) {
            send(plain(holder::Type::letGo));
        }
    }

    void holdAgain() override {
        if (state_ != CoverState::down) {
            send(plain(holder::Type::holdAgain));
        }
    }

  private:
    const char* displayName() const { return display_.empty() ? nullptr : display_.c_str(); }
    xcb_window_t root() const { return screen_->root; }

    // --- The app's own connection: snapshots and pictures ----------------------------------

    bool connect() {
        if (c_ && xcb_connection_has_error(c_.get()) == 0) {
            return true;
        }
        disconnect();
        int number = 0;
        c_.reset(xcb_connect(displayName(), &number));
        screen_ = xcb_connection_has_error(c_.get()) == 0 ? screenOf(c_.get(), number) : nullptr;
        visual_ = screen_ != nullptr ? visualOf(*screen_) : nullptr;
        if (visual_ == nullptr) {
            disconnect();
            return false;
        }
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c_.get(), &xcb_randr_id);
        if (randr != nullptr && randr->present != 0) {
            const auto version = x11::reply(c_.get(), xcb_randr_query_version(c_.get(), 1, 5),
                                            &xcb_randr_query_version_reply);
            monitorsKnown_ =
                version && (version.reply->major_version > 1 || version.reply->minor_version >= 5);
        }
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c_.get(), &xcb_shm_id);
        sharedMemoryOffered_ = shm != nullptr && shm->present != 0;
        return true;
    }

    void disconnect() {
        freeFaces();
        detachSharedMemory();
        device_.reset();
        c_.reset();
        screen_ = nullptr;
        visual_ = nullptr;
    }

    /// A round trip: every picture request sent is done in the server.
    void sync() {
        free(xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
    }

    std::vector<Area> readMonitors() {
        xcb_connection_t* c = c_.get();
        const auto geometryCookie = xcb_get_geometry(c, root());
        std::optional<xcb_randr_get_monitors_cookie_t> monitorsCookie;
        if (monitorsKnown_) {
            monitorsCookie = xcb_randr_get_monitors(c, root(), 1);
        }
        const auto geometry = x11::reply(c, geometryCookie, &xcb_get_geometry_reply);
        std::vector<cover::Monitor> monitors;
        if (monitorsCookie) {
            if (const auto answer = x11::reply(c, *monitorsCookie, &xcb_randr_get_monitors_reply)) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(answer.reply.get());
                     it.rem > 0; xcb_randr_monitor_info_next(&it)) {
                    monitors.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
                }
            }
        }
        return cover::monitorAreas(geometry ? geometry.reply->width : screen_->width_in_pixels,
                                   geometry ? geometry.reply->height : screen_->height_in_pixels,
                                   monitors);
    }

    /// Faces for `areas`: those already painted for an area are kept, the rest made, with a
    /// snapshot of the screen under them when `snapshotAreas` lists them (else a solid backdrop).
    void paintFaces(const std::vector<Area>& areas, const std::vector<Area>* snapshotAreas) {
        std::vector<Face> faces;
        std::vector<Area> fresh;
        for (const Area& area : areas) {
            const auto kept = std::find_if(faces_.begin(), faces_.end(),
                                           [&](const Face& face) { return face.area == area; });
            if (kept != faces_.end()) {
                faces.push_back(std::move(*kept));
                faces_.erase(kept);
            } else {
                fresh.push_back(area);
            }
        }
        freeFaces();
        std::vector<Surface> snapshots;
        std::size_t bytes = 0;
        if (snapshotAreas != nullptr) {
            for (const Area& area : fresh) {
                bytes += std::size_t{area.width} * area.height * 4;
            }
            makeRoomInSharedMemory(bytes);
            std::size_t offset = 0;
            for (const Area& area : fresh) {
                snapshots.push_back(snapshot(area, offset));
                offset += std::size_t{area.width} * area.height * 4;
            }
        }
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            Face face;
            face.area = fresh[i];
            face.painter = std::make_unique<X11CoverPainter>();
            face.painter->prepareBackdrop(i < snapshots.size() ? snapshots[i].get() : nullptr,
                                          face.area.width, face.area.height, scene_.look);
            faces.push_back(std::move(face));
        }
        wipeSnapshots(snapshots, bytes);
        faces_ = std::move(faces);
        for (Face& face : faces_) {
            paint(face);
        }
        sync();
    }

    /// The screen as it was must not stay in memory: snapshots of their own are wiped, and the
    /// shared segment.
    void wipeSnapshots(std::vector<Surface>& snapshots, std::size_t bytes) {
        for (const Surface& shot : snapshots) {
            unsigned char* data = shot ? cairo_image_surface_get_data(shot.get()) : nullptr;
            const bool shared = data >= shm_.address && data < shm_.address + shm_.size;
            if (data != nullptr && !shared) {
                explicit_bzero(
                    data, static_cast<std::size_t>(cairo_image_surface_get_stride(shot.get())) *
                              static_cast<std::size_t>(cairo_image_surface_get_height(shot.get())));
            }
        }
        snapshots.clear();
        if (shm_.address != nullptr) {
            explicit_bzero(shm_.address, std::min(bytes, shm_.size));
        }
    }

    void freeFaces() {
        for (Face& face : faces_) {
            for (xcb_pixmap_t& pixmap : face.pixmaps) {
                if (pixmap != XCB_NONE && c_) {
                    xcb_free_pixmap(c_.get(), pixmap);
                }
                pixmap = XCB_NONE;
            }
        }
        faces_.clear();
    }

    /// Paints `face` into its other pixmap; false (and the face as it was) when that fails.
    bool paint(Face& face) {
        const int next = face.painted ? 1 - face.current : face.current;
        xcb_pixmap_t& pixmap = face.pixmaps[next];
        if (pixmap == XCB_NONE) {
            pixmap = xcb_generate_id(c_.get());
            if (x11::check(c_.get(),
                           xcb_create_pixmap_checked(c_.get(), screen_->root_depth, pixmap, root(),
                                                     face.area.width, face.area.height))) {
                pixmap = XCB_NONE;
                return false;
            }
        }
        cairo_surface_t* surface =
            cairo_xcb_surface_create(c_.get(), pixmap, visual_, face.area.width, face.area.height);
        if (!device_ && cairo_surface_get_device(surface) != nullptr) {
            device_.reset(cairo_device_reference(cairo_surface_get_device(surface)));
        }
        cairo_t* cr = cairo_create(surface);
        face.painter->paint(cr, face.area.width, face.area.height, scene_);
        const bool painted = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
        if (painted) {
            // What a pixmap that failed to paint holds is not ours to show: the holder keeps the
            // picture it has.
            face.current = next;
            face.painted = true;
        }
        return painted;
    }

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
        const xcb_shm_seg_t segment = xcb_generate_id(c_.get());
        const bool attached =
            mapped &&
            !x11::check(c_.get(), xcb_shm_attach_checked(c_.get(), segment,
                                                         static_cast<std::uint32_t>(id), 0));
        // Marked for removal once both have it: nothing outlives them.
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

    /// The snapshot segment stays attached for the next lock (its pages already written: a
    /// snapshot into fresh pages takes twice as long), but not for ever: once an unlock is a
    /// minute old its pages go back, to the server as well (they are shared), and the next lock
    /// writes into new ones.
    void scheduleGiveBack() {
        giveBack_ = loop_.after(keepSnapshotPages, [this] {
            if (state_ == CoverState::down && shm_.address != nullptr) {
                ::madvise(shm_.address, shm_.size, MADV_REMOVE);
            }
        });
    }

    void detachSharedMemory() {
        if (shm_.address == nullptr) {
            return;
        }
        if (c_ && xcb_connection_has_error(c_.get()) == 0) {
            xcb_shm_detach(c_.get(), shm_.segment);
        }
        shmdt(shm_.address);
        shm_ = SharedMemory{};
    }

    /// The pixels of `area` of the root as they are now; null when the server's pixels are not
    /// 32-bit little-endian true colour (the painter then draws a solid backdrop).
    Surface snapshot(const Area& area, std::size_t offset) {
        const xcb_setup_t* setup = xcb_get_setup(c_.get());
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
        xcb_connection_t* c = c_.get();
        const std::size_t bytes = std::size_t{area.width} * area.height * 4;
        if (shm_.address != nullptr && offset + bytes <= shm_.size) {
            // The server writes the pixels into our memory: nothing crosses the socket.
            const auto shared =
                x11::reply(c,
                           xcb_shm_get_image(c, root(), area.x, area.y, area.width, area.height,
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
        const auto image = x11::reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), area.x,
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

    /// Covers left by an earlier instance, or by a holder that no longer answers: removed by
    /// killing their client. A client still connected is only disconnected by the first kill
    /// (its close-down mode keeps its covers); the next kill frees them.
    void removeRetained() {
        withDisplay(display_, [](xcb_connection_t* c, xcb_window_t root) {
            const xcb_atom_t atom = existingAtom(c, cover::coverProperty);
            for (int round = 0; round < 3; ++round) {
                const auto clients = cover::retainedCoverClients(c, root, atom, std::nullopt);
                if (clients.empty()) {
                    break;
                }
                cover::killClients(c, clients);
            }
            if (atom != XCB_ATOM_NONE) {
                (void)x11::check(c, xcb_delete_property_checked(c, root, atom));
            }
        });
    }

    // --- The holder ------------------------------------------------------------------------

    static HolderMessage plain(holder::Type type) {
        HolderMessage message;
        message.type = type;
        return message;
    }

    void sendFrames(holder::Type type) {
        HolderMessage message = plain(type);
        for (const Face& face : faces_) {
            if (message.count < holder::maxCovers && face.painted) {
                message.frames[message.count++] = {face.area, face.pixmaps[face.current]};
            }
        }
        send(message);
    }

    void sendPolicy() {
        if (!kept_) {
            return;
        }
        HolderMessage message = plain(holder::Type::policy);
        message.failures = std::max<std::int64_t>(0, kept_->failures);
        message.cooldownLeft =
            std::isfinite(kept_->cooldownLeft) ? std::max(0.0, kept_->cooldownLeft) : 0.0;
        message.passwordsPaused = kept_->passwordsPaused;
        message.freeAttempts = std::max<std::int64_t>(0, kept_->backoff.freeAttempts);
        for (const double step : kept_->backoff.schedule) {
            if (message.scheduleLength < holder::maxSchedule && std::isfinite(step)) {
                message.schedule[message.scheduleLength++] = step;
            }
        }
        if (kept_->markerPath.size() <= holder::textBytes) {
            std::memcpy(message.text, kept_->markerPath.data(), kept_->markerPath.size());
            message.textLength = static_cast<std::uint32_t>(kept_->markerPath.size());
        }
        send(message);
    }

    void send(const HolderMessage& message) {
        if (!holder_ || !sendPacket(holder_.get(), message)) {
            // Read from the loop: the watch hears the hang-up and starts another.
            holderBroken_ = holderBroken_ || static_cast<bool>(holder_);
        }
    }

    /// Sends one message; a full socket is waited for (a holder busy for a moment is no dead
    /// one), 500 ms at most. False when the other end is gone or does not read.
    static bool sendPacket(int fd, const HolderMessage& message) {
        for (int waits = 0;; ++waits) {
            const ssize_t sent = ::send(fd, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent == static_cast<ssize_t>(sizeof message)) {
                return true;
            }
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || waits >= 5) {
                return false;
            }
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, 100);
        }
    }

    /// Reads what the holders sent since the loop last ran, and acts on a holder that died.
    void catchUp() {
        if (spare_) {
            readSpare();
        }
        if (holder_) {
            readHolder();
            if (holderBroken_) {
                holderGone();
            }
        }
    }

    /// A holder of our own, parked, on its link.
    void spawnHolder() {
        ScopedFd fd;
        const pid_t pid = spawnProcess(fd);
        if (pid <= 0) {
            return;
        }
        holderPid_ = pid;
        link(std::move(fd), holder::State::down);
        adopted_.reset();
        sendPolicy();
    }

    /// A spare holder, parked, watching the one in use: it takes the screen the moment that one
    /// ends, before the app has heard of it. Kept between locks, as the holder is.
    void spawnSpare() {
        if (spare_) {
            return;
        }
        const pid_t pid = spawnProcess(spare_);
        if (pid <= 0) {
            return;
        }
        sparePid_ = pid;
        spareWatch_ =
            loop_.watchFd(spare_.get(), MainLoop::readable, [this](std::uint32_t) { readSpare(); });
    }

    /// Tells the spare which holder to watch and what it shows (nothing while down).
    void sendStandBy() {
        if (!spare_) {
            return;
        }
        HolderMessage message = plain(holder::Type::standBy);
        if (state_ != CoverState::down && holderPid_ > 0) {
            message.watchPid = static_cast<std::int32_t>(holderPid_);
            for (const Face& face : faces_) {
                if (message.count < holder::maxCovers && face.painted) {
                    message.frames[message.count++] = {face.area, face.pixmaps[face.current]};
                }
            }
        }
        if (!sendPacket(spare_.get(), message)) {
            closeSpare();
        }
    }

    void readSpare() {
        HolderMessage message;
        for (;;) {
            const ssize_t got =
                ::recv(spare_.get(), &message, sizeof message, MSG_TRUNC | MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (got <= 0 || !holder::valid(message, static_cast<std::size_t>(got))) {
                closeSpare();
                return;
            }
            if (message.type == holder::Type::state && message.state != holder::State::down) {
                // The holder in use ended and the spare took the screen.
                promote(message.state);
                return;
            }
        }
    }

    void closeSpare() {
        spareWatch_.cancel();
        spare_.reset();
        sparePid_ = -1;
    }

    /// The spare becomes the holder in use (the old one ended); another spare is started.
    void promote(holder::State state) {
        watch_.cancel();
        holder_.reset();
        ScopedFd fd = std::move(spare_);
        const pid_t pid = sparePid_;
        closeSpare();
        holderPid_ = pid;
        link(std::move(fd), state);
        adopted_.reset();
        tookOver_ = false;
        sendPolicy();
        if (state_ != CoverState::down) {
            setState(stateOf(state));
            sendFrames(holder::Type::raise);
        }
        spawnSpare();
        sendStandBy();
    }

    /// Starts the holder program with its end of a socket pair as descriptor 3; its pid (and
    /// `fd`, ours), or -1.
    pid_t spawnProcess(ScopedFd& fd) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            return -1;
        }
        ScopedFd ours{pair[0]};
        ScopedFd theirs{pair[1]};
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string_view{*entry}.substr(0, 8) != "DISPLAY=") {
                environment.emplace_back(*entry);
            }
        }
        if (const char* name = display_.empty() ? std::getenv("DISPLAY") : display_.c_str()) {
            environment.push_back(std::string{"DISPLAY="} + name);
        }
        std::vector<char*> envp;
        envp.reserve(environment.size() + 1);
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        // The socket's folder, private to this user.
        if (!options_.socket.empty()) {
            std::error_code error;
            const auto folder = std::filesystem::path{options_.socket}.parent_path();
            std::filesystem::create_directories(folder.parent_path(), error);
            ::mkdir(folder.c_str(), 0700);
        }
        std::string program = options_.holder;
        std::string socketFlag = "--socket";
        std::string socketPath = options_.socket;
        std::vector<char*> argv{program.data()};
        if (!socketPath.empty()) {
            argv.push_back(socketFlag.data());
            argv.push_back(socketPath.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        // A group of its own: a terminal's Ctrl+C to the app does not reach it.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        pid_t pid = -1;
        const int error =
            ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            return -1;
        }
        // Reaped when it ends; its pid is never reused while the watch stands.
        children_[pid] = loop_.watchChild(pid, [this, pid](int) {
            if (holderPid_ == pid) {
                holderPid_ = -1;
            }
            loop_.post([this, pid, alive = std::weak_ptr<int>(life_)] {
                if (!alive.expired()) {
                    children_.erase(pid);
                }
            });
        });
        ::fcntl(ours.get(), F_SETFL, O_NONBLOCK);
        fd = std::move(ours);
        return pid;
    }

    void link(ScopedFd fd, holder::State state) {
        holder_ = std::move(fd);
        holderState_ = state;
        holderHeld_ = state == holder::State::inForce;
        holderBroken_ = false;
        watch_ = loop_.watchFd(holder_.get(), MainLoop::readable, [this](std::uint32_t) {
            readHolder();
            if (holderBroken_) {
                holderGone();
            }
        });
    }

    /// Attaches to a holder an earlier instance left (it holds a lock alone); whether one answered.
    bool attach() {
        if (options_.socket.empty() || options_.socket.size() >= sizeof(sockaddr_un::sun_path)) {
            return false;
        }
        ScopedFd fd{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, options_.socket.data(), options_.socket.size());
        if (!fd ||
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        // Only a holder of this user, running the holder program.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != ::getuid() ||
            canonical(executableOf(peer.pid)) != canonical(options_.holder)) {
            return false;
        }
        ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
        link(std::move(fd), holder::State::down);
        adopted_.reset();
        holderPid_ = peer.pid;
        tookOver_ = true;
        // It answers with what it kept, then its state; a holder that has another app closes.
        if (!awaitHolder([this] { return adopted_.has_value() && stateHeard_; })) {
            closeHolder();
            return false;
        }
        sendPolicy();
        return true;
    }

    /// Reads the holder's messages until `done` holds, for at most two seconds; false when it did
    /// not come (or the holder went).
    template <typename Done>
    bool awaitHolder(Done done) {
        stateHeard_ = false;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds{answerPatienceMs};
        while (holder_ && !holderBroken_ && !done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fd{holder_.get(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                return false;
            }
            readHolder();
        }
        return holder_ && !holderBroken_ && done();
    }

    void readHolder() {
        HolderMessage message;
        while (holder_ && !holderBroken_) {
            const ssize_t got =
                ::recv(holder_.get(), &message, sizeof message, MSG_TRUNC | MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            if (got <= 0 || !holder::valid(message, static_cast<std::size_t>(got))) {
                holderBroken_ = true;
                break;
            }
            heard(message);
        }
        explicit_bzero(&message, sizeof message);
    }

    void heard(const HolderMessage& message) {
        switch (message.type) {
            case holder::Type::state: {
                stateHeard_ = true;
                if (message.state == holder::State::down && state_ != CoverState::down &&
                    !lowering_) {
                    // A new holder's first word, before it has the raise: nothing has changed.
                    break;
                }
                holderState_ = message.state;
                holderHeld_ = holderHeld_ || message.state == holder::State::inForce;
                holderAreas_.clear();
                for (std::size_t i = 0; i < message.count; ++i) {
                    holderAreas_.push_back(message.frames[i].area);
                }
                if (state_ != CoverState::down && !lowering_) {
                    repaintForHolderAreas();
                    setState(stateOf(holderState_));
                }
                break;
            }
            case holder::Type::input: {
                if (state_ == CoverState::down || !onInput_) {
                    break;
                }
                CoverInput input;
                input.kind = static_cast<CoverInput::Kind>(message.input);
                input.text.assign(message.text, message.textLength);
                typedInputs_.push_back(std::move(input));
                postInputs();
                break;
            }
            case holder::Type::adopted: {
                CoverPasswordState state;
                state.failures = message.failures;
                state.cooldownLeft = message.cooldownLeft;
                state.passwordsPaused = message.passwordsPaused;
                adopted_ = state;
                break;
            }
            case holder::Type::button:
                break;
            default:
                // What only an app sends.
                holderBroken_ = true;
                break;
        }
    }

    /// Keys reach the owner from the loop, in order, never from inside a call of the owner's.
    void postInputs() {
        if (inputsPosted_) {
            return;
        }
        inputsPosted_ = true;
        const std::weak_ptr<int> alive = life_;
        loop_.post([this, alive] {
            if (alive.expired()) {
                return;
            }
            inputsPosted_ = false;
            while (!typedInputs_.empty()) {
                CoverInput input = std::move(typedInputs_.front());
                typedInputs_.erase(typedInputs_.begin());
                if (onInput_ && state_ != CoverState::down) {
                    onInput_(input);
                }
                // What was typed may be part of a password.
                explicit_bzero(input.text.data(), input.text.size());
            }
        });
    }

    /// The holder's covers changed (a monitor came or went): pictures for the new areas.
    void repaintForHolderAreas() {
        const bool same = holderAreas_.size() == faces_.size() &&
                          std::all_of(holderAreas_.begin(), holderAreas_.end(), [&](const Area& a) {
                              return std::any_of(faces_.begin(), faces_.end(),
                                                 [&](const Face& face) { return face.area == a; });
                          });
        if (same || !c_) {
            return;
        }
        paintFaces(holderAreas_, nullptr);
        sendFrames(holder::Type::frames);
        sendStandBy();
    }

    /// The holder went while up: another takes the screen at once (the covers the last one left
    /// hide it meanwhile); while down, the next raise starts one.
    void holderGone() {
        if (spare_ && state_ != CoverState::down) {
            // A spare that is running (it would have closed its link had it died) takes over.
            promote(holder::State::raising);
            return;
        }
        if (state_ != CoverState::down && !mayReplace()) {
            // Holders that die as they start (a broken install, an upgrade under way): no more
            // are started for this lock; the lock is not in force and the system lock takes over.
            closeHolder();
            closeSpare();
            setState(CoverState::notInForce);
            return;
        }
        closeHolder();
        if (state_ == CoverState::down || !c_) {
            return;
        }
        spawnHolder();
        spawnSpare();
        sendStandBy();
        if (!holder_) {
            setState(CoverState::notInForce);
            return;
        }
        setState(CoverState::raising);
        sendFrames(holder::Type::raise);
    }

    /// Whether another holder may replace one that died: not after three in a row that died
    /// before they held the screen (a holder that held it may be replaced any number of times).
    bool mayReplace() {
        failedStarts_ = holderHeld_ ? 0 : failedStarts_ + 1;
        holderHeld_ = false;
        return failedStarts_ < 3;
    }

    void closeHolder() {
        tookOver_ = false;
        watch_.cancel();
        holder_.reset();
        holderState_ = holder::State::down;
        holderBroken_ = false;
        adopted_.reset();
        typedInputs_.clear();
    }

    void killHolder() {
        if (holderPid_ > 0) {
            ::kill(holderPid_, SIGKILL);
        }
        closeHolder();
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
    CoverHolderOptions options_;
    StateSink onState_;
    InputSink onInput_;
    CoverScene scene_;
    CoverState state_ = CoverState::down;
    CoverState reported_ = CoverState::down;

    ScopedConnection c_;
    const xcb_screen_t* screen_ = nullptr;
    xcb_visualtype_t* visual_ = nullptr;
    ScopedCairoDevice device_;
    bool monitorsKnown_ = false;
    bool sharedMemoryOffered_ = false;
    SharedMemory shm_;
    std::vector<Face> faces_;

    ScopedFd holder_;
    pid_t holderPid_ = -1;
    holder::State holderState_ = holder::State::down;
    std::vector<Area> holderAreas_;
    bool holderBroken_ = false;
    bool stateHeard_ = false;
    bool lowering_ = false;
    /// The holder was left up by an earlier instance and has no picture of ours yet.
    bool tookOver_ = false;
    std::optional<CoverPasswordState> kept_;
    std::optional<CoverPasswordState> adopted_;
    std::vector<CoverInput> typedInputs_;
    bool inputsPosted_ = false;
    MainLoop::Source watch_;
    ScopedFd spare_;
    pid_t sparePid_ = -1;
    MainLoop::Source spareWatch_;
    MainLoop::Source giveBack_;
    std::map<pid_t, MainLoop::Source> children_;
    /// Holders in a row that died before they held the screen, and whether the one in use has.
    int failedStarts_ = 0;
    bool holderHeld_ = false;
    /// Expires with this object: posted reports check it.
    std::shared_ptr<int> life_;
};

}  // namespace

std::unique_ptr<LockCoverPort> makeLockCoverPort(MainLoop& loop, std::string display,
                                                 CoverHolderOptions options) {
    return std::make_unique<X11LockCover>(loop, std::move(display), std::move(options));
}

}  // namespace torva
