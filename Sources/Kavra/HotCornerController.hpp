#pragma once
// The hot corner and the peek key, over the desktop's input (DesktopInputPort):
// - the hot corner (`TriggerSettings::hotCorner`): once the pointer has pushed into the corner and
//   rested there `HotCorner::dwell`, the corner's action (`hotCornerAction`) is carried out, once
//   per visit: `lock` locks the screen, `quickBlur` switches the quick blur (as its shortcut does).
//   Whether it rested is read once, at the end of the dwell; the one timer exists only while a
//   dwell runs.
// - the peek (`Preferences::peekWithOption`): while the peek modifier (Alt, the design's Option)
//   is held, alone, for `PeekRule::hold` with no other key pressed since, a peek is in progress;
//   it ends when the modifier goes up, another modifier joins it or another key goes down. The one
//   timer exists only while a hold is being timed.
// Settings that change take effect at once: a corner or peek no longer chosen ends (a peek in
// progress is ended, reported).
//
// One thread: the loop's.

#include <TorvaCore/settings/TriggerSettings.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/DesktopInputPort.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace kavra {

/// Where the corner's actions and the peek go (the lock and the privacy controller, through the
/// app); an empty one takes nothing.
struct HotCornerActions {
    /// The corner's `lock` action.
    std::function<void()> lock;
    /// The corner's `quickBlur` action: switch the quick blur.
    std::function<void()> quickBlur;
    /// A peek started (true) or ended (false).
    std::function<void(bool)> peek;
};

struct HotCornerSettings {
    torva::TriggerSettings triggers;
    /// The user allows peeking with the peek modifier.
    bool peekAllowed = true;
};

class HotCornerController {
  public:
    /// `input` and `loop` must outlive the controller; `seconds` is a monotonic clock.
    HotCornerController(torva::MainLoop& loop, torva::DesktopInputPort& input,
                        std::function<double()> seconds, HotCornerSettings settings,
                        HotCornerActions actions);
    HotCornerController(const HotCornerController&) = delete;
    HotCornerController& operator=(const HotCornerController&) = delete;
    ~HotCornerController();

    /// New settings, from a changed settings file.
    void apply(const HotCornerSettings& settings);

    /// Whether a peek is in progress.
    bool peeking() const { return peeking_; }
    /// Whether the timer is set (a dwell or a hold is being timed).
    bool timerSet() const { return timer_.active(); }
    /// The timer's work: what is due now. Public so that a test can advance its clock by hand.
    void tick();

  private:
    void onCorner(torva::DesktopInputPort::CornerEvent event);
    void onPeekKeys(torva::DesktopInputPort::PeekKeys keys);
    void onOtherKeyDown();
    /// Judges the peek now and reports a change.
    void judgePeek();
    void setPeeking(bool peeking);
    void schedule();

    torva::MainLoop& loop_;
    torva::DesktopInputPort& input_;
    std::function<double()> seconds_;
    HotCornerSettings settings_;
    HotCornerActions actions_;

    std::unique_ptr<torva::DesktopInputPort::Subscription> cornerWatch_;
    /// When the dwell in the corner ends; none while the pointer is not resting there.
    std::optional<double> dwellEnds_;

    std::unique_ptr<torva::DesktopInputPort::Subscription> peekWatch_;
    torva::DesktopInputPort::PeekKeys keys_;
    /// When the peek modifier went down, and when a key last went down; none while it is up.
    std::optional<double> heldSince_;
    double lastKeyDown_ = 0;
    bool peeking_ = false;

    torva::MainLoop::Source timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kavra
