#pragma once
// Recognises the system's window overview from the window list, so that the caller holds its
// covers while it shows: the Dock puts a full-display window over each display and the
// application windows move away from their frames. The Dock's window opens a candidate overview;
// it is confirmed when the application windows move away within `confirmWithin`, and otherwise
// ignored until the Dock's window goes. A confirmed overview lasts while the Dock's window is
// there, or missing for less than `dockGrace`, or while windows are still settling back.
//
// A value owned by its caller and advanced by `update`, one call per observation, with the
// current time on one clock of the caller's choosing. One thread. Never throws.

#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaCore/foundation/Geometry.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <variant>
#include <vector>

namespace torva {

class OverviewWatch {
  public:
    class Phase {
      public:
        enum class Kind { starting, none, showing, ignored };
        /// The Dock's full-display window was first seen at `since`; not yet confirmed.
        struct Starting {
            double since = 0;
            bool operator==(const Starting&) const = default;
        };
        struct None {
            bool operator==(const None&) const = default;
        };
        struct Showing {
            bool operator==(const Showing&) const = default;
        };
        struct Ignored {
            bool operator==(const Ignored&) const = default;
        };

        static Phase starting(double since) { return Phase{Starting{since}}; }
        /// No overview.
        static Phase none() { return Phase{None{}}; }
        /// The overview is showing.
        static Phase showing() { return Phase{Showing{}}; }
        /// The Dock shows a full-display window that was not confirmed in time; disregarded until
        /// it goes away.
        static Phase ignored() { return Phase{Ignored{}}; }

        Kind kind() const { return static_cast<Kind>(value_.index()); }
        /// The time of `starting`; nothing for the other phases.
        std::optional<double> since() const;

        bool operator==(const Phase&) const = default;

      private:
        using Value = std::variant<Starting, None, Showing, Ignored>;
        explicit Phase(Value value) : value_(value) {}
        Value value_;
    };

    /// The layers of the Dock's overview windows: 18 through 20.
    static constexpr LayerRange dockLayers = LayerRange::closed(18, 20);
    /// How soon, in seconds after the Dock's window is first seen, the application windows must
    /// have moved away for the overview to count as showing.
    static constexpr double confirmWithin = 1.0;
    /// How long, in seconds, the Dock's window may be missing before it counts as gone.
    static constexpr double dockGrace = 0.15;

    OverviewWatch() = default;

    /// Whether the Dock shows a full-display window now: a window of `dockPID` on `dockLayers`
    /// whose bounds equal one of `displays`. False when `dockPID` is absent.
    static bool dockIsShowing(const std::vector<WindowInfo>& windows,
                              std::optional<std::int64_t> dockPID,
                              const std::vector<Rect>& displays);

    /// Advances the watch. `dock`: `dockIsShowing` now; `windowsAway`: the application windows
    /// are away from their usual frames; `settling`: windows are still on their way back. Time
    /// differences that are not numbers count as not less than `dockGrace` (the Dock is gone) and
    /// never reach `confirmWithin` (a candidate stays `starting`).
    void update(bool dock, bool windowsAway, bool settling, double now);

    const Phase& phase() const { return phase_; }
    /// Whether the Dock's overview window counted as present at the last update.
    bool dockShowing() const { return dockShowing_; }
    /// True while `starting` or `showing`: the phases in which the caller holds its covers.
    bool holdsCovers() const;

  private:
    Phase phase_ = Phase::none();
    bool dockShowing_ = false;
    /// When the Dock's window was first missed while a phase other than `none` was in force.
    std::optional<double> dockGoneSince_;
};

std::ostream& operator<<(std::ostream& out, const OverviewWatch::Phase& phase);

}  // namespace torva
