#pragma once
// Which windows are being dragged or resized: a window counts as moving from the first update
// that sees its frame change until `rest` seconds after the last such update. Its answer is the
// cover planner's `moving` input (moving windows get the whole of the displays they touch).
//
// A value owned by its caller and advanced by `update`, one call per observation of the window
// list, with the current time on one clock of the caller's choosing. One thread. `update` throws
// nothing except allocation.

#include <TorvaCore/CoverPlanner.hpp>
#include <TorvaCore/Geometry.hpp>
#include <TorvaCore/WindowInfo.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace torva {

class MotionTracker {
  public:
    /// `rest`: how long, in seconds, a window counts as moving after its frame last changed.
    explicit MotionTracker(double rest) : rest(rest) {}

    /// How long a window counts as moving after its frame last changed. Zero or less (or NaN):
    /// no window ever counts as moving.
    double rest;

    /// The numbers of the windows of `windows` that count as moving at `now`. A window seen for
    /// the first time never does; windows missing from `windows` are forgotten, so a window that
    /// reappears later starts afresh. A difference `now` − change time that is not a number
    /// counts as not moving.
    IDSet update(const std::vector<WindowInfo>& windows, double now);

  private:
    struct Entry {
        /// The window's frame at the last update.
        Rect bounds;
        /// When the frame was last seen to change; absent if never since the window appeared.
        std::optional<double> changedAt;
    };
    /// What is remembered of each window of the last update, sorted by window number.
    std::vector<std::pair<std::int64_t, Entry>> entries_;
    /// The next update's entries, kept to reuse its storage.
    std::vector<std::pair<std::int64_t, Entry>> scratch_;

    const Entry* remembered(std::int64_t number) const;
};

}  // namespace torva
