#include <Kavra/LockController.hpp>

#include <TorvaCore/foundation/TimerDelay.hpp>
#include <TorvaCore/lock/AttemptText.hpp>
#include <TorvaCore/settings/Looks.hpp>
#include <TorvaSystem/AccountIdentity.hpp>
#include <TorvaSystem/BootSession.hpp>
#include <TorvaSystem/InterfaceSounds.hpp>
#include <TorvaSystem/MacOSLock.hpp>

#include <algorithm>
#include <cmath>

namespace kavra {

using torva::CoverState;
using torva::LockEffect;
using torva::LockEvent;
using torva::LockPhase;

Clock Clock::of(torva::UptimePort& uptime) {
    return Clock{
        [&uptime] { return uptime.systemUptime(); },
        [] {
            return std::chrono::time_point_cast<torva::Date::duration>(
                std::chrono::system_clock::now());
        },
    };
}

LockController::LockController(LockPorts ports, LockFiles files, Clock clock, LockSettings settings)
    : ports_(ports),
      files_(std::move(files)),
      clock_(std::move(clock)),
      settings_(std::move(settings)),
      machine_(settings_.backoff),
      displayAwake_("Kavra keeps the displays awake while the screen is locked",
                    ports.displayInhibit) {
    apply(settings_);
    std::weak_ptr<bool> alive = alive_;
    // The time's formatter is made now (ICU's first one costs tens of milliseconds), not on the
    // way to the first cover.
    (void)clockText();
    readAccount();
    accountWatch_ = ports_.account.watchChanges([this, alive] {
        // Read once for a run of notices.
        if (!alive.lock() || accountReadPosted_) {
            return;
        }
        accountReadPosted_ = true;
        ports_.loop.post([this, alive] {
            if (alive.lock()) {
                accountReadPosted_ = false;
                readAccount();
            }
        });
    });
    appearanceWatch_ = ports_.appearance.watch([this, alive] {
        // A lock in force takes the desktop's new look at once.
        if (alive.lock() && machine_.isLocked() && scene_.look != look()) {
            scene_.look = look();
            showScene();
        }
    });
    ports_.cover.setSinks(
        [this, alive](CoverState state) {
            if (alive.lock()) {
                coverChanged(state);
            }
        },
        [this, alive](const torva::CoverInput& input) {
            if (alive.lock()) {
                typed(input);
            }
        });
}

LockController::~LockController() {
    // This goes first, so that a callback made from inside the calls below finds the pointer
    // expired and does nothing.
    alive_.reset();
    tickTimer_.cancel();
    if (ports_.passwordCheck.busy()) {
        ports_.passwordCheck.cancel();
    }
    // The cover outlives this object and must not keep callbacks that point into it.
    ports_.cover.setSinks(nullptr, nullptr);
}

void LockController::apply(const LockSettings& settings) {
    settings_ = settings;
    machine_.setBackoff(settings_.backoff);
    setHandOffAfter();
    machine_.setUnlocksWithMacOS(settings_.preferences.unlocksWithMacOS);
    if (machine_.isLocked()) {
        if (settings_.preferences.keepsDisplaysAwake) {
            displayAwake_.hold();
        } else {
            displayAwake_.release();
        }
        // A hand-off time or a clock set now is due from now on.
        scheduleTick();
    }
}

void LockController::lock() {
    feed(LockEvent::lockRequested);
}

void LockController::resume(const torva::LockMarker& marker) {
    if (machine_.isLocked()) {
        return;
    }
    resumed_ = marker;
    // The lock began before the relaunch: its timed hand-off is due from then (a date ahead of
    // the clock, set back meanwhile, counts as a lock just begun).
    const double elapsed = std::chrono::duration<double>(clock_.date() - marker.lockedAt).count();
    resumedFor_ = std::isfinite(elapsed) ? std::max(0.0, elapsed) : 0.0;
    setHandOffAfter();
    // The earlier run's failures go on counting: a relaunch is no way around the back-off. A
    // cover that held the lock alone meanwhile counted its own.
    std::int64_t failures = marker.failures;
    if (const auto kept = ports_.cover.takeOverState()) {
        failures = std::max(failures, kept->failures);
    }
    failures_ = failures;
    const double now = clock_.seconds();
    carryOutAll(machine_.resume(failures, now));
}

void LockController::systemLocked() {
    feed(LockEvent::macOSLocked);
}

void LockController::systemUnlocked() {
    feed(LockEvent::macOSUnlocked);
}

void LockController::handOff() {
    feed(LockEvent::handOff);
}

void LockController::tick() {
    feed(LockEvent::clockTick);
    if (machine_.isLocked() && clockText() != scene_.clock) {
        scene_.clock = clockText();
        showScene();
    }
    if (machine_.phase().kind() == LockPhase::Kind::coolingDown) {
        const std::string text = countdownText();
        if (text != scene_.countdown) {
            scene_.countdown = text;
            showScene();
        }
    }
}

void LockController::feed(LockEvent event) {
    const double now = clock_.seconds();
    carryOutAll(machine_.handle(event, now));
}

void LockController::carryOutAll(const std::vector<LockEffect>& effects) {
    for (const auto& effect : effects) {
        carryOut(effect);
    }
    scheduleTick();
    if (!effects.empty()) {
        keepPasswordState();
        notify();
    }
}

void LockController::keepPasswordState() {
    if (!machine_.isLocked()) {
        return;
    }
    torva::CoverPasswordState state;
    state.failures = machine_.failures();
    if (const auto until = machine_.phase().until()) {
        state.cooldownLeft = std::max(0.0, *until - clock_.seconds());
    }
    state.passwordsPaused = machine_.phase().kind() == LockPhase::Kind::passwordsPaused;
    state.backoff = settings_.backoff;
    state.markerPath = files_.markers.url().string();
    ports_.cover.keepPasswordState(state);
}

void LockController::carryOut(const LockEffect& effect) {
    switch (effect.kind()) {
        case LockEffect::Kind::cover:
            beginLock();
            // An account that takes no wrong password at all (faillock's deny of 3 or less)
            // gets none from the cover either: not even the first.
            if (!settings_.backoff.passwordsAllowed(machine_.failures())) {
                ports_.loop.post([this, alive = std::weak_ptr<bool>{alive_}] {
                    if (alive.lock()) {
                        feed(LockEvent::accountNearLimit);
                    }
                });
            }
            break;
        case LockEffect::Kind::uncover:
            endLock();
            break;
        case LockEffect::Kind::verifyPassword:
            verify();
            break;
        case LockEffect::Kind::showCooldown:
            scene_.checking = false;
            scene_.countdown = countdownText();
            showScene();
            break;
        case LockEffect::Kind::showWrongPassword:
            recordFailure();
            scene_.checking = false;
            scene_.notice = std::string{wrongPasswordText};
            scene_.history = historyText();
            showScene();
            playSound(torva::LockSound::failure);
            break;
        case LockEffect::Kind::showPasswordsPaused:
            scene_.checking = false;
            scene_.countdown.clear();
            scene_.notice = std::string{pausedText};
            showScene();
            // No password can end this lock now: the system lock takes the screen, where the
            // owner unlocks. Once per lock (a system lock that does not answer brings the cover
            // back, paused, and the grabs stay held from then on). From the loop, after this
            // event's effects.
            if (!pausedHandOffDone_) {
                pausedHandOffDone_ = true;
                ports_.loop.post([this, alive = std::weak_ptr<bool>{alive_}] {
                    if (alive.lock() &&
                        machine_.phase().kind() == LockPhase::Kind::passwordsPaused) {
                        handOff();
                    }
                });
            }
            break;
        case LockEffect::Kind::showReady:
            if (handedOver_) {
                // The system lock did not take the screen (or let it go): the cover takes it back.
                handedOver_ = false;
                ports_.cover.holdAgain();
                watchFingerprint();
            }
            scene_.checking = false;
            scene_.countdown.clear();
            if (scene_.notice == handedOffText) {
                scene_.notice.clear();
            }
            showScene();
            break;
        case LockEffect::Kind::showUnavailable:
            scene_.checking = false;
            scene_.notice =
                unavailableReason_.empty() ? std::string{unavailableText} : unavailableReason_;
            showScene();
            break;
        case LockEffect::Kind::engageMacOSLock:
            scene_.notice = std::string{handedOffText};
            scene_.countdown.clear();
            if (machine_.isHandedOff()) {
                // The desktop's locker needs the keyboard (and may want the reader) to take the
                // screen; the cover stays mapped beneath it.
                fingerprintWatch_.reset();
                scene_.hint.clear();
            }
            showScene();
            if (machine_.isHandedOff()) {
                handedOver_ = true;
                ports_.cover.letGo();
            }
            engageSystemLock();
            break;
    }
}

void LockController::beginLock() {
    const torva::Date now = clock_.date();
    lockedAtDate_ = resumed_ ? resumed_->lockedAt : now;
    // A lock taken over after a relaunch keeps its failed attempts' dates (from the attempt
    // log, since the lock began) and its timed hand-off, due from when it began.
    failureDates_.clear();
    if (resumed_) {
        failureDates_ = torva::AttemptLog::load(files_.attemptLog).since(lockedAtDate_);
    } else {
        failures_ = 0;
    }
    systemLockEngaged_ = false;
    toldUnguarded_ = false;
    pausedHandOffDone_ = false;
    typed_.clear();
    // The marker first: whatever happens from here on, the guard knows a lock is in force.
    writeMarker();

    const auto& preferences = settings_.preferences;
    scene_ = torva::CoverScene{};
    scene_.look = look();
    scene_.userName = accountName_;
    scene_.picturePath = accountPicture_;
    // A lock taken over shows the attempts it had, as it did before the relaunch.
    scene_.history = historyText();
    scene_.clock = clockText();
    scene_.awayMessage = preferences.awayMessage;
    ports_.cover.raise(scene_);
    watchFingerprint();
    if (preferences.keepsDisplaysAwake) {
        displayAwake_.hold();
    }
    playSound(torva::LockSound::lock);
}

void LockController::setHandOffAfter() {
    const auto after = settings_.handOffAfter;
    machine_.setHandOffAfter(after ? std::optional<double>{std::max(0.0, *after - resumedFor_)}
                                   : std::nullopt);
}

void LockController::readAccount() {
    accountName_ = torva::AccountIdentity::fullName(ports_.account);
    const auto picture = torva::AccountIdentity::picture(ports_.account);
    // The cover draws PNG pictures; any other shows the initials.
    accountPicture_ = picture && picture->type == torva::ImageType::png ? picture->source.string()
                                                                        : std::string{};
    if (machine_.isLocked() &&
        (scene_.userName != accountName_ || scene_.picturePath != accountPicture_)) {
        scene_.userName = accountName_;
        scene_.picturePath = accountPicture_;
        showScene();
    }
}

torva::OverlayLook LockController::look() const {
    const torva::Appearance desktop = ports_.appearance.current();
    return torva::Looks::lock(settings_.preferences, desktop.reduceTransparency, desktop.dark);
}

void LockController::watchFingerprint() {
    std::weak_ptr<bool> alive = alive_;
    fingerprintWatch_ = ports_.fingerprint.verify([this, alive](torva::FingerprintPort::Report r) {
        if (!alive.lock() || !machine_.isLocked()) {
            return;
        }
        switch (r) {
            case torva::FingerprintPort::Report::ready:
                scene_.hint = std::string{fingerprintText};
                showScene();
                break;
            case torva::FingerprintPort::Report::matched:
                feed(LockEvent::biometricAccepted);
                break;
            case torva::FingerprintPort::Report::gone:
                if (!scene_.hint.empty()) {
                    scene_.hint.clear();
                    showScene();
                }
                break;
        }
    });
}

void LockController::endLock() {
    fingerprintWatch_.reset();
    handedOver_ = false;
    answering_ = false;
    if (ports_.passwordCheck.busy()) {
        ports_.passwordCheck.cancel();
    }
    typed_.clear();
    tickTimer_.cancel();
    ports_.cover.lower();
    // The marker last: until the cover is down, a crash still leaves the guard a lock to act on.
    files_.markers.clear();
    tellAttempts();
    resumed_.reset();
    resumedFor_ = 0;
    setHandOffAfter();
    failureDates_.clear();
    failures_ = 0;
    scene_ = torva::CoverScene{};
    displayAwake_.release();
    playSound(torva::LockSound::unlock);
}

void LockController::verify() {
    unavailableReason_.clear();
    scene_.checking = true;
    scene_.notice.clear();
    scene_.messages.clear();
    std::weak_ptr<bool> alive = alive_;
    torva::PasswordCheckPort::Conversation conversation;
    // PAM's own conversation goes to the cover as PAM puts it: its messages to read, its
    // questions (a one-time code) to answer in the field.
    conversation.message = [this, alive](const torva::PasswordMessage& message) {
        if (alive.lock()) {
            scene_.messages.push_back(message.text);
            if (scene_.messages.size() > maxMessages) {
                scene_.messages.erase(scene_.messages.begin());
            }
            showScene();
        }
    };
    conversation.question = [this, alive](const torva::PasswordQuestion& question) {
        if (alive.lock()) {
            answering_ = true;
            typed_.clear();
            scene_.checking = false;
            scene_.prompt = question.text;
            scene_.promptVisible = question.echo == torva::PasswordQuestion::Echo::visible;
            scene_.visibleText.clear();
            scene_.typedCharacters = 0;
            showScene();
        }
    };
    ports_.passwordCheck.check(typed_, std::move(conversation),
                               [this, alive](const torva::PasswordResult& result) {
                                   if (alive.lock()) {
                                       passwordChecked(result);
                                   }
                               });
    typed_.clear();
    scene_.typedCharacters = 0;
    showScene();
}

void LockController::answer(const torva::CoverInput& input) {
    switch (input.kind) {
        case torva::CoverInput::Kind::text:
            typed_.append(input.text);
            break;
        case torva::CoverInput::Kind::erase:
            typed_.eraseLast();
            break;
        case torva::CoverInput::Kind::cancel:
            // The question is not answered: the check ends, and no failure counts.
            answering_ = false;
            typed_.clear();
            ports_.passwordCheck.cancel();
            unavailableReason_ = std::string{questionCancelledText};
            clearQuestion();
            feed(LockEvent::passwordUnavailable);
            return;
        case torva::CoverInput::Kind::submit:
            answering_ = false;
            ports_.passwordCheck.answerQuestion(typed_);
            typed_.clear();
            clearQuestion();
            scene_.checking = true;
            showScene();
            return;
    }
    scene_.typedCharacters = typed_.characters();
    if (scene_.promptVisible) {
        scene_.visibleText = std::string{typed_.reveal()};
    }
    showScene();
}

void LockController::clearQuestion() {
    scene_.prompt.clear();
    scene_.promptVisible = false;
    scene_.visibleText.clear();
    scene_.typedCharacters = 0;
}

void LockController::passwordChecked(const torva::PasswordResult& result) {
    answering_ = false;
    typed_.clear();
    clearQuestion();
    switch (result.verdict) {
        case torva::PasswordResult::Verdict::accepted:
            feed(LockEvent::passwordAccepted);
            break;
        case torva::PasswordResult::Verdict::rejected:
            feed(LockEvent::passwordRejected);
            break;
        case torva::PasswordResult::Verdict::unavailable:
            unavailableReason_ = result.reason;
            feed(LockEvent::passwordUnavailable);
            break;
    }
}

void LockController::recordFailure() {
    const torva::Date now = clock_.date();
    ++failures_;
    failureDates_.push_back(now);
    auto log = torva::AttemptLog::load(files_.attemptLog);
    log.record(now);
    log.prune(now);
    try {
        log.save(files_.attemptLog);
    } catch (const std::exception&) {
        // The lock goes on; only the record of the attempt is lost.
    }
    writeMarker();
}

void LockController::typed(const torva::CoverInput& input) {
    if (answering_ && machine_.phase().kind() == LockPhase::Kind::verifying) {
        answer(input);
        return;
    }
    // Keys count only while a password can be entered: not while one is checked, during a
    // cooldown, after passwords are stopped or while handed to the system lock.
    if (machine_.phase().kind() != LockPhase::Kind::locked) {
        return;
    }
    switch (input.kind) {
        case torva::CoverInput::Kind::text:
            if (typed_.append(input.text)) {
                if (scene_.notice == tooLongText) {
                    scene_.notice.clear();
                }
            } else {
                scene_.notice = std::string{tooLongText};
            }
            break;
        case torva::CoverInput::Kind::erase:
            typed_.eraseLast();
            break;
        case torva::CoverInput::Kind::cancel:
            typed_.clear();
            break;
        case torva::CoverInput::Kind::submit:
            if (!typed_.empty()) {
                feed(LockEvent::passwordSubmitted);
                return;
            }
            break;
    }
    scene_.typedCharacters = typed_.characters();
    showScene();
}

void LockController::coverChanged(CoverState state) {
    // A lock whose cover cannot hold the screen, or lost it, falls back on the system lock; the
    // cover stays up.
    // Every loss engages it again: one engaged earlier may have been unlocked since. A cover
    // that came down goes up again at once: a lock never leaves the screen open.
    // A cover that says it is handed over when the lock did not hand it over (its holder died as
    // a hand-off ended) takes the screen back.
    if (machine_.isLocked() && state == CoverState::handedOver && !handedOver_) {
        ports_.cover.holdAgain();
    }
    if (machine_.isLocked() && (state == CoverState::notInForce || state == CoverState::down)) {
        engageSystemLock();
        if (state == CoverState::down) {
            ports_.cover.raise(scene_);  // its reports come from the loop, after this one
        }
    }
    notify();
}

void LockController::engageSystemLock() {
    systemLockEngaged_ = true;
    torva::MacOSLock::engage(ports_.screenLock);
}

void LockController::showScene() {
    if (machine_.isLocked()) {
        // Keys typed while none are taken are not dropped silently: the field says why.
        switch (machine_.phase().kind()) {
            case LockPhase::Kind::coolingDown:
                scene_.fieldNote = std::string{waitingFieldText};
                break;
            case LockPhase::Kind::passwordsPaused:
                scene_.fieldNote = std::string{stoppedFieldText};
                break;
            default:
                scene_.fieldNote.clear();
        }
        ports_.cover.show(scene_);
    }
}

void LockController::scheduleTick() {
    tickTimer_.cancel();
    if (!machine_.isLocked()) {
        return;
    }
    const double now = clock_.seconds();
    // What the machine has due (a cooldown's end, a hand-off), and what the cover shows: the
    // countdown's next second, the clock's next minute.
    std::optional<double> due = machine_.nextDeadline();
    const auto consider = [&due](double at) { due = due ? std::min(*due, at) : at; };
    if (machine_.phase().kind() == LockPhase::Kind::coolingDown) {
        consider(now + 1.0);
    }
    if (settings_.preferences.showsClock) {
        // The clock's next minute on the wall clock.
        const double intoMinute = std::fmod(torva::unixSeconds(clock_.date()), 60.0);
        consider(now + (std::isfinite(intoMinute) ? 60.0 - std::max(0.0, intoMinute) : 60.0));
    }
    if (!due) {
        return;
    }
    // A timer that fires a little early ticks for nothing and is set again. A due time that
    // never comes (a hand-off after 1e99 s) sets none.
    const auto delay = torva::TimerDelay::fromSeconds(*due - now + 0.001);
    if (!delay) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    tickTimer_ = ports_.loop.after(*delay, [this, alive] {
        if (alive.lock()) {
            tick();
        }
    });
}

std::string LockController::countdownText() const {
    const auto until = machine_.phase().until();
    if (!until) {
        return {};
    }
    return torva::LockWording::countdown(*until - clock_.seconds());
}

std::string LockController::clockText() const {
    if (!settings_.preferences.showsClock) {
        return {};
    }
    return torva::AttemptText::time(clock_.date(), settings_.locale, settings_.timeZone);
}

std::string LockController::historyText() const {
    const auto count = std::max(failures_, static_cast<std::int64_t>(failureDates_.size()));
    if (count == 0) {
        return {};
    }
    const auto times =
        torva::AttemptText::toastDetail(failureDates_, settings_.locale, settings_.timeZone);
    return torva::LockWording::attemptCount(count) + (times.empty() ? "" : "\n" + times);
}

void LockController::tellAttempts() {
    // The dates known (an attempt log that could not be written keeps fewer than the count).
    const auto count = std::max(failures_, static_cast<std::int64_t>(failureDates_.size()));
    if (count == 0) {
        return;
    }
    ports_.notifications.show(
        torva::AttemptText::toastTitle(count),
        torva::AttemptText::toastDetail(failureDates_, settings_.locale, settings_.timeZone));
}

void LockController::playSound(torva::LockSound sound) {
    // Both the app's preference and the desktop's own setting must allow sounds; they are asked at
    // each sound, so a change counts from the next one.
    if (settings_.preferences.soundsOn && torva::InterfaceSounds::enabled(ports_.soundSetting)) {
        ports_.sounds.play(sound);
    }
}

void LockController::writeMarker() {
    // The machine's count includes the failures of the lock this one resumes.
    const torva::LockMarker marker{
        lockedAtDate_,
        torva::BootSession::current(ports_.bootSession),
        machine_.failures(),
    };
    try {
        files_.markers.write(marker);
    } catch (const std::exception& error) {
        // The lock goes on without the guard's knowledge; the owner is told once per lock.
        if (toldUnguarded_) {
            return;
        }
        toldUnguarded_ = true;
        const std::string why =
            "The lock marker " + files_.markers.url().string() + " cannot be written (" +
            error.what() +
            "): should Kavra crash, the session's own lock is not engaged for it "
            "and Kavra is not started again.";
        if (say_) {
            say_("Kavra: " + why);
        }
        ports_.notifications.show(std::string{unguardedTitle}, why);
    }
}

void LockController::notify() {
    if (listener_) {
        listener_();
    }
}

LockStatus LockController::status() const {
    LockStatus status;
    status.phase = machine_.phase();
    status.cover = ports_.cover.state();
    // The cover is asked for its state at this moment. Being locked is not enough: with a cover
    // that reports `notInForce` this is false.
    status.inForce = machine_.isLocked() && status.cover == CoverState::inForce;
    status.systemLockEngaged = systemLockEngaged_;
    status.typedCharacters = typed_.characters();
    status.ticking = tickTimer_.active();
    return status;
}

}  // namespace kavra
