#pragma once
// Looks at an X display as any other client could, for the main job, the benchmarks and the
// black-box tests of the lock: whether someone holds the keyboard and the pointer, the screen's
// pixels, a PNG of them, how many clients it has, and whether a sample of the screen shows a
// window that was on it before (its pixels unlike the bare desktop's are mostly back).
// Throws std::runtime_error when the display cannot be reached or read.

#include <xcb/xcb.h>

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "XTestClient.hpp"

namespace torva::test {

class ScreenProbe {
  public:
    ScreenProbe(const std::string& display, int width, int height)
        : width_(width), height_(height) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_) != 0) {
            xcb_disconnect(connection_);
            throw std::runtime_error("cannot connect to " + display);
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Grabs are asked for on a window that is never mapped: the server answers AlreadyGrabbed
        // when another client holds the device and GrabNotViewable when nobody does, so asking
        // never takes a grab that could make the locker's own grab fail.
        unmapped_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, 0, unmapped_, root_, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    ScreenProbe(const ScreenProbe&) = delete;
    ScreenProbe& operator=(const ScreenProbe&) = delete;
    ~ScreenProbe() { xcb_disconnect(connection_); }

    /// Whether another client holds both the keyboard and the pointer.
    bool grabsHeld() {
        return grabKeyboard() == XCB_GRAB_STATUS_ALREADY_GRABBED &&
               grabPointer() == XCB_GRAB_STATUS_ALREADY_GRABBED;
    }

    /// How many clients the server counts now, the connected and those whose resources it keeps
    /// after their connection closed.
    std::size_t clients() {
        const auto count = serverClients(connection_);
        if (!count) {
            throw std::runtime_error("the server does not list its clients");
        }
        return *count;
    }

    /// Whether nobody holds the keyboard.
    bool grabsFree() { return grabKeyboard() != XCB_GRAB_STATUS_ALREADY_GRABBED; }

    /// The screen's pixels, 32 bits each as the server keeps them (x8r8g8b8 at depth 24).
    std::vector<std::uint32_t> capture() {
        auto* image =
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0,
                                              static_cast<std::uint16_t>(width_),
                                              static_cast<std::uint16_t>(height_), ~0U),
                                nullptr);
        if (image == nullptr) {
            throw std::runtime_error("cannot read the screen");
        }
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        std::vector<std::uint32_t> pixels(
            data, data + static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        std::free(image);
        return pixels;
    }

    /// The pixels of one rectangle of the screen, row by row.
    std::vector<std::uint32_t> capture(int x, int y, int width, int height) {
        auto* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                          ~0U),
            nullptr);
        if (image == nullptr) {
            throw std::runtime_error("cannot read the screen");
        }
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        std::vector<std::uint32_t> pixels(
            data, data + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        std::free(image);
        return pixels;
    }

    int width() const { return width_; }

  private:
    // A grab's status; a grab that succeeded (it cannot, on an unmapped window) is let go.
    std::uint8_t grabKeyboard() {
        auto* reply =
            xcb_grab_keyboard_reply(connection_,
                                    xcb_grab_keyboard(connection_, 0, unmapped_, XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr);
        const std::uint8_t status =
            reply == nullptr ? std::uint8_t{XCB_GRAB_STATUS_FROZEN} : reply->status;
        std::free(reply);
        if (status == XCB_GRAB_STATUS_SUCCESS) {
            xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
            xcb_flush(connection_);
        }
        return status;
    }
    std::uint8_t grabPointer() {
        auto* reply = xcb_grab_pointer_reply(
            connection_,
            xcb_grab_pointer(connection_, 0, unmapped_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                             XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        const std::uint8_t status =
            reply == nullptr ? std::uint8_t{XCB_GRAB_STATUS_FROZEN} : reply->status;
        std::free(reply);
        if (status == XCB_GRAB_STATUS_SUCCESS) {
            xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
            xcb_flush(connection_);
        }
        return status;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t unmapped_ = 0;
    int width_;
    int height_;
};

/// Writes `pixels` (as `ScreenProbe::capture` gives them) as a PNG.
inline void savePng(const std::vector<std::uint32_t>& pixels, int width, int height,
                    const std::filesystem::path& file) {
    std::vector<std::uint32_t> copy = pixels;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(copy.data()),
                                            CAIRO_FORMAT_RGB24, width, height, width * 4);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
}

/// A window that was on the screen: a sample "shows" it when more than half of the pixels in which
/// the screen with the window differed from the bare desktop are back.
class Witness {
  public:
    Witness(const std::vector<std::uint32_t>& withWindow,
            const std::vector<std::uint32_t>& desktop) {
        for (std::size_t i = 0; i < withWindow.size() && i < desktop.size(); ++i) {
            if ((withWindow[i] & 0xFFFFFFU) != (desktop[i] & 0xFFFFFFU)) {
                marks_.push_back({i, withWindow[i] & 0xFFFFFFU});
            }
        }
        if (marks_.size() < 100) {
            throw std::runtime_error("the window did not show on the screen");
        }
    }
    bool shows(const std::vector<std::uint32_t>& sample) const {
        std::size_t same = 0;
        for (const auto& mark : marks_) {
            same += mark.index < sample.size() && (sample[mark.index] & 0xFFFFFFU) == mark.value
                        ? 1U
                        : 0U;
        }
        return same * 2 > marks_.size();
    }

  private:
    struct Mark {
        std::size_t index;
        std::uint32_t value;
    };
    std::vector<Mark> marks_;
};

/// Whether the text of a window that was on the screen can still be read, as a person reads it:
/// by the contrast of its letters' edges. The edges are the pairs of neighbouring pixels of the
/// window (where the screen differed from the bare desktop) whose brightness differs by a third
/// of the range or more; a sample keeps the text readable while the median of those pairs'
/// differences is still a twentieth of what it was. A fading cover lowers every edge alike, a
/// blur flattens them, and a cover's own drawing crosses only a few of them (the median ignores
/// those). Only the rectangle around the window is read.
class Legibility {
  public:
    Legibility(const std::vector<std::uint32_t>& withWindow,
               const std::vector<std::uint32_t>& desktop, int screenWidth)
        : screenWidth_(screenWidth) {
        int left = screenWidth, top = 1 << 30, right = -1, bottom = -1;
        for (std::size_t i = 0; i < withWindow.size() && i < desktop.size(); ++i) {
            if ((withWindow[i] & 0xFFFFFFU) != (desktop[i] & 0xFFFFFFU)) {
                const int x = static_cast<int>(i % static_cast<std::size_t>(screenWidth));
                const int y = static_cast<int>(i / static_cast<std::size_t>(screenWidth));
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        if (right < left + 1) {
            throw std::runtime_error("the window did not show on the screen");
        }
        x_ = left;
        y_ = top;
        width_ = right - left + 1;
        height_ = bottom - top + 1;
        findEdges(crop(withWindow));
    }

    /// The text inside one rectangle of the screen (a window's, as the server gives it).
    Legibility(const std::vector<std::uint32_t>& screen, int screenWidth, int x, int y, int width,
               int height)
        : screenWidth_(screenWidth), x_(x), y_(y), width_(width), height_(height) {
        findEdges(crop(screen));
    }

    /// The window's rectangle, to capture: x, y, width, height.
    int x() const { return x_; }
    int y() const { return y_; }
    int width() const { return width_; }
    int height() const { return height_; }

    /// Whether a capture of the window's rectangle keeps the text readable.
    bool readable(const std::vector<std::uint32_t>& area) const {
        std::vector<double> kept;
        kept.reserve(edges_.size());
        for (const Edge& edge : edges_) {
            if (edge.index + 1 < area.size()) {
                kept.push_back(
                    std::abs(brightness(area[edge.index]) - brightness(area[edge.index + 1])) /
                    static_cast<double>(edge.difference));
            }
        }
        if (kept.empty()) {
            return false;
        }
        std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2),
                         kept.end());
        return kept[kept.size() / 2] >= 0.05;
    }

    /// The same, from a capture of the whole screen.
    bool readableOnScreen(const std::vector<std::uint32_t>& screen) const {
        return readable(crop(screen));
    }

  private:
    struct Edge {
        std::size_t index;
        int difference;
    };

    void findEdges(const std::vector<std::uint32_t>& area) {
        for (std::size_t i = 0; i + 1 < area.size(); ++i) {
            if ((i + 1) % static_cast<std::size_t>(width_) == 0) {
                continue;
            }
            const int difference = std::abs(brightness(area[i]) - brightness(area[i + 1]));
            if (difference >= 85) {
                edges_.push_back({i, difference});
            }
        }
        if (edges_.size() < 50) {
            throw std::runtime_error("the window shows no text");
        }
    }

    static int brightness(std::uint32_t pixel) {
        return static_cast<int>(
            (((pixel >> 16) & 255U) * 3 + ((pixel >> 8) & 255U) * 6 + (pixel & 255U)) / 10);
    }

    std::vector<std::uint32_t> crop(const std::vector<std::uint32_t>& screen) const {
        std::vector<std::uint32_t> area;
        area.reserve(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        for (int row = y_; row < y_ + height_; ++row) {
            const auto start =
                static_cast<std::size_t>(row) * static_cast<std::size_t>(screenWidth_) +
                static_cast<std::size_t>(x_);
            area.insert(area.end(), screen.begin() + static_cast<std::ptrdiff_t>(start),
                        screen.begin() +
                            static_cast<std::ptrdiff_t>(start + static_cast<std::size_t>(width_)));
        }
        return area;
    }

    int screenWidth_;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    std::vector<Edge> edges_;
};

}  // namespace torva::test
