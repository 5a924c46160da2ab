#include <Kavra/KavraApp.hpp>

#include <TorvaCore/settings/OnboardingRecord.hpp>
#include <TorvaCore/settings/Preferences.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>
#include <TorvaCore/settings/QuitPolicy.hpp>
#include <TorvaCore/settings/TriggerSettings.hpp>
#include <TorvaSystem/AccountLockout.hpp>
#include <TorvaSystem/BootSession.hpp>
#include <TorvaSystem/GuardService.hpp>
#include <TorvaSystem/MacOSLock.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kavra {

// A handover counts as success (0), while a refused URL (2) can be told from a failure (1).
int KavraApp::Outcome::exitCode() const {
    switch (start) {
        case Start::running:
        case Start::handedOver:
            return 0;
        case Start::refused:
            return 2;
        case Start::failed:
            return 1;
    }
    return 1;
}

KavraApp::KavraApp(AppPorts ports, LockFiles files, torva::PersistentUserDefaults& defaults,
                   AppOptions options)
    : ports_(ports),
      files_(std::move(files)),
      defaults_(defaults),
      options_(std::move(options)),
      sounds_(ports.soundOutput, options_.soundBuilder) {}

KavraApp::~KavraApp() {
    // The hot corner acts on the triggers and the private apps; the triggers hold the session's
    // actions, the lock and the privacy commands: they go first.
    hotCorner_.reset();
    triggers_.reset();
    privacy_.reset();
    appLocks_.reset();
    if (session_) {
        session_->stop();
    }
    session_.reset();
    lock_.reset();
}

LockSettings KavraApp::lockSettings() const {
    LockSettings settings;
    settings.preferences = torva::Preferences::load(defaults_);
    settings.handOffAfter = torva::TriggerSettings::load(defaults_).handOffAfter;
    settings.locale = options_.locale;
    settings.timeZone = options_.timeZone;
    // Where the system locks the account after some failures, the lock stops first.
    settings.backoff = torva::LockWording::standardBackoff(
        torva::AccountLockout::accountLimit(torva::AccountLockout::faillockDeny(options_.pam)));
    return settings;
}

PrivacySettings KavraApp::privacySettings() const {
    const auto triggers = torva::TriggerSettings::load(defaults_);
    return PrivacySettings{torva::Preferences::load(defaults_),
                           torva::PrivateAppList::load(defaults_), triggers.idleBlurAfter};
}

namespace {

/// The settings key of the locked apps' ids.
constexpr std::string_view lockedAppsKey = "lockedApps";

}  // namespace

AppLockSettings KavraApp::appLockSettings(const LockSettings& lock) const {
    return AppLockSettings{lock.preferences, lock.backoff, lock.locale, lock.timeZone};
}

void KavraApp::keepLockedApps(const std::vector<std::string>& appIds) {
    defaults_.setObject(lockedAppsKey, torva::PropertyValue::Array(appIds.begin(), appIds.end()));
    try {
        defaults_.synchronize();
    } catch (const std::exception& error) {
        // Locked for this run all the same.
        options_.say(std::string{"Kavra: the locked apps cannot be saved: "} + error.what());
    }
}

void KavraApp::switchPrivateApps(torva::URLCommand::Switch setting) {
    auto list = torva::PrivateAppList::load(defaults_);
    list.enabled = torva::URLCommand::apply(setting, list.enabled);
    list.save(defaults_);
    try {
        defaults_.synchronize();
    } catch (const std::exception& error) {
        // In force for this run all the same.
        options_.say(std::string{"Kavra: the settings cannot be saved: "} + error.what());
    }
    if (privacy_) {
        auto settings = privacy_->settings();
        settings.privateApps = list;
        privacy_->apply(std::move(settings));
    }
}

