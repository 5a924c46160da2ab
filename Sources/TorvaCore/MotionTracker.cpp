/*
 * Compares each window's frame with the one remembered from the previous update, then replaces
 * that memory with the new list. Lookups are binary searches, so the list must end every update
 * sorted, with one entry per number.
 */
#include <TorvaCore/MotionTracker.hpp>

#include <algorithm>

namespace torva {

const MotionTracker::Entry* MotionTracker::remembered(std::int64_t number) const {
    const auto found =
        std::lower_bound(entries_.begin(), entries_.end(), number,
                         [](const auto& entry, std::int64_t key) { return entry.first < key; });
    return found != entries_.end() && found->first == number ? &found->second : nullptr;
}

IDSet MotionTracker::update(const std::vector<WindowInfo>& windows, double now) {
    IDSet moving;
    scratch_.clear();
    scratch_.reserve(windows.size());
    for (const WindowInfo& w : windows) {
        const Entry* before = remembered(w.number);
        Entry next{w.bounds, std::nullopt};
        bool isMoving = false;
        if (before == nullptr) {
            // New: not moving, whatever its frame.
        } else if (before->bounds == w.bounds) {
            // Keeping the old time lets the rest period run out: with `rest` 0.5 and a change at
            // 10.0, the window still moves at 10.3 but not at 10.5.
            next.changedAt = before->changedAt;
            isMoving = before->changedAt && now - *before->changedAt < rest;
        } else {
            next.changedAt = now;
            // The test above with no time elapsed; false for a NaN `rest`.
            isMoving = 0 < rest;
        }
        scratch_.emplace_back(w.number, next);
        if (isMoving) {
            moving.insert(w.number);
        }
    }
    // Sorted by number; of a number listed twice, the later entry is the one remembered.
    std::stable_sort(scratch_.begin(), scratch_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Running backwards keeps the last of equal numbers and packs the survivors at the end: 3a,
    // 3b, 5 leaves 3b, 5, and `last` points at 3b.
    const auto last =
        std::unique(scratch_.rbegin(), scratch_.rend(), [](const auto& a, const auto& b) {
            return a.first == b.first;
        }).base();
    scratch_.erase(scratch_.begin(), last);
    std::swap(entries_, scratch_);
    return moving;
}

}  // namespace torva
