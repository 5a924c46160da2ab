#include <TorvaCore/covering/MotionTracker.hpp>

#include <algorithm>
#include <bit>

namespace torva {

std::size_t MotionTracker::home(std::int64_t number, std::size_t size) {
    // Fibonacci hashing spreads neighbouring window numbers over the table.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(number) * 0x9E3779B97F4A7C15ULL) >>
                                    32) &
           (size - 1);
}

MotionTracker::Slot& MotionTracker::slotFor(std::vector<Slot>& table, std::int64_t number) {
    std::size_t i = home(number, table.size());
    while (table[i].used && table[i].number != number) {
        i = (i + 1) & (table.size() - 1);
    }
    return table[i];
}

const MotionTracker::Entry* MotionTracker::remembered(std::int64_t number) const {
    if (entries_.empty()) {
        return nullptr;
    }
    std::size_t i = home(number, entries_.size());
    while (entries_[i].used) {
        if (entries_[i].number == number) {
            return &entries_[i].entry;
        }
        i = (i + 1) & (entries_.size() - 1);
    }
    return nullptr;
}

IDSet MotionTracker::update(const std::vector<WindowInfo>& windows, double now) {
    IDSet moving;
    // Never full: a free slot always ends a probe.
    spare_.assign(std::bit_ceil(std::max<std::size_t>(2 * windows.size(), 8)), Slot{});
    for (const WindowInfo& w : windows) {
        // Every window is judged against the last update, even one listed twice in this one.
        const Entry* before = remembered(w.number);
        Entry next{w.bounds, std::nullopt};
        bool isMoving = false;
        if (before == nullptr) {
            // New: not moving, whatever its frame.
        } else if (before->bounds == w.bounds) {
            next.changedAt = before->changedAt;
            isMoving = before->changedAt && now - *before->changedAt < rest;
        } else {
            next.changedAt = now;
            isMoving = 0 < rest;
        }
        // Of a window listed twice, the later entry is the one remembered.
        slotFor(spare_, w.number) = Slot{true, w.number, next};
        if (isMoving) {
            moving.insert(w.number);
        }
    }
    std::swap(entries_, spare_);
    return moving;
}

}  // namespace torva
