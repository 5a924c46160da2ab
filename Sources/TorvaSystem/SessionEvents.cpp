#include "SessionEvents.hpp"

#include <TorvaSystem/MacOSLock.hpp>

#include <cassert>

namespace torva {

std::shared_ptr<SessionEvents> SessionEvents::make(Names names, Ports ports) {
    auto events = std::make_shared<SessionEvents>(Passkey{}, std::move(names), ports);
    events->start();
    return events;
}

SessionEvents::SessionEvents(Passkey, Names names, Ports ports)
    : names_(std::move(names)), ports_(ports) {}

SessionEvents::~SessionEvents() = default;

void SessionEvents::start() {
    SessionSource source;
    if (names_ == Names::system) {
        source.lockSession = MacOSLock::graphicalSession(ports_.screenLock);
    } else {
        source.named = names_;
    }
    std::weak_ptr<SessionEvents> weak = weak_from_this();
    signals_ = ports_.signals.subscribe(source, [weak](SessionReport report) {
        if (const auto self = weak.lock()) {
            self->deliver(report);
        }
    });
    screens_ = ports_.screens.subscribe([weak] {
        if (const auto self = weak.lock()) {
            // Read at delivery: the action set now is the one called. A copy, so that the action
            // may replace itself or end the object.
            const Action action = self->onScreensChanged;
            action();
        }
    });
}

void SessionEvents::stop() {
    signals_.reset();
    screens_.reset();
}

void SessionEvents::deliver(SessionReport report) {
    Action action;
    switch (report) {
        case SessionReport::lockedState:
        case SessionReport::unlockedState: {
            const bool locked = report == SessionReport::lockedState;
            if (locked == locked_) {
                return;
            }
            locked_ = locked;
            action = locked ? onMacOSLocked : onMacOSUnlocked;
            break;
        }
        case SessionReport::lockedSignal:
            action = onMacOSLocked;
            break;
        case SessionReport::unlockedSignal:
            action = onMacOSUnlocked;
            break;
        case SessionReport::wake:
            action = onWake;
            break;
    }
    if (action) {
        action();
    }
}

}  // namespace torva