KavraApp::Outcome KavraApp::start(const std::optional<std::string>& url) {
    if (url) {
        if (auto judged = TriggerController::judgeURL(*url); !judged.accepted) {
            return {Start::refused, std::move(judged.line)};
        }
    }

    const auto claim =
        ports_.appInstance.claim([this](const std::string& handed) { return received(handed); });
    ports_.appInstance.setQuitSink([this] { return quitRequest(); });
    // kavractl's shortcut doctor tells the app's own grab from another program's.
    ports_.appInstance.setShortcutsSource(
        [this] { return triggers_ ? triggers_->heldShortcuts() : std::vector<std::string>{}; });
    if (claim == torva::AppInstancePort::Claim::taken) {
        if (!url) {
            return {Start::handedOver, {}};
        }
        auto handed = ports_.appInstance.handOver(*url);
        if (handed.taken) {
            return {Start::handedOver, {}};
        }
        if (!handed.refusal.empty()) {
            return {Start::refused, std::move(handed.refusal)};
        }
        return {Start::failed, "The running Kavra did not take " + *url};
    }
    if (claim == torva::AppInstancePort::Claim::failed) {
        // The lock works without the name; only the guard cannot watch this run.
        options_.say(
            "Kavra: the session bus refused the app's name; the crash guard cannot "
            "watch this run");
    }

    torva::GuardService::kickstart(ports_.serviceJob);

    const LockSettings settings = lockSettings();
    const auto triggers = torva::TriggerSettings::load(defaults_);
    lock_ = std::make_unique<LockController>(
        LockPorts{ports_.loop, ports_.cover, ports_.passwordCheck, ports_.screenLock,
                  ports_.displayInhibit, ports_.account, ports_.bootSession, sounds_,
                  ports_.soundSetting, ports_.notifications, ports_.fingerprint, ports_.appearance},
        files_, options_.clock, settings);
    lock_->setSay(options_.say);

    // A lock of this boot that an earlier run left in force goes on, before anything else: the
    // cover goes up at once. A cover left up by a crash with no marker is a lock too.
    const auto marker =
        files_.markers.activeMarker(torva::BootSession::current(ports_.bootSession));
    if (marker) {
        lock_->resume(*marker);
    } else if (ports_.cover.retainedCover()) {
        lock_->lock();
    }
    resumedLock_ = lock_->isLocked();
    // The cover's helpers start now, so that the first lock is as fast as the next ones.
    ports_.cover.prepare();

    // The window covers stay beneath the lock's cover: they go up whether or not it is locked.
    // The app locks own the covers' plan; the private apps' covers go out through them.
    AppLockOptions appLockOptions;
    appLockOptions.appIdOf = options_.appIdOf;
    appLockOptions.faceOf = options_.appFaceOf;
    appLockOptions.ownPID = options_.ownPID;
    appLockOptions.screenLocked = [this] { return lock_ && lock_->isLocked(); };
    appLockOptions.clock = options_.clock;
    appLockOptions.attemptLog = files_.attemptLog;
    appLockOptions.keep = [this](const std::vector<std::string>& ids) { keepLockedApps(ids); };
    appLocks_ = std::make_unique<AppLockController>(
        AppLockPorts{ports_.loop, ports_.windowList, ports_.windowCovers, ports_.passwordCheck,
                     ports_.notifications, ports_.appearance},
        std::move(appLockOptions), appLockSettings(settings),
        defaults_.stringArrayForKey(lockedAppsKey).value_or(std::vector<std::string>{}));
    privacy_ = std::make_unique<PrivacyController>(
        PrivacyPorts{ports_.loop, appLocks_->privacyWindowList(), ports_.displays,
                     appLocks_->privacyCovers(), ports_.appearance, ports_.idleAlarm,
                     ports_.sleepInhibit},
        options_.appIdOf, options_.ownPID, [this] { return lock_ && lock_->isLocked(); },
        privacySettings());

    session_ = torva::SessionEvents::make(torva::SessionNames::system,
                                          {ports_.sessionSignals, ports_.screenChanges});
    PrivacyCommands commands{
        [this](torva::URLCommand::Switch s) { privacy_->quickBlur(s); },
        [this](torva::URLCommand::Switch s) { privacy_->focusBlur(s); },
        [this](torva::URLCommand::Switch s) { switchPrivateApps(s); },
    };
    triggers_ = std::make_unique<TriggerController>(
        TriggerPorts{ports_.loop, ports_.hotkeys, ports_.idleAlarm, ports_.sleepInhibit,
                     ports_.notifications},
        *lock_, *session_, settings.preferences, triggers, std::move(commands),
        AppLockCommands{[this] { appLocks_->shortcut(); }, [this] { appLocks_->screenLocking(); }});
    hotCorner_ = std::make_unique<HotCornerController>(
        ports_.loop, ports_.desktopInput, options_.clock.seconds,
        HotCornerSettings{triggers, settings.preferences.peekWithOption},
        HotCornerActions{[this] { triggers_->lockNow(); },
                         [this] { privacy_->quickBlur(torva::URLCommand::Switch::toggle); },
                         [this](bool on) { peek(on); }});

    // Settings written by another program apply at once: read once for a run of changes.
    std::weak_ptr<bool> alive = alive_;
    settingsWatch_ = ports_.fileChanges.watch(defaults_.url(), [this, alive] {
        if (!alive.lock() || settingsReadPosted_) {
            return;
        }
        settingsReadPosted_ = true;
        ports_.loop.post([this, alive] {
            if (!alive.lock()) {
                return;
            }
            settingsReadPosted_ = false;
            try {
                defaults_.synchronize();
            } catch (const std::exception& error) {
                options_.say(std::string{"Kavra: the settings cannot be read again: "} +
                             error.what());
                return;
            }
            reloadSettings();
        });
    });

    launchScreen_ = torva::LaunchPolicy::screen(
        settings.preferences.showsMenuBarIcon, false, resumedLock_,
        torva::OnboardingRecord::isDone(defaults_), options_.environment);

    if (url) {
        triggers_->handleURL(*url);
    }
    return {Start::running, {}};
}

