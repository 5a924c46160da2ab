/*
 * Turns corner and key reports from the desktop input port into calls of the lock, quick blur and
 * peek actions. Input callbacks record deadlines and key state, then call `schedule`, which sets
 * the single timer for the nearer of the dwell's and the hold's end. When it fires, `tick` carries
 * out what is due and schedules again. Both features share that timer, so a change to either one's
 * state has to be followed by `schedule`.
 */
#include <Kavra/HotCornerController.hpp>

#include <TorvaCore/foundation/TimerDelay.hpp>
#include <TorvaCore/settings/HotCorner.hpp>
#include <TorvaCore/settings/PeekRule.hpp>

#include <algorithm>
#include <utility>

namespace kavra {

using torva::DesktopInputPort;

HotCornerController::HotCornerController(torva::MainLoop& loop, DesktopInputPort& input,
                                         std::function<double()> seconds,
                                         HotCornerSettings settings, HotCornerActions actions)
    : loop_(loop), input_(input), seconds_(std::move(seconds)), actions_(std::move(actions)) {
    apply(settings);
}

HotCornerController::~HotCornerController() = default;

void HotCornerController::apply(const HotCornerSettings& settings) {
    // Compared before `settings_` is overwritten. A change of the corner's action alone keeps the
    // watch and a running dwell, which then ends with the new action.
    const bool cornerChanged =
        !cornerWatch_ || settings.triggers.hotCorner != settings_.triggers.hotCorner;
    const bool peekChanged = (peekWatch_ != nullptr) != settings.peekAllowed;
    settings_ = settings;
    if (cornerChanged) {
        cornerWatch_.reset();
        dwellEnds_.reset();
        if (const auto corner = settings_.triggers.hotCorner) {
            cornerWatch_ = input_.watchCorner(
                *corner, [this](DesktopInputPort::CornerEvent event) { onCorner(event); });
        }
    }
    if (peekChanged) {
        peekWatch_.reset();
        // Forgetting the keys lets the next report of a held modifier count as a fresh press.
        keys_ = {};
        heldSince_.reset();
        if (settings_.peekAllowed) {
            peekWatch_ =
                input_.watchPeekKeys([this](DesktopInputPort::PeekKeys keys) { onPeekKeys(keys); },
                                     [this] { onOtherKeyDown(); });
        }
        setPeeking(false);
    }
    schedule();
}

void HotCornerController::onCorner(DesktopInputPort::CornerEvent event) {
    if (event == DesktopInputPort::CornerEvent::reached) {
        dwellEnds_ = seconds_() + torva::HotCorner::dwell;
    } else {
        dwellEnds_.reset();
    }
    schedule();
}

void HotCornerController::onPeekKeys(DesktopInputPort::PeekKeys keys) {
    const double now = seconds_();
    // A press sets both times alike, say 10.0; another key at 10.1 makes `lastKeyDown_` the later
    // one, and `schedule` stops timing this hold.
    if (keys.peekDown && !keys_.peekDown) {
        heldSince_ = now;
        lastKeyDown_ = now;
    } else if (!keys.peekDown) {
        heldSince_.reset();
    } else if (keys.othersDown && !keys_.othersDown) {
        // Another modifier went down while the peek modifier is held.
        lastKeyDown_ = now;
    }
    keys_ = keys;
    judgePeek();
    schedule();
}

void HotCornerController::onOtherKeyDown() {
    if (!heldSince_) {
        return;
    }
    lastKeyDown_ = seconds_();
    judgePeek();
    schedule();
}

void HotCornerController::judgePeek() {
    if (!heldSince_) {
        setPeeking(false);
        return;
    }
    const double now = seconds_();
    setPeeking(torva::PeekRule::active(keys_.peekDown && !keys_.othersDown, now - *heldSince_,
                                       now - lastKeyDown_));
}

void HotCornerController::setPeeking(bool peeking) {
    if (peeking == peeking_) {
        return;
    }
    // Stored before the callback, so that `peeking()` already gives the new state inside it.
    peeking_ = peeking;
    if (actions_.peek) {
        actions_.peek(peeking);
    }
}

void HotCornerController::tick() {
    timer_ = {};
    const double now = seconds_();
    if (dwellEnds_ && now >= *dwellEnds_) {
        // Cleared before the action and even if the pointer has left: another `reached` event is
        // needed for the next one.
        dwellEnds_.reset();
        const auto corner = settings_.triggers.hotCorner;
        // The dwell's one read of the pointer: it must still be there.
        if (corner && input_.pointerInCorner(*corner)) {
            const auto& act = settings_.triggers.hotCornerAction ==
                                      torva::TriggerSettings::CornerAction::quickBlur
                                  ? actions_.quickBlur
                                  : actions_.lock;
            if (act) {
                act();
            }
        }
    }
    // Judged whichever deadline fired, since the timer does not say which it was.
    judgePeek();
    schedule();
}

void HotCornerController::schedule() {
    // With a dwell ending at 5.0 and a hold at 4.8, the timer is set for 4.8; that tick leaves the
    // dwell alone and sets 5.0.
    std::optional<double> due = dwellEnds_;
    // A hold that can still become a peek: the peek modifier alone, no key pressed since.
    if (heldSince_ && !peeking_ && keys_.peekDown && !keys_.othersDown &&
        lastKeyDown_ <= *heldSince_) {
        const double holdEnds = *heldSince_ + torva::PeekRule::hold;
        due = due ? std::min(*due, holdEnds) : holdEnds;
    }
    if (!due) {
        timer_ = {};
        return;
    }
    const auto delay = torva::TimerDelay::fromSeconds(*due - seconds_());
    if (!delay) {
        timer_ = {};
        return;
    }
    // Held weakly, so the callback can tell that the controller is gone before it touches `this`.
    std::weak_ptr<bool> alive = alive_;
    timer_ = loop_.after(*delay, [this, alive] {
        if (alive.lock()) {
            tick();
        }
    });
}

}  // namespace kavra
