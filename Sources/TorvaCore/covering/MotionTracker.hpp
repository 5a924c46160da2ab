#pragma once
// Which windows are being dragged or resized: a window counts as moving from the first update
// that sees its frame change until `rest` seconds after the last such update. Its answer is the
// cover planner's `moving` input (moving windows get the whole of the displays they touch).
//
// A value owned by its caller and advanced by `update`, one call per observation of the window
// list, with the current time on one clock of the caller's choosing. One thread. `update` throws
// nothing except allocation.

#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaCore/foundation/Geometry.hpp>

#include <cstdint>
#include <optional>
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
    /// An open-addressing table from window number to entry (linear probing, a power-of-two
    /// size at least twice the number of windows), rebuilt by every update into the spare table,
    /// whose storage is reused: an update of an unchanged desktop does not allocate.
    struct Slot {
        bool used = false;
        std::int64_t number = 0;
        Entry entry;
    };
    /// What is remembered of each window of the last update.
    std::vector<Slot> entries_;
    /// The spare table.
    std::vector<Slot> spare_;

    static std::size_t home(std::int64_t number, std::size_t size);
    static Slot& slotFor(std::vector<Slot>& table, std::int64_t number);
    const Entry* remembered(std::int64_t number) const;
};

}  // namespace torva
