/*
 * Follows a window overview through its phases from repeated observations. update takes the result
 * of dockIsShowing, first smooths over short absences of the Dock's window and then moves phase_
 * on. dockGoneSince_ carries the start of an absence from one call to the next. holdsCovers reads
 * the phase that the last update left.
 */
#include <TorvaCore/covering/OverviewWatch.hpp>

#include <algorithm>

namespace torva {

std::optional<double> OverviewWatch::Phase::since() const {
    if (const auto* starting = std::get_if<Starting>(&value_)) {
        return starting->since;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const OverviewWatch::Phase& phase) {
    using Kind = OverviewWatch::Phase::Kind;
    switch (phase.kind()) {
        case Kind::starting:
            return out << "starting(since: " << *phase.since() << ")";
        case Kind::none:
            return out << "none";
        case Kind::showing:
            return out << "showing";
        case Kind::ignored:
            return out << "ignored";
    }
    return out;
}

bool OverviewWatch::dockIsShowing(const std::vector<WindowInfo>& windows,
                                  std::optional<std::int64_t> dockPID,
                                  const std::vector<Rect>& displays) {
    if (!dockPID) {
        return false;
    }
    return std::any_of(windows.begin(), windows.end(), [&](const WindowInfo& w) {
        return w.ownerPID == *dockPID && dockLayers.contains(w.layer) &&
               std::find(displays.begin(), displays.end(), w.bounds) != displays.end();
    });
}

bool OverviewWatch::holdsCovers() const {
    const Phase::Kind kind = phase_.kind();
    return kind == Phase::Kind::starting || kind == Phase::Kind::showing;
}

void OverviewWatch::update(bool dock, bool windowsAway, bool settling, double now) {
    using Kind = Phase::Kind;
    bool present = dock;
    if (dock) {
        dockGoneSince_.reset();
    } else if (phase_.kind() == Kind::none) {
        dockGoneSince_.reset();
        dockShowing_ = false;
        return;
    } else {
        // Only the first miss is timed, and later misses measure from it. Missed first at 10.0,
        // the window still counts as present at 10.1 and as gone at 10.2.
        if (!dockGoneSince_) {
            dockGoneSince_ = now;
        }
        present = now - *dockGoneSince_ < dockGrace;  // NaN: gone
    }

    // The timer is cleared with the phase so that the next overview does not inherit an old
    // absence.
    const auto end = [this] {
        phase_ = Phase::none();
        dockGoneSince_.reset();
        dockShowing_ = false;
    };
    switch (phase_.kind()) {
        case Kind::none:  // here the Dock is present
            phase_ = windowsAway ? Phase::showing() : Phase::starting(now);
            dockShowing_ = true;
            return;
        case Kind::starting:
            if (!present) {
                // Tested before the time limit, so a late update can still confirm: with a start
                // at 5.0, windows away at 6.2 give showing, while windows not away give ignored.
                end();
            } else if (windowsAway) {
                phase_ = Phase::showing();
                dockShowing_ = true;
            } else {
                // NaN never reaches confirmWithin: the candidate stays.
                if (now - *phase_.since() >= confirmWithin) {
                    phase_ = Phase::ignored();
                }
                dockShowing_ = true;
            }
            return;
        case Kind::showing:
            if (present) {
                dockShowing_ = true;
            } else if (settling) {
                // The phase stays, and so does dockGoneSince_: once settling turns false with the
                // Dock's window still missing, that update ends the overview without a new grace
                // period.
                dockShowing_ = false;
            } else {
                end();
            }
            return;
        case Kind::ignored:
            if (present) {
                dockShowing_ = true;
            } else {
                end();
            }
            return;
    }
}

}  // namespace torva
