#pragma once
// The lock cover's pictures, the app's half of the cover on X11: a connection of its own to the
// display, a snapshot of each monitor (written by the server into a kept MIT-SHM segment, else
// read over the socket; wiped once the backdrop is made) and each monitor's picture painted by
// X11CoverPainter into one of two pixmaps in turn, so that the holder never copies one that is
// being painted. Knows nothing of the holder: X11LockCover hands the pixmaps on.
//
// The segment stays attached between locks, its pages given back a minute after the pictures are
// let go (a snapshot into pages already written takes half the time).
//
// One thread, the loop's. Never throws beyond allocation: a display that cannot be reached, a
// refused pixmap or a failed paint leave the picture as it was (or none), which the holder shows
// black.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/CoverHolderProtocol.hpp>
#include <TorvaSystem/linux/ScopedHandle.hpp>
#include <TorvaSystem/linux/X11CoverPainter.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>
#include <TorvaSystem/ports/LockCoverPort.hpp>

#include <cairo.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace torva {

/// The screen `number` of connection `c`; null when it has none of that number.
const xcb_screen_t* screenOf(xcb_connection_t* c, int number);

class X11CoverPictures {
  public:
    using Area = holder::Area;

    X11CoverPictures(MainLoop& loop, std::string display);
    X11CoverPictures(const X11CoverPictures&) = delete;
    X11CoverPictures& operator=(const X11CoverPictures&) = delete;
    ~X11CoverPictures();

    /// Connected (again, if the connection broke); false when the display cannot be reached.
    bool connect();
    bool connected() const { return static_cast<bool>(c_); }
    void disconnect();

    /// The areas the covers take now (the RandR monitors cut to the screen).
    std::vector<Area> readMonitors();

    /// Pictures of `scene` for `areas`: those already painted for an area are kept, the rest
    /// made, over a snapshot of the screen under them when `snapshot` (else a solid backdrop).
    /// With `backdropOnly`, the blurred snapshot alone (the scene's text comes with `repaint`).
    void paintFaces(const std::vector<Area>& areas, bool snapshot, const CoverScene& scene,
                    bool backdropOnly = false);
    /// Every picture painted again with `scene` (a new look drops the snapshot's backdrop).
    void repaint(const CoverScene& scene);
    /// Whether there is a painted picture for each of `areas` and no other.
    bool shows(const std::vector<Area>& areas) const;
    /// The pixmap each painted picture is in now, for the holder.
    std::vector<holder::Frame> frames() const;
    /// The lock is over: the pictures go, and a minute later the segment's pages.
    void letGo();

  private:
    struct SurfaceDeleter {
        void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
    };
    using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
    struct CairoDeviceTraits {
        static constexpr cairo_device_t* none() { return nullptr; }
        static void free(cairo_device_t* device) {
            // cairo keeps a device per connection; it must not outlive it.
            cairo_device_finish(device);
            cairo_device_destroy(device);
        }
    };
    /// A shared-memory segment mapped here and attached to the server.
    struct SharedMemory {
        unsigned char* address = nullptr;
        std::size_t size = 0;
        xcb_shm_seg_t segment = XCB_NONE;
    };
    /// One monitor's picture: its painter (which keeps the prepared backdrop) and two pixmaps,
    /// painted in turn.
    struct Face {
        Area area;
        std::unique_ptr<X11CoverPainter> painter;
        xcb_pixmap_t pixmaps[2] = {XCB_NONE, XCB_NONE};
        int current = 0;
        bool painted = false;
    };

    const char* displayName() const { return display_.empty() ? nullptr : display_.c_str(); }
    xcb_window_t root() const { return screen_->root; }
    void sync();
    void wipeSnapshots(std::vector<Surface>& snapshots, std::size_t bytes);
    void freeFaces();
    bool paint(Face& face, bool backdropOnly = false);
    void makeRoomInSharedMemory(std::size_t bytes);
    void scheduleGiveBack();
    void detachSharedMemory();
    Surface snapshot(const Area& area, std::size_t offset);

    MainLoop& loop_;
    std::string display_;
    CoverScene scene_;
    x11::Connection c_;
    const xcb_screen_t* screen_ = nullptr;
    xcb_visualtype_t* visual_ = nullptr;
    ScopedHandle<CairoDeviceTraits> device_;
    bool monitorsKnown_ = false;
    bool sharedMemoryOffered_ = false;
    SharedMemory shm_;
    std::vector<Face> faces_;
    MainLoop::Source giveBack_;
};

}  // namespace torva
