#include <Kavra/TriggerController.hpp>

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/foundation/TimerDelay.hpp>
#include <TorvaCore/settings/IdlePolicy.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace kavra {

TriggerController::TriggerController(TriggerPorts ports, LockController& lock,
                                     torva::SessionEvents& session,
                                     const torva::Preferences& preferences,
                                     const torva::TriggerSettings& triggers,
                                     PrivacyCommands commands, AppLockCommands appLocks)
    : ports_(ports),
      lock_(lock),
      session_(session),
      hotkeys_(ports.hotkeys, ports.loop),
      commands_(std::move(commands)),
      appLocks_(std::move(appLocks)) {
    std::weak_ptr<bool> alive = alive_;
    // Wraps a member function in a callback that does nothing once alive_ has been reset, since
    // the session and the lock outlive this controller.
    const auto guarded = [this, alive](void (TriggerController::*member)()) {
        return [this, alive, member] {
            if (alive.lock()) {
                (this->*member)();
            }
        };
    };
    session_.onMacOSLocked = [this, alive] {
        if (alive.lock()) {
            lock_.systemLocked();
        }
    };
    session_.onMacOSUnlocked = [this, alive] {
        if (alive.lock()) {
            lock_.systemUnlocked();
        }
    };
    session_.onSleep = guarded(&TriggerController::sleeping);
    session_.onWake = guarded(&TriggerController::woke);
    session_.onLockRequested = guarded(&TriggerController::lockNow);
    lock_.setStatusListener(guarded(&TriggerController::lockChanged));
    apply(preferences, triggers);
    // A controller that starts under a lock already running takes no hold; lockChanged() takes it
    // when that lock ends.
    if (!lock_.isLocked()) {
        takeSleepHold();
    }
}

TriggerController::~TriggerController() {
    // Reset before the hooks are undone, so that a hot key or idle callback arriving from here on
    // is ignored.
    alive_.reset();
    lock_.setStatusListener(nullptr);
    // Replaced by functions that do nothing rather than by empty ones: calling an empty
    // std::function throws, and the session lives on.
    session_.onMacOSLocked = [] {};
    session_.onMacOSUnlocked = [] {};
    session_.onSleep = [] {};
    session_.onWake = [] {};
    session_.onLockRequested = [] {};
}

void TriggerController::apply(const torva::Preferences& preferences,
                              const torva::TriggerSettings& triggers) {
    // The old registration goes first, even for an unchanged shortcut, so hotkey_ afterwards tells
    // only how the new request went.
    if (hotkey_) {
        hotkeys_.unregisterHotkey(*hotkey_);
        hotkey_.reset();
    }
    if (const auto& shortcut = preferences.shortcuts.lockMac) {
        std::weak_ptr<bool> alive = alive_;
        hotkey_ = hotkeys_.registerHotkey(*shortcut, [this, alive] {
            if (alive.lock()) {
                lockNow();
            }
        });
        // The X server refuses a combination another client holds without saying which one.
        if (!hotkey_ && refusedShortcut_ != *shortcut) {
            ports_.notifications.show(std::string{shortcutRefusedTitle},
                                      shortcut->keyboardText() +
                                          " is held by another program (or this keyboard has "
                                          "no such key). Free it there, or choose another "
                                          "shortcut for Kavra's lock; kavractl shortcut doctor "
                                          "tells more.");
        }
        refusedShortcut_ = hotkey_ ? std::nullopt : std::optional<torva::Shortcut>{*shortcut};
        // Set even after a refusal; heldShortcuts() therefore looks at hotkey_ as well before it
        // reports this one.
        heldShortcut_ = *shortcut;
    } else {
        refusedShortcut_.reset();
    }
    registerBlur(quickBlurHotkey_, torva::ShortcutSet::Action::quickBlur,
                 preferences.shortcuts.quickBlur, commands_.quickBlur);
    registerBlur(focusBlurHotkey_, torva::ShortcutSet::Action::focusBlur,
                 preferences.shortcuts.focusBlur, commands_.focusBlur);
    // The wrapper only fits lockApp to the parameter's type. Without a lockApp command an empty
    // function is passed, and registerBlur() then registers no key.
    registerBlur(lockAppHotkey_, torva::ShortcutSet::Action::lockApp, preferences.shortcuts.lockApp,
                 appLocks_.lockApp ? [this](torva::URLCommand::Switch) { appLocks_.lockApp(); }
                                   : std::function<void(torva::URLCommand::Switch)>{});

    // Unlike the hot keys' refusals, nothing is carried over: each apply() starts a new watch, or
    // leaves none when the time is off, not positive or out of range.
    idleWatch_.reset();
    const std::optional<double> after = triggers.idleLockAfter;
    // An idle time that never comes (1e99 s) watches nothing.
    const auto delay = after && *after > 0 ? torva::TimerDelay::fromSeconds(*after) : std::nullopt;
    if (delay) {
        // The blur's time is left empty, so this watch can only ask for a lock. The callback
        // copies these settings and needs nothing from apply()'s arguments later.
        const torva::IdleSettings idle{std::nullopt, after};
        std::weak_ptr<bool> alive = alive_;
        idleWatch_ = ports_.idleAlarm.watch(
            std::chrono::ceil<std::chrono::milliseconds>(*delay), [this, alive, idle] {
                if (!alive.lock()) {
                    return;
                }
                // A program that keeps the session from going idle (a video being watched) keeps
                // the lock off too.
                const bool keptAwake = ports_.sleepInhibit.idleInhibited();
                // The alarm has fired, so the threshold stands for the time spent idle. The policy
                // is also told whether the screen is locked already.
                const auto action = torva::IdlePolicy::action(*idle.lockAfter, keptAwake, idle,
                                                              false, lock_.isLocked());
                if (action == torva::IdleAction::lock) {
                    lockNow();
                }
            });
    }
}

