/*
 * Puts covers over the windows of locked apps and takes the password that removes them. A change
 * in the window list runs changed(), which lets the private apps' controller plan first, then
 * replan() builds the lock covers, and showAll() merges both sets, orders them front to back and
 * sends them on if they differ from the last. A click on a cover or the shortcut leads to
 * openPrompt(), and keys then pass from input() to typed() or answer(). A submitted password goes
 * through feed(), whose machine answers with effects that carryOut() performs, up to unlocked().
 * One prompt is open at a time; typed_, grabbed_ and tickTimer_ belong to it, and closePrompt()
 * resets them together.
 */
#include <Kavra/AppLockController.hpp>
#include <Kavra/WindowDescriptions.hpp>

#include <TorvaCore/covering/CoverPlanner.hpp>
#include <TorvaCore/foundation/TimerDelay.hpp>
#include <TorvaCore/lock/AppLock.hpp>
#include <TorvaCore/lock/AttemptLog.hpp>
#include <TorvaCore/lock/AttemptText.hpp>
#include <TorvaCore/lock/LockWording.hpp>
#include <TorvaCore/settings/Looks.hpp>
#include <TorvaSystem/WindowServer.hpp>

#include <algorithm>
#include <utility>

namespace kavra {

namespace {

using torva::AppUnlockMachine;
using torva::WindowCover;
using torva::WindowCoverInput;
using Event = AppUnlockMachine::Event;
using Effect = AppUnlockMachine::Effect;
using PhaseKind = AppUnlockMachine::Phase::Kind;

using descriptions::clientPID;
using descriptions::text;

/// Where a cover goes in the front-most-first order of one `show`: a window's cover just above
/// its window, the focus blur just beneath the window it keeps sharp, the quick blur above all.
double placeOf(const WindowCover& cover, const std::unordered_map<std::int64_t, double>& stacking) {
    // Whole numbers are windows, 0 the front-most, so fractions fall between them: for the window
    // at 3, its cover sorts at 2.75 and a focus blur beneath it at 3.5. A cover whose window is
    // not listed gets -0.75, behind the quick blur but ahead of the covers of listed windows, the
    // first of which is at -0.25.
    const auto found = stacking.find(cover.window);
    switch (cover.kind) {
        case WindowCover::Kind::quickBlur:
            return -1.0;
        case WindowCover::Kind::focusBlur:
            return cover.window == 0 || found == stacking.end() ? -0.5 : found->second + 0.5;
        case WindowCover::Kind::appLock:
        case WindowCover::Kind::privateApp:
            return found == stacking.end() ? -0.75 : found->second - 0.25;
    }
    // Reached only by a kind outside the enumerators; it sorts like a cover whose window is not
    // listed.
    return -0.75;
}

}  // namespace

// The private apps' controller's views: its covers join the app locks' in one `show`, and its
// change sink hears the rounds the app locks hear, before they are planned.

void AppLockController::Covers::show(const std::vector<WindowCover>& covers) {
    // The private covers are kept here because showAll() needs both sets. During changed() nothing
    // is sent yet: the lock covers are still those of the previous plan, and changed() calls
    // showAll() once both are new.
    owner_.privateShown_ = covers;
    if (!owner_.batching_) {
        owner_.showAll();
    }
}

bool AppLockController::Covers::readsContent() const {
    return owner_.ports_.covers.readsContent();
}

// The list calls pass straight through to the port, so both controllers read the same windows;
// only setChangeSink() below behaves differently.
std::optional<torva::PropertyValue::Array> AppLockController::WindowList::onScreenDescriptions() {
    return owner_.ports_.windowList.onScreenDescriptions();
}

bool AppLockController::WindowList::hasNumberList() {
    return owner_.ports_.windowList.hasNumberList();
}

std::optional<std::vector<std::uint32_t>> AppLockController::WindowList::onScreenNumbers() {
    return owner_.ports_.windowList.onScreenNumbers();
}

std::optional<torva::PropertyValue::Array> AppLockController::WindowList::descriptions(
    const std::vector<std::uint32_t>& windows) {
    return owner_.ports_.windowList.descriptions(windows);
}

std::optional<std::uint32_t> AppLockController::WindowList::focusedWindow() {
    return owner_.ports_.windowList.focusedWindow();
}

// The sink is not handed to the port, where it would take the place of the controller's own. It is
// kept for changed(), which calls it ahead of replan().
void AppLockController::WindowList::setChangeSink(std::function<void()> onChanged) {
    owner_.privacySink_ = std::move(onChanged);
}

// The sinks are in place before the first replan(), so a change that comes during it is heard.
// With no app locked that replan() still sends one empty list, as shownOnce_ is not yet set.
AppLockController::AppLockController(AppLockPorts ports, AppLockOptions options,
                                     AppLockSettings settings,
                                     const std::vector<std::string>& lockedApps)
    : ports_(ports), options_(std::move(options)), settings_(std::move(settings)) {
    for (const std::string& id : lockedApps) {
        // An id kept by an earlier run is still judged: Kavra's own never locks.
        if (torva::AppLockRules::canLock(id)) {
            lockedApps_.insert(id);
        }
    }
    // The ports' callbacks hold only a weak reference to alive_. Once the destructor has reset it,
    // a late call finds it expired and does not touch `this`.
    std::weak_ptr<bool> alive = alive_;
    ports_.windowList.setChangeSink([this, alive] {
        if (alive.lock()) {
            changed();
        }
    });
    ports_.covers.setInputSink([this, alive](const WindowCoverInput& what) {
        if (alive.lock()) {
            input(what);
        }
    });
    replan();
}

// alive_ goes first, so that callbacks set off by the calls below do nothing to a controller half
// taken down. The covers come down last, after the keyboard and the sinks are released.
AppLockController::~AppLockController() {
    alive_.reset();
    tickTimer_.cancel();
    if (prompt_ && ports_.passwordCheck.busy()) {
        ports_.passwordCheck.cancel();
    }
    if (grabbed_) {
        ports_.covers.releaseKeyboard();
    }
    typed_.clear();
    ports_.windowList.setChangeSink(nullptr);
    ports_.covers.setInputSink(nullptr);
    if (!shown_.empty()) {
        ports_.covers.show({});
    }
}

void AppLockController::apply(const AppLockSettings& settings) {
    settings_ = settings;
    for (auto& [id, lock] : locks_) {
        // The failures counted so far stay; the next are judged by the new schedule.
        const auto failures = lock.machine.failures();
        // A machine is replaced only while it is ready with no failures. A new one starts from
        // zero, so replacing it in another phase would drop a running check or a cooldown.
        if (lock.machine.backoff() != settings_.backoff && failures == 0 &&
            lock.machine.phase().kind() == PhaseKind::ready) {
            lock.machine = AppUnlockMachine{settings_.backoff};
        }
    }
    // The covers' look comes from the preferences, so they are built again even if no window
    // changed.
    replan();
}

std::optional<std::uint32_t> AppLockController::promptWindow() const {
    return prompt_ ? std::optional<std::uint32_t>{prompt_->window} : std::nullopt;
}

// Null for an app that is not locked or has no machine yet. The pointer is good until lockApp() or
// unlocked() erases the app's entry, so it should not be kept across calls.
const AppUnlockMachine* AppLockController::machine(const std::string& appId) const {
    const auto found = locks_.find(appId);
    return found == locks_.end() || !lockedApps_.contains(appId) ? nullptr : &found->second.machine;
}

// Creates the entry on first use, with the backoff in force at that moment, and asks faceOf once
// for the entry's life. The reference dies when the entry is erased, which matters to callers that
// go on after feed().
AppLockController::Lock& AppLockController::lockOf(const std::string& appId) {
    auto found = locks_.find(appId);
    if (found == locks_.end()) {
        Lock lock{AppUnlockMachine{settings_.backoff}, {}, {}};
        if (options_.faceOf) {
            lock.face = options_.faceOf(appId);
        }
        found = locks_.emplace(appId, std::move(lock)).first;
    }
    return found->second;
}

// The desktop's appearance is read at each plan, so a change to it reaches the covers at the next
// replan().
torva::OverlayLook AppLockController::look() const {
    const torva::Appearance desktop = ports_.appearance.current();
    return torva::Looks::lock(settings_.preferences, desktop.reduceTransparency, desktop.dark);
}

// try_emplace() makes the question be put once per pid. An answer of no app is remembered as well,
// so a process that cannot be named is not asked about on every change.
std::optional<std::string> AppLockController::appOf(
    std::int64_t pid, const torva::PropertyValue::Dictionary& description) {
    auto [entry, added] = apps_.try_emplace(pid);
    if (added && options_.appIdOf) {
        entry->second = options_.appIdOf(pid, text(description, "x11ClassInstance"),
                                         text(description, "kCGWindowOwnerName"),
                                         text(description, "x11ApplicationID"));
    }
    return entry->second;
}

// Empty optional means that the list could not be had, which is different from a listing with no
// windows: replan() keeps the old covers for the first and removes them for the second.
std::optional<AppLockController::Listing> AppLockController::list() {
    const auto answer = ports_.windowList.onScreenDescriptions();
    const auto entries = torva::windowDescriptions(answer);
    if (!entries) {
        return std::nullopt;
    }
    Listing listing;
    listing.windows.reserve(entries->size());
    std::set<std::int64_t> seen;
    for (const auto* entry : *entries) {
        auto info = torva::WindowInfo::fromCGDictionary(*entry);
        if (!info) {
            continue;
        }
        // Only a pid the server gave names an app: `_NET_WM_PID` could name anyone's process.
        const auto pid = clientPID(*entry);
        // Kavra's own windows and those without a confirmed pid get no entry in the maps, so they
        // can neither be locked nor be the shortcut's front app. They still go into `windows`
        // below, which keeps the stacking positions true.
        if (pid && *pid == info->ownerPID && *pid != options_.ownPID) {
            seen.insert(*pid);
            listing.pidOfWindow.emplace(info->number, *pid);
            const auto app = appOf(*pid, *entry);
            if (app) {
                listing.appOfWindow.emplace(info->number, *app);
            }
            // One such window marks the whole process and app, even if their other windows are
            // ordinary ones. shortcut() then offers no app id for them.
            if (!torva::CoverPlanner::coveredLayers.contains(info->layer)) {
                // A dock, a panel, a notification, the desktop: the desktop's own, and so is
                // every process and app that shows one.
                listing.desktopPIDs.insert(*pid);
                if (app) {
                    listing.desktopApps.insert(*app);
                }
            }
        }
        listing.windows.push_back(*info);
    }
    // A process asked about is asked again only after its windows have all gone (its pid may
    // be another process's then).
    std::erase_if(apps_, [&seen](const auto& entry) { return !seen.contains(entry.first); });
    return listing;
}

// Plans both controllers' covers before showing them. With batching_ set, Covers::show() only
// stores its covers and replan() leaves the showing and the focus to the end of this method.
void AppLockController::changed() {
    batching_ = true;
    if (privacySink_) {
        // Called through a copy, so the function stays alive even if the call itself replaces
        // privacySink_ through setChangeSink().
        const auto sink = privacySink_;
        sink();
    }
    replan();
    batching_ = false;
    showAll();
    keepFocusOff();
}

// Rebuilds what is derived from the window list: lockCovers_, coveredApps_, lockedWindows_ and
// stacking_. With no locked app the list is not even read; if it cannot be had, all four stay as
// they were.
void AppLockController::replan() {
    if (lockedApps_.empty()) {
        lockCovers_.clear();
        coveredApps_.clear();
        lockedWindows_.clear();
    } else if (auto listing = list()) {
        torva::CoverInputs inputs;
        inputs.windows = listing->windows;
        inputs.ownPID = options_.ownPID;
        // The planner's requests carry a pid but no app, so this leads back from one to the other.
        // If a pid has windows under two locked app ids, the first one met is kept.
        std::unordered_map<std::int64_t, std::string> appOfPID;
        for (const auto& [window, app] : listing->appOfWindow) {
            if (lockedApps_.contains(app)) {
                const auto pid = listing->pidOfWindow.at(window);
                inputs.lockedPIDs.insert(pid);
                appOfPID.emplace(pid, app);
            }
        }
        lockedWindows_.clear();
        // Goes by pid and not by app, so it also holds windows of a locked process that get no
        // cover. keepFocusOff() takes the focus from those too.
        for (const auto& [window, pid] : listing->pidOfWindow) {
            if (inputs.lockedPIDs.contains(pid)) {
                lockedWindows_.insert(static_cast<std::uint32_t>(window));
            }
        }
        stacking_.clear();
        for (std::size_t i = 0; i < listing->windows.size(); ++i) {
            // The index in the list is the stacking place that placeOf() reads. A number listed
            // twice keeps its first, front-most place.
            stacking_.try_emplace(listing->windows[i].number, static_cast<double>(i));
        }
        const torva::OverlayLook coverLook = look();
        lockCovers_.clear();
        coveredApps_.clear();
        for (const torva::CoverRequest& request : torva::CoverPlanner::plan(inputs)) {
            // Only the app locks are taken from this plan; the private apps' covers arrive through
            // Covers::show().
            if (request.kind != torva::CoverKind::appLock) {
                continue;
            }
            // at() throws for an unknown pid, so this relies on the planner making appLock
            // requests only for pids in lockedPIDs.
            const std::string& app = appOfPID.at(request.pid);
            const Lock& lock = lockOf(app);
            WindowCover cover;
            cover.kind = WindowCover::Kind::appLock;
            cover.window = static_cast<std::uint32_t>(request.window);
            cover.rect = request.rect;
            cover.look = coverLook;
            cover.label = lock.face.name.empty() ? app : lock.face.name;
            cover.iconPath = lock.face.iconPath;
            lockCovers_.push_back(std::move(cover));
            coveredApps_.emplace(static_cast<std::uint32_t>(request.window), app);
        }
    }
    // When the list cannot be had, the covers shown last stay.
    if (prompt_ && !coveredApps_.contains(prompt_->window)) {
        // The prompt's window has gone: the prompt goes with it.
        closePrompt();
    }
    // Outside changed(), for example after apply() or lockApp(), nobody else would show the new
    // covers.
    if (!batching_) {
        showAll();
        keepFocusOff();
    }
}

// Builds the full list anew on each call, so callers change the state first and then call this.
// The prompt is put on a copy of its cover: lockCovers_ never holds one, and opening or closing it
// needs no new plan.
void AppLockController::showAll() {
    std::vector<std::pair<double, WindowCover>> placed;
    placed.reserve(lockCovers_.size() + privateShown_.size());
    for (const WindowCover& cover : lockCovers_) {
        WindowCover shown = cover;
        if (prompt_ && prompt_->window == cover.window) {
            shown.prompt = prompt_->shown;
        }
        // std::move() is only a cast here: placeOf() has read `shown` before emplace_back() moves
        // it into the vector.
        placed.emplace_back(placeOf(shown, stacking_), std::move(shown));
    }
    for (const WindowCover& cover : privateShown_) {
        // A window of a locked app has the lock's cover alone.
        if (cover.kind == WindowCover::Kind::privateApp && coveredApps_.contains(cover.window)) {
            continue;
        }
        placed.emplace_back(placeOf(cover, stacking_), cover);
    }
    // Stable, so covers with the same place keep the order they were added in, lock covers ahead
    // of private ones, and an unchanged state gives an equal list to compare below.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<WindowCover> covers;
    covers.reserve(placed.size());
    for (auto& [at, cover] : placed) {
        covers.push_back(std::move(cover));
    }
    // An equal list is not sent again, which makes showAll() cheap to call after each small step.
    // shownOnce_ lets the very first list through even when it is empty, as it would otherwise
    // equal the empty shown_.
    if (!shownOnce_ || covers != shown_) {
        shownOnce_ = true;
        shown_ = std::move(covers);
        ports_.covers.show(shown_);
    }
}

// Keeps keys from reaching a locked app: if one of its windows has the focus, the covers take it.
// focusTaken_ remembers that window, because the server no longer names it as focused and
// shortcut() needs to know which app is in front.
void AppLockController::keepFocusOff() {
    if (coveredApps_.empty() && lockedWindows_.empty()) {
        focusTaken_.reset();
        return;
    }
    const auto focused = ports_.windowList.focusedWindow();
    if (focused && (coveredApps_.contains(*focused) || lockedWindows_.contains(*focused))) {
        ports_.covers.takeFocus(*focused);
        focusTaken_ = *focused;
    } else if (focused) {
        // Another window has it now.
        focusTaken_.reset();
    }
    // A window that is no longer locked or has gone must not be taken for the front one later. No
    // focused window at all is no reason to forget it.
    if (focusTaken_ && !coveredApps_.contains(*focusTaken_) &&
        !lockedWindows_.contains(*focusTaken_)) {
        focusTaken_.reset();
    }
}

// Locks the app in front or, if it is locked already, opens its prompt. Does nothing while the
// screen is locked or when the window list cannot be had.
void AppLockController::shortcut() {
    if (options_.screenLocked && options_.screenLocked()) {
        return;
    }
    const auto listing = list();
    if (!listing) {
        return;
    }
    std::optional<torva::FrontApp> front;
    std::optional<std::uint32_t> frontWindow = ports_.windowList.focusedWindow();
    if (!frontWindow && focusTaken_) {
        // The focus is on the cover the shortcut's app was moved onto: that app is in front.
        frontWindow = focusTaken_;
    }
    if (frontWindow) {
        const auto pid = listing->pidOfWindow.find(*frontWindow);
        if (pid != listing->pidOfWindow.end()) {
            const auto app = listing->appOfWindow.find(*frontWindow);
            std::optional<std::string> id;
            // A desktop process, or one that could not be named, still becomes the front app but
            // without an id, so the rules see that there is nothing to lock by name.
            if (app != listing->appOfWindow.end() && !listing->desktopPIDs.contains(pid->second) &&
                !listing->desktopApps.contains(app->second)) {
                id = app->second;
            }
            front = torva::FrontApp{pid->second, std::move(id)};
        }
    }
    std::set<std::int64_t> lockedPIDs;
    for (const auto& [window, app] : listing->appOfWindow) {
        if (lockedApps_.contains(app)) {
            lockedPIDs.insert(listing->pidOfWindow.at(window));
        }
    }
    const auto action = torva::AppLockRules::shortcut(front, std::nullopt, lockedPIDs);
    switch (action.kind()) {
        case torva::AppLockAction::Kind::lock:
            // Relies on the rules answering `lock` only for a front app with an id; likewise
            // requestUnlock below needs a front window.
            lockApp(*front->bundleID);
            break;
        case torva::AppLockAction::Kind::requestUnlock:
            // The front window is one of the app's (its pid is the front app's).
            if (!coveredApps_.contains(*frontWindow)) {
                replan();
            }
            openPrompt(*frontWindow);
            break;
        case torva::AppLockAction::Kind::ignore:
            break;
    }
}

void AppLockController::lockApp(const std::string& appId) {
    lockedApps_.insert(appId);
    // A fresh lock's machine starts at 0 failures.
    locks_.erase(appId);
    (void)lockOf(appId);
    // The list is stored before the covers are planned, from the set that already holds the new
    // app.
    keep();
    replan();
}

// Hands over the complete set each time, not the change, so the receiver can simply replace what
// it had.
void AppLockController::keep() {
    if (options_.keep) {
        options_.keep(std::vector<std::string>{lockedApps_.begin(), lockedApps_.end()});
    }
}

// Gives up the keyboard grab and a running check along with the prompt. The apps stay locked under
// their covers, and openPrompt() refuses for as long as screenLocked() holds.
void AppLockController::screenLocking() {
    closePrompt();
}

// Opens a prompt only on a window that has a lock cover. A prompt on another window is closed
// first, with its typed text and its check.
void AppLockController::openPrompt(std::uint32_t window) {
    if (options_.screenLocked && options_.screenLocked()) {
        return;
    }
    const auto app = coveredApps_.find(window);
    if (app == coveredApps_.end()) {
        return;
    }
    if (prompt_ && prompt_->window == window) {
        // Open already: the grab is asked for again. One that failed, and one the server ended
        // unasked (its cover's window destroyed by another client, a new cover in its place),
        // are taken again; otherwise Escape could never reach the prompt to close it.
        const bool had = grabbed_;
        grabbed_ = ports_.covers.grabKeyboard(window);
        // The notice is rewritten only if the keyboard was not held before or is not held now.
        // Renewing a grab that was fine leaves a notice such as the wrong-password one in place.
        if (!had || !grabbed_) {
            prompt_->shown.notice = grabbed_ ? std::string{} : std::string{noKeyboardText};
            showPrompt();
        }
        return;
    }
    // closePrompt() shows the covers but does not plan them, so `app` still points into
    // coveredApps_ afterwards.
    closePrompt();
    prompt_ = Prompt{app->second, window, {}, false, {}};
    prompt_->shown.open = true;
    Lock& lock = lockOf(app->second);
    // The cover shows its prompt before the grab is asked for: the grab's window is that cover.
    showAll();
    grabbed_ = ports_.covers.grabKeyboard(window);
    if (!grabbed_) {
        prompt_->shown.notice = std::string{noKeyboardText};
    }
    // The machine outlives its prompts, so closing and reopening one does not shorten a cooldown:
    // with its end at 100 and the clock at 97.5, the countdown is made from the remaining 2.5
    // seconds. The notice for stopped passwords replaces the one about the keyboard.
    switch (lock.machine.phase().kind()) {
        case PhaseKind::cooldown:
            prompt_->shown.countdown = torva::LockWording::countdown(*lock.machine.phase().until() -
                                                                     options_.clock.seconds());
            break;
        case PhaseKind::passwordsPaused:
            prompt_->shown.notice = std::string{LockController::pausedText};
            break;
        case PhaseKind::ready:
        case PhaseKind::verifying:
            break;
    }
    showPrompt();
    scheduleTick();
}

// Undoes all that belongs to the prompt, in an order that matters: the check is cancelled while
// the prompt still names its app, and prompt_ is reset before showAll() so that the cover is sent
// without it. The app's failures stay counted.
void AppLockController::closePrompt() {
    if (!prompt_) {
        return;
    }
    if (ports_.passwordCheck.busy()) {
        // A check abandoned is no failure: its machine goes back to waiting.
        ports_.passwordCheck.cancel();
        const auto found = locks_.find(prompt_->appId);
        // Without this event the machine would stay in `verifying`, and typed() would ignore the
        // keys of the next prompt. The effects are dropped, as there is no prompt left to show
        // them.
        if (found != locks_.end() && found->second.machine.phase().kind() == PhaseKind::verifying) {
            (void)found->second.machine.handle(Event::passwordUnavailable,
                                               options_.clock.seconds());
        }
    }
    typed_.clear();
    if (grabbed_) {
        grabbed_ = false;
        ports_.covers.releaseKeyboard();
    }
    prompt_.reset();
    tickTimer_.cancel();
    showAll();
}

// Brings the character count up to date before showing. During a question with a visible answer
// the count is left alone, since visibleText carries the answer then.
void AppLockController::showPrompt() {
    if (prompt_) {
        prompt_->shown.typedCharacters = prompt_->answering && prompt_->shown.questionVisible
                                             ? prompt_->shown.typedCharacters
                                             : typed_.characters();
    }
    showAll();
}

// A click may come from any cover and opens its prompt. Other input needs the open prompt's window
// and a held grab; Escape closes in every phase, and the rest goes to answer() while the checker
// waits for one, otherwise to typed().
void AppLockController::input(const WindowCoverInput& what) {
    if (what.kind == WindowCoverInput::Kind::click) {
        openPrompt(what.window);
        return;
    }
    // Keys count only for the open prompt, and only while its grab holds them.
    if (!prompt_ || !grabbed_ || what.window != prompt_->window) {
        return;
    }
    if (what.kind == WindowCoverInput::Kind::cancel) {
        closePrompt();
        return;
    }
    Lock& lock = lockOf(prompt_->appId);
    if (prompt_->answering && lock.machine.phase().kind() == PhaseKind::verifying) {
        answer(what);
        return;
    }
    typed(what);
}

void AppLockController::typed(const WindowCoverInput& what) {
    Lock& lock = lockOf(prompt_->appId);
    // Keys count only while a password can be entered: not while one is checked, during a
    // cooldown or after passwords are stopped.
    if (lock.machine.phase().kind() != PhaseKind::ready) {
        return;
    }
    switch (what.kind) {
        case WindowCoverInput::Kind::text:
            // append() refuses text that does not fit, which sets the too-long notice. Text
            // accepted later clears that notice alone, so a wrong-password notice stays readable
            // while typing.
            if (typed_.append(what.text)) {
                if (prompt_->shown.notice == LockController::tooLongText) {
                    prompt_->shown.notice.clear();
                }
            } else {
                prompt_->shown.notice = std::string{LockController::tooLongText};
            }
            break;
        case WindowCoverInput::Kind::erase:
            typed_.eraseLast();
            break;
        case WindowCoverInput::Kind::submit:
            // Submitting an empty field never reaches the machine, so it cannot count as a
            // failure. After feed() there is nothing more to do here: it redraws by itself and may
            // have closed the prompt.
            if (!typed_.empty()) {
                feed(Event::passwordSubmitted);
                return;
            }
            break;
        case WindowCoverInput::Kind::click:
        case WindowCoverInput::Kind::cancel:
            break;
    }
    showPrompt();
}

// Collects the reply to a question the checker asked in the middle of a check; the machine stays
// in `verifying` throughout and is not fed.
void AppLockController::answer(const WindowCoverInput& what) {
    auto& shown = prompt_->shown;
    switch (what.kind) {
        case WindowCoverInput::Kind::text:
            typed_.append(what.text);
            break;
        case WindowCoverInput::Kind::erase:
            typed_.eraseLast();
            break;
        case WindowCoverInput::Kind::submit:
            // From here keys go to typed() again, which ignores them until the check is over.
            // typed_ is cleared only after the answer has been handed on.
            prompt_->answering = false;
            ports_.passwordCheck.answerQuestion(typed_);
            typed_.clear();
            shown.question.clear();
            shown.questionVisible = false;
            shown.visibleText.clear();
            shown.checking = true;
            showPrompt();
            return;
        case WindowCoverInput::Kind::click:
        case WindowCoverInput::Kind::cancel:
            return;
    }
    if (shown.questionVisible) {
        // A visible answer (a one-time code) is shown as typed; never a password.
        shown.visibleText = std::string{typed_.reveal()};
    }
    showPrompt();
}

// The one way events reach the machine while a prompt is open: the machine decides, carryOut()
// acts, then the timer is set to the new phase and the prompt redrawn.
void AppLockController::feed(Event event) {
    if (!prompt_) {
        return;
    }
    Lock& lock = lockOf(prompt_->appId);
    // `effects` is a copy of its own, so the loop does not depend on the machine, which unlocked()
    // erases. `lock` must not be used after that loop for the same reason.
    const auto effects = lock.machine.handle(event, options_.clock.seconds());
    for (const Effect& effect : effects) {
        carryOut(effect);
        if (!prompt_) {
            // Unlocked: nothing is left to show.
            return;
        }
    }
    scheduleTick();
    // An event that changes nothing, such as a tick in the middle of a cooldown, causes no redraw
    // from here.
    if (!effects.empty()) {
        showPrompt();
    }
}

// Needs an open prompt. After unlocked(), and possibly after verify(), `shown` refers to a prompt
// that is gone, so those cases end without touching it.
void AppLockController::carryOut(const Effect& effect) {
    auto& shown = prompt_->shown;
    switch (effect.kind()) {
        case Effect::Kind::showVerifying:
            shown.checking = true;
            shown.notice.clear();
            shown.messages.clear();
            break;
        case Effect::Kind::verifyPassword:
            verify();
            break;
        case Effect::Kind::unlock:
            unlocked();
            break;
        case Effect::Kind::showWrongPassword:
            // Recorded as soon as it is shown, so the attempt is kept even if the prompt is then
            // closed and the app never unlocked.
            recordFailure(lockOf(prompt_->appId));
            shown.checking = false;
            shown.notice = std::string{LockController::wrongPasswordText};
            break;
        case Effect::Kind::showCooldown:
            shown.checking = false;
            // The notice is left as it is, so the wrong-password text can stand beside the
            // countdown. `until` is set for this effect, being the end of the cooldown.
            shown.countdown =
                torva::LockWording::countdown(*effect.until() - options_.clock.seconds());
            break;
        case Effect::Kind::showPasswordsPaused:
            shown.checking = false;
            shown.countdown.clear();
            shown.notice = std::string{LockController::pausedText};
            break;
        case Effect::Kind::showReady:
            shown.checking = false;
            shown.countdown.clear();
            break;
        case Effect::Kind::showUnavailable:
            shown.checking = false;
            // passwordChecked() stores the checker's own reason just before it feeds the event;
            // the general text is used when there is none.
            shown.notice = prompt_->unavailableReason.empty()
                               ? std::string{LockController::unavailableText}
                               : prompt_->unavailableReason;
            break;
    }
}

// Starts the check of what was typed. Its callbacks may come after the prompt was closed or the
// controller destroyed, so each tests alive_ first, and then the prompt.
void AppLockController::verify() {
    prompt_->unavailableReason.clear();
    std::weak_ptr<bool> alive = alive_;
    torva::PasswordCheckPort::Conversation conversation;
    conversation.message = [this, alive](const torva::PasswordMessage& message) {
        if (alive.lock() && prompt_) {
            auto& messages = prompt_->shown.messages;
            messages.push_back(message.text);
            // Only the latest maxMessages are kept. One is added per call, so removing the oldest
            // one is enough.
            if (messages.size() > LockController::maxMessages) {
                messages.erase(messages.begin());
            }
            showPrompt();
        }
    };
    conversation.question = [this, alive](const torva::PasswordQuestion& question) {
        if (alive.lock() && prompt_) {
            // Switches input() over to answer(). typed_ is emptied so that the reply starts from
            // nothing, and `checking` goes off while the user's answer is awaited.
            prompt_->answering = true;
            typed_.clear();
            auto& shown = prompt_->shown;
            shown.checking = false;
            shown.question = question.text;
            shown.questionVisible = question.echo == torva::PasswordQuestion::Echo::visible;
            shown.visibleText.clear();
            showPrompt();
        }
    };
    ports_.passwordCheck.check(typed_, std::move(conversation),
                               [this, alive](const torva::PasswordResult& result) {
                                   if (alive.lock()) {
                                       passwordChecked(result);
                                   }
                               });
    // The password is not held here while the check runs; typing starts from an empty field after
    // a rejection.
    typed_.clear();
}

// Clears the question before feeding the verdict, so the redraw that follows shows none. A result
// that arrives without a prompt is ignored.
void AppLockController::passwordChecked(const torva::PasswordResult& result) {
    if (!prompt_) {
        return;
    }
    prompt_->answering = false;
    typed_.clear();
    auto& shown = prompt_->shown;
    shown.question.clear();
    shown.questionVisible = false;
    shown.visibleText.clear();
    switch (result.verdict) {
        case torva::PasswordResult::Verdict::accepted:
            feed(Event::passwordAccepted);
            break;
        case torva::PasswordResult::Verdict::rejected:
            feed(Event::passwordRejected);
            break;
        case torva::PasswordResult::Verdict::unavailable:
            prompt_->unavailableReason = result.reason;
            feed(Event::passwordUnavailable);
            break;
    }
}

// Keeps the failure twice: in the lock's own dates, which unlocked() reports for this app, and in
// the stored log, which is loaded anew each time so that entries already in it are kept.
void AppLockController::recordFailure(Lock& lock) {
    const torva::Date now = options_.clock.date();
    lock.failureDates.push_back(now);
    auto log = torva::AttemptLog::load(options_.attemptLog);
    log.record(now);
    log.prune(now);
    try {
        log.save(options_.attemptLog);
    } catch (const std::exception&) {
        // The lock goes on; only the record of the attempt is lost.
    }
}

// The id is copied first, since closePrompt() destroys the prompt that holds it. The failures are
// likewise read before the entry is erased, and the app leaves lockedApps_ before replan(), which
// then plans no covers for it.
void AppLockController::unlocked() {
    const std::string appId = prompt_->appId;
    closePrompt();
    const auto found = locks_.find(appId);
    if (found != locks_.end()) {
        const auto count = found->second.machine.failures();
        // The message tells of failed attempts only; an unlock at the first try shows none.
        if (count > 0) {
            ports_.notifications.show(
                torva::AttemptText::toastTitle(count),
                torva::AttemptText::toastDetail(found->second.failureDates, settings_.locale,
                                                settings_.timeZone));
        }
        locks_.erase(found);
    }
    lockedApps_.erase(appId);
    keep();
    replan();
}

void AppLockController::tick() {
    if (!prompt_) {
        return;
    }
    Lock& lock = lockOf(prompt_->appId);
    feed(Event::clockTick);
    // prompt_ is tested first: if the event unlocked the app, its entry is erased and `lock` may
    // no longer be read.
    if (prompt_ && lock.machine.phase().kind() == PhaseKind::cooldown) {
        const std::string text =
            torva::LockWording::countdown(*lock.machine.phase().until() - options_.clock.seconds());
        // Redraws only when the wording changes, not at each tick.
        if (text != prompt_->shown.countdown) {
            prompt_->shown.countdown = text;
            showPrompt();
        }
    }
    scheduleTick();
}

// Keeps at most one timer, cancelling the former first, so calling it twice in a row, as tick()
// does through feed(), is harmless. Phases without an end need no timer.
void AppLockController::scheduleTick() {
    tickTimer_.cancel();
    if (!prompt_) {
        return;
    }
    const auto until = lockOf(prompt_->appId).machine.phase().until();
    if (!until) {
        return;
    }
    // The countdown's next second, or its end if sooner.
    const double now = options_.clock.seconds();
    // With 12.4 seconds left this waits 1.001 seconds, with 0.3 left 0.301. The extra millisecond
    // makes the last tick land just after the end, when the machine can leave the cooldown, and
    // not just before it.
    const auto delay = torva::TimerDelay::fromSeconds(std::min(*until - now, 1.0) + 0.001);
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

}  // namespace kavra
