/*
 * Decides which blur covers lie over the desktop and hands the complete list to the cover port
 * whenever it differs from the one shown last. Commands, new settings, peeks, the idle alarm and
 * the window list's and appearance's notices change some state and then call replan(), which works
 * everything out afresh. There, list() turns the server's window descriptions into rows for the
 * planners, and the covers they return are sorted front to back by a numeric place. If the windows
 * cannot be listed, the private covers of the last good plan are used again. Callbacks hold a weak
 * pointer to alive_, so they do nothing once destruction has begun.
 */
#include <Kavra/PrivacyController.hpp>
#include <Kavra/WindowDescriptions.hpp>

#include <TorvaCore/covering/CoverPlanner.hpp>
#include <TorvaCore/covering/FocusPlanner.hpp>
#include <TorvaCore/foundation/TimerDelay.hpp>
#include <TorvaCore/settings/IdlePolicy.hpp>
#include <TorvaCore/settings/Looks.hpp>
#include <TorvaSystem/WindowServer.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

namespace kavra {

namespace {

using torva::WindowCover;

using descriptions::clientPID;
using descriptions::text;

/// The whole screen: the displays' union; without displays, the windows', and without either
/// the whole of the coordinates a window can have.
torva::Rect wholeScreen(const std::vector<torva::Rect>& displays,
                        const std::vector<torva::WindowInfo>& windows) {
    // Starting from the null rectangle lets isNull() tell "nothing was added" apart from a real
    // area, which drives both fallbacks below.
    torva::Rect all = torva::Rect::null();
    for (const torva::Rect& display : displays) {
        all = all.unionWith(display);
    }
    if (all.isNull()) {
        for (const torva::WindowInfo& window : windows) {
            all = all.unionWith(window.bounds);
        }
    }
    return all.isNull() ? torva::Rect{-32768, -32768, 65535, 65535} : all;
}

}  // namespace

PrivacyController::PrivacyController(PrivacyPorts ports, AppIdOf appIdOf, std::int64_t ownPID,
                                     std::function<bool()> locked, PrivacySettings settings)
    : ports_(ports),
      appIdOf_(std::move(appIdOf)),
      ownPID_(ownPID),
      locked_(std::move(locked)),
      settings_(std::move(settings)) {
    // The callbacks capture a bare `this`; the weak pointer expires when the destructor resets
    // alive_, and a late call then returns without touching members.
    std::weak_ptr<bool> alive = alive_;
    // The list calls from the loop, once per round of changes.
    ports_.windowList.setChangeSink([this, alive] {
        if (alive.lock()) {
            replan();
        }
    });
    appearanceWatch_ = ports_.appearance.watch([this, alive] {
        if (alive.lock()) {
            replan();
        }
    });
    watchIdle();
    replan();
}

PrivacyController::~PrivacyController() {
    // Comes first, so that a callback set off by the steps below finds the controller gone and
    // does not plan covers again.
    alive_.reset();
    ports_.windowList.setChangeSink(nullptr);
    // The covers go with the controller.
    if (!shown_.empty()) {
        ports_.covers.show({});
    }
}

void PrivacyController::apply(PrivacySettings settings) {
    // Compared before settings_ is overwritten. Only a changed time sets the idle watch up again,
    // so an edit to the looks or the app list leaves a running watch alone.
    const bool idleChanged = settings.idleBlurAfter != settings_.idleBlurAfter;
    settings_ = std::move(settings);
    if (idleChanged) {
        watchIdle();
    }
    replan();
}

void PrivacyController::peek(std::optional<torva::Point> at) {
    // A repeated report of the same point, or of no point, would lead to the same plan, so the
    // window list is not asked again for it.
    if (at == peek_) {
        return;
    }
    peek_ = at;
    replan();
}

void PrivacyController::quickBlur(torva::URLCommand::Switch setting) {
    quickBlur_ = torva::URLCommand::apply(setting, quickBlur_);
    // Any command makes the blur the user's own, even one that leaves it on, so idle() no longer
    // counts it as the timer's.
    blurredByIdle_ = false;
    replan();
}

void PrivacyController::focusBlur(torva::URLCommand::Switch setting) {
    focusBlur_ = torva::URLCommand::apply(setting, focusBlur_);
    replan();
}

void PrivacyController::watchIdle() {
    // The old watch is dropped before the new time is looked at, so a setting that is off, zero,
    // negative or out of range leaves no watch behind.
    idleWatch_.reset();
    const std::optional<double> after = settings_.idleBlurAfter;
    // An idle time that never comes (1e99 s) watches nothing.
    const auto delay = after && *after > 0 ? torva::TimerDelay::fromSeconds(*after) : std::nullopt;
    if (!delay) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // Rounded up, so the alarm is not asked for earlier than the setting says, and a fraction of a
    // millisecond becomes 1 ms rather than 0.
    idleWatch_ =
        ports_.idleAlarm.watch(std::chrono::ceil<std::chrono::milliseconds>(*delay), [this, alive] {
            if (alive.lock()) {
                idle();
            }
        });
}

void PrivacyController::idle() {
    const auto after = settings_.idleBlurAfter;
    if (!after) {
        return;
    }
    // The lock's own timer is the trigger controller's: only the blur is asked about here.
    const torva::IdleSettings idle{after, std::nullopt};
    // The alarm has just fired, so the threshold itself is passed as the time spent idle. The
    // timer's flag counts only while the blur is on.
    const auto action =
        torva::IdlePolicy::action(*after, ports_.sleepInhibit.idleInhibited(), idle,
                                  blurredByIdle_ && quickBlur_, locked_ && locked_());
    // A blur the user already switched on is left as it is and not marked as the timer's. Once set
    // here, the blur stays until quickBlur() changes it; this method never lifts it.
    if (action == torva::IdleAction::blur && !quickBlur_) {
        quickBlur_ = true;
        blurredByIdle_ = true;
        replan();
    }
}

// The window list is asked for only when this holds. The quick blur is missing on purpose: it
// covers the whole screen whatever windows there are.
bool PrivacyController::needsWindows() const {
    const bool privateApps =
        settings_.privateApps.enabled && !settings_.privateApps.bundleIDs().empty();
    return privateApps || focusBlur_;
}

// Answers from apps_ where it can, so appIdOf_ is asked once for each combination of pid and
// names. What is remembered is the app ids, not the verdict: the private list is consulted on
// every call, so an edited list takes effect without asking for the names again.
bool PrivacyController::isNamedPrivate(std::int64_t pid,
                                       const torva::PropertyValue::Dictionary& description) {
    const std::string_view instance = text(description, "x11ClassInstance");
    const std::string_view windowClass = text(description, "kCGWindowOwnerName");
    const std::string_view applicationId = text(description, "x11ApplicationID");
    std::string key = std::to_string(pid);
    for (const std::string_view part : {instance, windowClass, applicationId}) {
        // The zero byte keeps the parts apart: without it, instance "ab" with class "c" and
        // instance "a" with class "bc" would share one key.
        key += '\0';
        key += part;
    }
    auto [entry, added] = apps_.try_emplace(std::move(key));
    // An entry without ids is remembered too, so an app that could not be told is not asked about
    // at every plan.
    if (added && appIdOf_) {
        entry->second.appId = appIdOf_(pid, instance, windowClass, applicationId);
        entry->second.namedId = appIdOf_(0, instance, windowClass, applicationId);
    }
    // Saves the entry from the clean-up at the end of list().
    entry->second.seen = true;
    const auto listed = [this](const std::optional<std::string>& id) {
        return id && settings_.privateApps.contains(*id);
    };
    return listed(entry->second.appId) || listed(entry->second.namedId);
}

// Returns nothing when the descriptions cannot be read, and does so before apps_ is touched, so
// the remembered names survive a failed listing. On success it makes two passes: one to collect
// names and owners, one to mark the private owners.
std::optional<PrivacyController::Listing> PrivacyController::list() {
    const auto answer = ports_.windowList.onScreenDescriptions();
    const auto entries = torva::windowDescriptions(answer);
    if (!entries) {
        return std::nullopt;
    }
    Listing listing;
    listing.windows.reserve(entries->size());
    listing.owners.reserve(entries->size());
    const bool privateApps =
        settings_.privateApps.enabled && !settings_.privateApps.bundleIDs().empty();
    // Marks every entry as unseen; isNamedPrivate() marks again those whose windows are still
    // listed, and the rest are erased below.
    for (auto& [names, resolved] : apps_) {
        resolved.seen = false;
    }
    // The focused window's owner, as the server vouches for it; else no app is in front.
    const auto focused = ports_.windowList.focusedWindow();
    // Whether each window's own names are listed; the processes the server vouches for that have
    // such a window.
    std::vector<bool> named;
    named.reserve(entries->size());
    torva::IDSet privateProcesses;
    for (const auto* entry : *entries) {
        // An entry that does not parse is skipped before anything is appended, so `named`,
        // `owners` and `windows` stay in step and one index serves all three.
        auto info = torva::WindowInfo::fromCGDictionary(*entry);
        if (!info) {
            continue;
        }
        const auto pid = clientPID(*entry);
        if (pid && focused && info->number == static_cast<std::int64_t>(*focused)) {
            listing.activePID = pid;
        }
        const bool isNamed =
            privateApps && info->ownerPID != ownPID_ && isNamedPrivate(info->ownerPID, *entry);
        if (isNamed && pid) {
            privateProcesses.insert(*pid);
        }
        named.push_back(isNamed);
        // The negative key comes from the number of windows listed so far: the first window gets
        // -1 and one after two others gets -3, so no two windows share a key.
        torva::WindowInfo owner = *info;
        // Only a pid the server gave is an owner a focus can match: `_NET_WM_PID` could name
        // anyone's process, so a window without the server's word is an owner of its own.
        owner.ownerPID = pid ? *pid : -static_cast<std::int64_t>(listing.owners.size()) - 1;
        listing.owners.push_back(owner);
        listing.windows.push_back(*info);
    }
    // A second pass is needed because a process may be found private only by a later window: if
    // the fourth window's name is listed, the first window of the same process must be covered as
    // well. The owner's key is what goes into the set, so a window without the server's word is
    // marked by itself alone.
    for (std::size_t i = 0; i < listing.windows.size(); ++i) {
        const torva::WindowInfo& info = listing.windows[i];
        if (info.ownerPID != ownPID_ && (named[i] || privateProcesses.contains(info.ownerPID))) {
            listing.privateOwners.insert(listing.owners[i].ownerPID);
        }
    }
    // Names asked about are asked again only after their windows have all gone (a pid may be
    // another process's then).
    std::erase_if(apps_, [](const auto& entry) { return !entry.second.seen; });
    return listing;
}

void PrivacyController::replan() {
    const torva::Preferences& preferences = settings_.preferences;
    const torva::Appearance appearance = ports_.appearance.current();
    const auto blurLook =
        torva::Looks::quickBlur(preferences, appearance.reduceTransparency, appearance.dark);

    torva::WindowServer server{ports_.windowList, ports_.displays};
    // With neither blur nor private apps in use, no cover can come out, so the server is not asked
    // for the displays.
    const std::vector<torva::Rect> displays =
        quickBlur_ || needsWindows() ? server.displayBounds() : std::vector<torva::Rect>{};
    std::optional<Listing> listing;
    if (needsWindows()) {
        listing = list();
    }
    // A named empty vector gives the reference below something that lives as long as it does when
    // there is no listing.
    const std::vector<torva::WindowInfo> noWindows;
    const auto& windows = listing ? listing->windows : noWindows;

    // Each cover with its place: a window's cover just above it, the focus blur just beneath
    // the window it keeps sharp (or above all), the quick blur above everything.
    std::vector<std::pair<double, WindowCover>> placed;
    std::unordered_map<std::int64_t, double> indexOf;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // The first, front-most position wins should a window number occur twice.
        indexOf.try_emplace(windows[i].number, static_cast<double>(i));
    }