// Gives up the key's old registration, then asks for the new one. Afterwards `number` and
// `shortcut` are both set when it succeeded, and only `refused` is set when it did not.
void TriggerController::registerBlur(
    BlurHotkey& hotkey, torva::ShortcutSet::Action action,
    const std::optional<torva::Shortcut>& shortcut,
    const std::function<void(torva::URLCommand::Switch)>& command) {
    if (hotkey.number) {
        hotkeys_.unregisterHotkey(*hotkey.number);
        hotkey.number.reset();
    }
    hotkey.shortcut.reset();
    if (!shortcut || !command) {
        // Forgetting the refusal here means that a shortcut removed and later set again is told of
        // again if it is still refused.
        hotkey.refused.reset();
        return;
    }
    // The press handler captures the action, not `command`: that reference may be to a temporary,
    // as with the wrapper apply() makes for lockApp, and would dangle by the time the key is
    // pressed.
    std::weak_ptr<bool> alive = alive_;
    // The command is looked up at the press: the same one for the controller's life.
    const auto press = [this, alive, action] {
        if (!alive.lock()) {
            return;
        }
        if (action == torva::ShortcutSet::Action::lockApp) {
            appLocks_.lockApp();
            return;
        }
        const auto& run = action == torva::ShortcutSet::Action::quickBlur ? commands_.quickBlur
                                                                          : commands_.focusBlur;
        run(torva::URLCommand::Switch::toggle);
    };
    hotkey.number = hotkeys_.registerHotkey(*shortcut, press);
    // Silent when the same shortcut was refused last time too, as for the lock's own shortcut.
    if (!hotkey.number && hotkey.refused != *shortcut) {
        ports_.notifications.show(
            "Kavra cannot use its shortcut for " + std::string{torva::ShortcutSet::title(action)},
            shortcut->keyboardText() +
                " is held by another program (or this keyboard has no such key). Free it "
                "there, or choose another shortcut; kavractl shortcut doctor tells more.");
    }
    hotkey.refused = hotkey.number ? std::nullopt : std::optional<torva::Shortcut>{*shortcut};
    if (hotkey.number) {
        hotkey.shortcut = *shortcut;
    }
}

std::vector<std::string> TriggerController::heldShortcuts() const {
    std::vector<std::string> held;
    if (hotkey_ && heldShortcut_) {
        held.push_back(heldShortcut_->stored());
    }
    for (const BlurHotkey* blur : {&quickBlurHotkey_, &focusBlurHotkey_, &lockAppHotkey_}) {
        if (blur->number && blur->shortcut) {
            held.push_back(blur->shortcut->stored());
        }
    }
    return held;
}