void KavraApp::reloadSettings() {
    if (!lock_ || !triggers_) {
        return;
    }
    const LockSettings settings = lockSettings();
    lock_->apply(settings);
    triggers_->apply(settings.preferences, torva::TriggerSettings::load(defaults_));
    if (appLocks_) {
        appLocks_->apply(appLockSettings(settings));
    }
    if (privacy_) {
        privacy_->apply(privacySettings());
    }
    if (hotCorner_) {
        hotCorner_->apply(HotCornerSettings{torva::TriggerSettings::load(defaults_),
                                            settings.preferences.peekWithOption});
    }
}

void KavraApp::peek(bool on) {
    if (!privacy_) {
        return;
    }
    // Through the covers where the pointer is; with no pointer to be had, no peek.
    const auto pointer = on ? ports_.pointer.query() : std::nullopt;
    privacy_->peek(pointer ? std::optional<torva::Point>{pointer->location} : std::nullopt);
}

std::string KavraApp::quitRequest() {
    const bool locked = lock_ && lock_->isLocked();
    // The login manager is asked only when the answer matters.
    const auto reason = locked && torva::MacOSLock::sessionEnding(ports_.screenLock)
                            ? torva::QuitPolicy::Reason::logOut
                            : torva::QuitPolicy::Reason::user;
    if (!torva::QuitPolicy::mayQuit(0, locked, reason)) {
        options_.say(std::string{"Kavra: "} + std::string{quitRefusedText});
        return std::string{quitRefusedText};
    }
    // From the loop: a caller on the bus is answered first. A lock that began meanwhile (a
    // URL carried out first) keeps the app running.
    std::weak_ptr<bool> alive = alive_;
    const bool ending = reason != torva::QuitPolicy::Reason::user;
    ports_.loop.post([this, alive, ending] {
        if (!alive.lock()) {
            return;
        }
        if (!ending && lock_ && lock_->isLocked()) {
            options_.say(std::string{"Kavra: "} + std::string{quitRefusedText});
            return;
        }
        options_.quit();
    });
    return {};
}

std::string KavraApp::received(const std::string& url) {
    // Judged at once, for the caller's answer; carried out from the loop after it (a lock may take
    // longer than the caller waits), once the app is ready.
    auto judged = TriggerController::judgeURL(url);
    if (!judged.accepted) {
        options_.say("Kavra: " + judged.line);
        return judged.line.empty() ? "refused: " + url : std::move(judged.line);
    }
    std::weak_ptr<bool> alive = alive_;
    ports_.loop.post([this, alive, url] {
        if (alive.lock() && triggers_) {
            triggers_->handleURL(url);
        }
    });
    return {};
}

}  // namespace kavra