    const bool privateApps =
        settings_.privateApps.enabled && !settings_.privateApps.bundleIDs().empty();
    // Switching the feature off or emptying its list clears the covers. A failed listing takes
    // neither branch, so the covers kept in privateCovers_ are placed again instead of baring the
    // windows.
    if (!privateApps) {
        privateCovers_.clear();
    } else if (listing) {
        torva::CoverInputs inputs;
        // The planner gets `owners`, not `windows`: its pids are the server's or negative keys, so
        // activePID cannot match a pid a window merely claims.
        inputs.windows = listing->owners;
        inputs.privatePIDs = listing->privateOwners;
        inputs.activePID = listing->activePID;
        inputs.displays = displays;
        inputs.ownPID = ownPID_;
        inputs.peek = peek_;
        privateCovers_.clear();
        for (const torva::CoverRequest& request : torva::CoverPlanner::plan(inputs)) {
            WindowCover cover;
            cover.kind = WindowCover::Kind::privateApp;
            cover.window = static_cast<std::uint32_t>(request.window);
            cover.rect = request.rect;
            cover.look = blurLook;
            privateCovers_.push_back(cover);
        }
    }
    for (const WindowCover& cover : privateCovers_) {
        const auto found = indexOf.find(cover.window);
        // Smaller places are further in front. The cover of the window at index 2 gets 1.75,
        // between windows 1 and 2. A window that is not in the listing gets -0.75, in front of
        // every window and of a focus blur at -0.5, but behind the quick blur at -1.
        placed.emplace_back(found == indexOf.end() ? -0.75 : found->second - 0.25, cover);
    }