// The hook runs only on the way from unlocked to locked, but lock() is called either way and left
// to deal with a repeated request.
void TriggerController::lockNow() {
    if (appLocks_.beforeScreenLock && !lock_.isLocked()) {
        appLocks_.beforeScreenLock();
    }
    lock_.lock();
}

// lockChanged() is called directly as well, so that letting go of the hold does not depend on the
// lock reporting a change. If the cover is not up yet, the hold stays and the listener releases it
// later.
void TriggerController::sleeping() {
    lockNow();
    lockChanged();
}

void TriggerController::woke() {
    if (!lock_.isLocked()) {
        takeSleepHold();
        return;
    }
    // What fell due while the machine slept (a timed hand-off, a countdown's end) is done now.
    lock_.tick();
}

// Called at every change of the lock's status. Unlocked takes the hold; locked with a cover up
// releases it; locked with the cover still on its way leaves it as it is, so sleep goes on
// waiting.
void TriggerController::lockChanged() {
    if (!lock_.isLocked()) {
        takeSleepHold();
        return;
    }
    const auto cover = lock_.status().cover;
    // A cover that is up but not in force counts too, since for sleep it matters only that the
    // screen is hidden.
    const bool coverUp =
        cover == torva::CoverState::inForce || cover == torva::CoverState::notInForce;
    if (coverUp) {
        // The screen is covered: sleep may go on, announced or not.
        sleepHold_.reset();
    }
}

void TriggerController::takeSleepHold() {
    // Keeps a hold that exists, so callers need not check first. If none was given, the next call
    // asks again.
    if (!sleepHold_) {
        sleepHold_ = ports_.sleepInhibit.delaySleep(std::string{torva::Brand::name},
                                                    std::string{sleepHoldReason});
    }
}

namespace {

/// `url` for a log line: control characters escaped, at most 200 bytes of it.
std::string shown(std::string_view url) {
    // Counts bytes of the URL, not of the result: an escaped byte grows, a newline to two
    // characters and 0x01 to the four of "\x01".
    constexpr std::size_t limit = 200;
    std::string text;
    for (const char c : url.substr(0, limit)) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character; as unsigned it is 195 and is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            text += "\\n";
        } else if (byte == 0x1B) {
            text += "\\e";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
            text += escaped;
        } else {
            text.push_back(c);
        }
    }
    if (url.size() > limit) {
        text += "...";
    }
    return text;
}

}  // namespace

URLOutcome TriggerController::judgeURL(std::string_view url) {
    const auto command = torva::URLCommand::parse(url, torva::Brand::urlScheme);
    if (!command) {
        return {false, "Not a Kavra command: " + shown(url)};
    }
    // There is no default: a kind not listed here falls out of the switch and is refused below, so
    // a new command must be added both here and in handleURL().
    switch (command->kind()) {
        case torva::URLCommand::Kind::lock:
        case torva::URLCommand::Kind::quickBlur:
        case torva::URLCommand::Kind::focusBlur:
        case torva::URLCommand::Kind::privateApps:
            return {true, {}};
    }
    return {false, "Not a Kavra command: " + shown(url)};
}

URLOutcome TriggerController::handleURL(std::string_view url) {
    URLOutcome outcome = judgeURL(url);
    if (!outcome.accepted) {
        return outcome;
    }
    // judgeURL() has accepted this same text, so parsing it again yields a command and the
    // dereferences below hold.
    const auto command = torva::URLCommand::parse(url, torva::Brand::urlScheme);
    // A URL that names no switch toggles, as a shortcut does; the lock command ignores the value.
    const auto setting = command->setting().value_or(torva::URLCommand::Switch::toggle);
    const auto run = [setting](const std::function<void(torva::URLCommand::Switch)>& target) {
        // An empty target is skipped, yet the URL still counts as accepted: the outcome says that
        // the command was understood, not that something acted on it.
        if (target) {
            target(setting);
        }
    };
    switch (command->kind()) {
        case torva::URLCommand::Kind::lock:
            lockNow();
            break;
        case torva::URLCommand::Kind::quickBlur:
            run(commands_.quickBlur);
            break;
        case torva::URLCommand::Kind::focusBlur:
            run(commands_.focusBlur);
            break;
        case torva::URLCommand::Kind::privateApps:
            run(commands_.privateApps);
            break;
    }
    return outcome;
}

}  // namespace kavra
