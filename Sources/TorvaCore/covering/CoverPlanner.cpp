#include <TorvaCore/covering/CoverPlanner.hpp>

#include <array>
#include <cmath>

namespace torva {

namespace {

/// Windows narrower or lower than this are never covered.
constexpr double minimumSide = 24;

/// A 256-bit summary of a few process ids, built on the stack, that rules out most windows with
/// one multiply and one bit test before the hash-set look-ups. A window whose owner is in neither
/// set fails it unless its id shares a bit with one of them; only then are the sets consulted.
class PIDFilter {
  public:
    explicit PIDFilter(const IDSet& a, const IDSet& b) {
        for (const IDSet* set : {&a, &b}) {
            for (std::int64_t pid : *set) {
                const unsigned bit = slot(pid);
                bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
        }
    }
    bool mayContain(std::int64_t pid) const {
        const unsigned bit = slot(pid);
        return (bits_[bit / 64] >> (bit % 64)) & 1U;
    }

  private:
    static unsigned slot(std::int64_t pid) {
        // Fibonacci hashing: the top 8 bits of the product spread neighbouring ids apart.
        return static_cast<unsigned>((static_cast<std::uint64_t>(pid) * 0x9E3779B97F4A7C15ULL) >>
                                     56);
    }
    std::array<std::uint64_t, 4> bits_{};
};

std::optional<std::int64_t> peekTarget(const CoverInputs& in) {
    if (!in.peek) {
        return std::nullopt;
    }
    for (const WindowInfo& w : in.windows) {
        if (w.ownerPID != in.ownPID && w.layer < 20 && w.bounds.contains(*in.peek)) {
            return w.number;
        }
    }
    return std::nullopt;
}

/// The centre distance plus the size differences of `r` from `home`.
double distanceFromHome(const Rect& r, const Rect& home) {
    return std::hypot(r.midX() - home.midX(), r.midY() - home.midY()) +
           std::fabs(r.width() - home.width()) + std::fabs(r.height() - home.height());
}

/// 2·now − before, floored at 0; NaN becomes 0.
double extrapolatedExtent(double before, double now) {
    const double next = 2 * now - before;
    return next >= 0 ? next : 0;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const CoverRequest& r) {
    return out << "CoverRequest(window: " << r.window << ", pid: " << r.pid << ", kind: " << r.kind
               << ", rect: " << r.rect << ", widened: " << (r.widened ? "true" : "false")
               << ", layer: " << r.layer << ")";
}

namespace CoverPlanner {

std::vector<CoverRequest> plan(const CoverInputs& in) {
    std::vector<CoverRequest> result;
    if (in.lockedPIDs.empty() && in.privatePIDs.empty()) {
        return result;
    }
    const std::optional<std::int64_t> peeked = peekTarget(in);
    const PIDFilter candidates{in.lockedPIDs, in.privatePIDs};
    // One allocation, sized for the worst case, rather than a series of regrowths.
    result.reserve(in.windows.size());
    for (const WindowInfo& w : in.windows) {
        // The drops below are independent filters; the cheapest, most selective one runs first.
        if (!candidates.mayContain(w.ownerPID)) {
            continue;
        }
        if (!coveredLayers.contains(w.layer) || w.ownerPID == in.ownPID) {
            continue;
        }
        if (!(w.bounds.width() >= minimumSide) || !(w.bounds.height() >= minimumSide)) {
            continue;  // also drops a NaN width or height
        }
        CoverKind kind;
        if (in.lockedPIDs.contains(w.ownerPID)) {
            kind = CoverKind::appLock;
        } else if (in.privatePIDs.contains(w.ownerPID)) {
            if (w.number == peeked || w.ownerPID == in.activePID) {
                continue;
            }
            kind = CoverKind::privateApp;
        } else {
            continue;
        }
        const bool moving = in.moving.contains(w.number);
        const Rect rect = moving ? displayCover(w.bounds, in.displays) : w.bounds.insetBy(-1, -1);
        result.push_back(CoverRequest{w.number, w.ownerPID, kind, rect, moving, w.layer});
    }
    return result;
}

Rect displayCover(const Rect& frame, const std::vector<Rect>& displays) {
    Rect cover = Rect::null();
    for (const Rect& display : displays) {
        if (display.intersects(frame)) {
            cover = cover.unionWith(display);
        }
    }
    return cover.isNull() ? frame.insetBy(-1, -1) : cover;
}

std::vector<Rect> pieces(const Rect& rect, const std::vector<Rect>& displays) {
    std::vector<Rect> result;
    for (const Rect& display : displays) {
        const Rect part = display.intersection(rect);
        if (!part.isEmpty()) {
            result.push_back(part);
        }
    }
    if (result.empty()) {
        result.push_back(rect);
    }
    return result;
}

Rect shieldRect(const Rect& previous, const Rect& current) {
    const Rect predicted{2 * current.minX() - previous.minX(), 2 * current.minY() - previous.minY(),
                         extrapolatedExtent(previous.width(), current.width()),
                         extrapolatedExtent(previous.height(), current.height())};
    return previous.unionWith(current).unionWith(predicted).insetBy(-1, -1);
}

bool isHeadingHome(const Rect& previous, const Rect& current, const Rect& home) {
    return distanceFromHome(current, home) < distanceFromHome(previous, home) - 1;
}

}  // namespace CoverPlanner

}  // namespace torva
