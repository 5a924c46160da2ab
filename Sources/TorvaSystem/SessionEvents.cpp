#include <TorvaSystem/SessionEvents.hpp>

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
    if (names_ != Names::system) {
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
        case SessionReport::sessionLocked:
            sessionLocked_ = true;
            [[fallthrough]];
        case SessionReport::screenSaverActive:
            if (locked_) {
                return;
            }
            locked_ = true;
            action = onMacOSLocked;
            break;
        case SessionReport::sessionUnlocked:
            // Only an unlock of a session the login manager said was locked (which made the state
            // locked, and nothing but this ends that).
            if (!sessionLocked_) {
                return;
            }
            sessionLocked_ = false;
            locked_ = false;
            action = onMacOSUnlocked;
            break;
        case SessionReport::screenSaverInactive:
            if (!sessionLocked_) {
                locked_ = false;
            }
            return;
        case SessionReport::lockedSignal:
            action = onMacOSLocked;
            break;
        case SessionReport::unlockedSignal:
            action = onMacOSUnlocked;
            break;
        case SessionReport::wake:
            action = onWake;
            break;
        case SessionReport::sleeping:
            action = onSleep;
            break;
        case SessionReport::lockRequested:
            action = onLockRequested;
            break;
    }
    if (action) {
        action();
    }
}

}  // namespace torva