    if (focusBlur_) {
        const auto focusLook =
            torva::Looks::focusBlur(preferences, appearance.reduceTransparency, appearance.dark);
        const auto activePID = listing ? listing->activePID : std::nullopt;
        for (const torva::FocusPlacement& placement :
             torva::FocusPlanner::plan(windows, displays, ownPID_, activePID)) {
            WindowCover cover;
            cover.kind = WindowCover::Kind::focusBlur;
            cover.rect = placement.display;
            cover.look = focusLook;
            // Stands when the blur keeps no window sharp: in front of index 0 and of its private
            // cover at -0.25.
            double at = -0.5;
            if (const auto below = placement.order.belowWindow()) {
                cover.window = static_cast<std::uint32_t>(*below);
                const auto found = indexOf.find(*below);
                // Beneath the window at index 0 this gives 0.5, which is in front of window 1 and
                // of that window's private cover at 0.75.
                at = found == indexOf.end() ? -0.5 : found->second + 0.5;
            }
            placed.emplace_back(at, cover);
        }
        if (displays.empty()) {
            // No display known: the whole screen, above every window.
            WindowCover cover;
            cover.kind = WindowCover::Kind::focusBlur;
            cover.rect = wholeScreen(displays, windows);
            cover.look = focusLook;
            placed.emplace_back(-0.5, cover);
        }
    }

    if (quickBlur_) {
        WindowCover cover;
        cover.kind = WindowCover::Kind::quickBlur;
        // Uses the displays when any are known. While needsWindows() is false no windows were
        // listed, so without displays the cover spans the whole coordinate range.
        cover.rect = wholeScreen(displays, windows);
        cover.look = blurLook;
        placed.emplace_back(-1.0, cover);
    }

    // Stable, so that covers sharing a place, such as several private ones at -0.75, keep the
    // order they were added in and an unchanged plan compares equal below.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<WindowCover> covers;
    covers.reserve(placed.size());
    for (auto& [at, cover] : placed) {
        covers.push_back(std::move(cover));
    }
    // The port is called only for a changed list. shownOnce_ lets the first plan through even when
    // it is empty and so equal to the initial shown_.
    if (!shownOnce_ || covers != shown_) {
        shownOnce_ = true;
        shown_ = std::move(covers);
        ports_.covers.show(shown_);
    }
}

}  // namespace kavra
