#include <TorvaSystem/linux/X11CoverPictures.hpp>

#include <TorvaSystem/linux/X11CoverMonitors.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <cairo-xcb.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/randr.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace torva {

namespace {

using Area = holder::Area;

/// How long after the pictures are let go the snapshot segment keeps its pages.
constexpr std::chrono::seconds keepSnapshotPages{60};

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

}  // namespace

const xcb_screen_t* screenOf(xcb_connection_t* c, int number) {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
        if (i == number) {
            return screens.data;
        }
    }
    return nullptr;
}

X11CoverPictures::X11CoverPictures(MainLoop& loop, std::string display)
    : loop_(loop), display_(std::move(display)) {}

X11CoverPictures::~X11CoverPictures() {
    disconnect();
}

void X11CoverPictures::repaint(const CoverScene& scene) {
    if (!c_) {
        return;
    }
    const bool newLook = scene.look != scene_.look;
    scene_ = scene;
    for (Face& face : faces_) {
        if (newLook) {
            // The snapshot is gone: a new look is drawn over a solid backdrop.
            face.painter->prepareBackdrop(nullptr, face.area.width, face.area.height, scene_.look);
        }
        paint(face);
    }
    sync();
}

bool X11CoverPictures::shows(const std::vector<Area>& areas) const {
    return areas.size() == faces_.size() &&
           std::all_of(areas.begin(), areas.end(), [&](const Area& a) {
               return std::any_of(faces_.begin(), faces_.end(),
                                  [&](const Face& face) { return face.area == a; });
           });
}

std::vector<holder::Frame> X11CoverPictures::frames() const {
    std::vector<holder::Frame> frames;
    for (const Face& face : faces_) {
        if (face.painted) {
            frames.push_back({face.area, face.pixmaps[face.current]});
        }
    }
    return frames;
}

void X11CoverPictures::letGo() {
    freeFaces();
    scheduleGiveBack();
}

bool X11CoverPictures::connect() {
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

void X11CoverPictures::disconnect() {
    freeFaces();
    detachSharedMemory();
    device_.reset();
    c_.reset();
    screen_ = nullptr;
    visual_ = nullptr;
}

/// A round trip: every picture request sent is done in the server.
void X11CoverPictures::sync() {
    free(xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
}

std::vector<Area> X11CoverPictures::readMonitors() {
    return cover::readCoverAreas(c_.get(), *screen_, monitorsKnown_);
}

void X11CoverPictures::paintFaces(const std::vector<Area>& areas, bool snapshot,
                                  const CoverScene& scene, bool backdropOnly) {
    scene_ = scene;
    giveBack_.cancel();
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
    if (snapshot) {
        for (const Area& area : fresh) {
            bytes += std::size_t{area.width} * area.height * 4;
        }
        makeRoomInSharedMemory(bytes);
        std::size_t offset = 0;
        for (const Area& area : fresh) {
            snapshots.push_back(this->snapshot(area, offset));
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
        paint(face, backdropOnly);
    }
    sync();
}

/// The screen as it was must not stay in memory: snapshots of their own are wiped, and the
/// shared segment.
void X11CoverPictures::wipeSnapshots(std::vector<Surface>& snapshots, std::size_t bytes) {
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

void X11CoverPictures::freeFaces() {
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
bool X11CoverPictures::paint(Face& face, bool backdropOnly) {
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
    face.painter->paint(cr, face.area.width, face.area.height, scene_, backdropOnly);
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

void X11CoverPictures::makeRoomInSharedMemory(std::size_t bytes) {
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
        mapped && !x11::check(c_.get(), xcb_shm_attach_checked(c_.get(), segment,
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
void X11CoverPictures::scheduleGiveBack() {
    giveBack_ = loop_.after(keepSnapshotPages, [this] {
        if (faces_.empty() && shm_.address != nullptr) {
            ::madvise(shm_.address, shm_.size, MADV_REMOVE);
        }
    });
}

void X11CoverPictures::detachSharedMemory() {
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
X11CoverPictures::Surface X11CoverPictures::snapshot(const Area& area, std::size_t offset) {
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
                       xcb_shm_get_image(c, root(), area.x, area.y, area.width, area.height, ~0U,
                                         XCB_IMAGE_FORMAT_Z_PIXMAP, shm_.segment,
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
        std::memcpy(to + row * static_cast<std::size_t>(stride), from + row * rowBytes, rowBytes);
    }
    // The screen as it was must not stay in freed memory.
    explicit_bzero(xcb_get_image_data(image.reply.get()), rowBytes * area.height);
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

}  // namespace torva
