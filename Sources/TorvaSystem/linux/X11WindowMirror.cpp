/*
 * Keeps the last read of each listed window and of the frames around it, and answers from that
 * until an event makes it stale. Events clear `current` flags on windows or on the root's lists,
 * and a reported move of a frame reaches the windows inside it through their stored chains. A
 * refresh runs from `stale` to `read`, then `framesRead` for as long as it returns outer frames,
 * and `listed` drops what no longer belongs. The root's lists go through `rootReadStarted` and
 * `rootRead` in that order, so that an event arriving between the two still counts.
 */
#include <TorvaSystem/linux/X11WindowMirror.hpp>

#include <algorithm>
#include <unordered_set>

namespace torva::x11 {

namespace {

// Sorting first is needed because `std::unique` drops only neighbouring repeats. Two windows
// inside one unknown frame name it twice: {9, 4, 9} becomes {4, 9}, and each frame is asked about
// once.
std::vector<std::uint32_t> sortedOnce(std::vector<std::uint32_t> windows) {
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    return windows;
}

}  // namespace

// The values are filled in by position, so their order here must follow the members of
// `WindowReplies`. The position passed on is the one on the root, not `placement.x` and
// `placement.y`, which are relative to the parent.
WindowReplies WindowRead::replies() const {
    WindowReplies replies{window,           mapState,    windowClass,  placement.width,
                          placement.height, rootX,       rootY,        pid.view(),
                          wmClass.view(),   type.view(), state.view(), desktop.view(),
                          extents.view(),   {},          clientPid};
    replies.applicationId = applicationId.view();
    replies.popUpOfListedClient = popUpOfListedClient;
    return replies;
}

X11WindowMirror::X11WindowMirror(MirrorIds ids, MirrorAtoms atoms)
    : ids_(ids), atoms_(std::move(atoms)) {}

// ---- Events ------------------------------------------------------------------------------------

bool X11WindowMirror::configured(std::uint32_t window, Placement placement, bool sent) {
    bool change = false;
    // A change of stacking alone moves nothing: the order comes from the stacking list.
    if (const auto found = windows_.find(window);
        found != windows_.end() && found->second.read.placement != placement) {
        // The reported placement is only compared, never stored, so `read.placement` keeps the
        // value of the last read until the window is read again.
        found->second.current = false;
        change = true;
    }
    if (const auto found = frames_.find(window); found != frames_.end()) {
        Frame& frame = found->second;
        if (sent) {
            // Not kept as the frame's placement: the server's next report of it, whatever it
            // says, then counts as a change.
            frame.placement.reset();
            // The call stands left of `||` so that it runs even when `change` is already true; the
            // other way round, the windows inside the frame would stay current.
            change = framesChanged(window) || change;
        } else if (frame.placement != placement) {
            // A frame just learned has no placement, so its first report from the server always
            // differs and marks the windows inside it stale.
            frame.placement = placement;
            change = framesChanged(window) || change;
        }
    }
    return change;
}

bool X11WindowMirror::changed(std::uint32_t window) {
    bool change = false;
    if (const auto found = windows_.find(window); found != windows_.end()) {
        found->second.current = false;
        change = true;
    }
    if (frames_.contains(window)) {
        change = framesChanged(window) || change;
    }
    return change;
}

bool X11WindowMirror::reparented(std::uint32_t window, std::uint32_t parent, bool sent) {
    bool change = changed(window);
    if (const auto found = frames_.find(window); found != frames_.end()) {
        change = true;
        if (sent) {
            // Any client can send one, naming any parent: the frame is asked again.
            frames_.erase(found);
        } else {
            // Kept at once, so `topLevelOf` follows the new parent before the windows inside are
            // read again. Their stored `frames` still show the old chain until then.
            found->second.parent = parent;
        }
    }
    return change;
}

bool X11WindowMirror::destroyed(std::uint32_t window) {
    // Forgotten, not only out of date: its id may be given to a new window, not watched yet.
    bool change = changed(window);
    // Erased only after `changed` has run: that call finds the windows inside a destroyed frame
    // only while the frame is still in `frames_`.
    windows_.erase(window);
    change = frames_.erase(window) > 0 || change;
    // The check window need not be in either map, so it is tested on its own. Losing it also makes
    // the root's lists stale, since `vouches` no longer holds for it.
    if (window == check_.window) {
        check_.namesItself = false;
        root_.current = false;
        change = true;
    }
    return change;
}

bool X11WindowMirror::propertyChanged(std::uint32_t window, std::uint32_t atom) {
    if (window == ids_.root) {
        if (atom == atoms_.stacking || atom == atoms_.check || atom == atoms_.currentDesktop) {
            root_.current = false;
            return true;
        }
    } else if (window == check_.window && atom == atoms_.check) {
        // The property that made the window vouch for itself has changed, so it must be read again
        // and reported through `checkRead` before `vouches` can return true.
        check_.namesItself = false;
        root_.current = false;
        return true;
    } else if (isDescribed(atom)) {
        if (const auto found = windows_.find(window); found != windows_.end()) {
            found->second.current = false;
            return true;
        }
    }
    return false;
}

bool X11WindowMirror::concerns(std::uint32_t window) const {
    return window == ids_.root || windows_.contains(window) || frames_.contains(window);
}

// Searches the whole chain stored for each window, so an outer frame counts as well as the direct
// parent. All windows are visited unless a second match turns up, because one match alone does not
// show that the frame holds a single window.
std::optional<std::uint32_t> X11WindowMirror::clientOf(std::uint32_t frame) const {
    std::optional<std::uint32_t> client;
    for (const auto& [w, m] : windows_) {
        if (std::find(m.frames.begin(), m.frames.end(), frame) != m.frames.end()) {
            if (client) {
                return std::nullopt;
            }
            client = w;
        }
    }
    return client;
}

// An application id atom left at its default of 0 must not match an event that carries atom 0,
// hence the extra test on it.
bool X11WindowMirror::isDescribed(std::uint32_t atom) const {
    return atom == atoms_.pid || atom == atoms_.wmClass || atom == atoms_.type ||
           atom == atoms_.state || atom == atoms_.desktop || atom == atoms_.extents ||
           (atom == atoms_.applicationId && atom != 0);
}

// Relies on the chains stored by the last `read`. A window whose chain was not complete then is
// already stale, so missing it here loses nothing.
bool X11WindowMirror::framesChanged(std::uint32_t frame) {
    bool change = false;
    for (auto& [w, m] : windows_) {
        if (std::find(m.frames.begin(), m.frames.end(), frame) != m.frames.end()) {
            m.current = false;
            change = true;
        }
    }
    return change;
}

// ---- The root's lists --------------------------------------------------------------------------

bool X11WindowMirror::watchable(std::uint32_t window) const {
    // Clearing the mask bits leaves the id base of the connection that made the window. With a
    // mask of 0x1fffff and an own base of 0x4000000, 0x4000007 gives 0x4000000 and is refused,
    // while 0x4200007 gives 0x4200000 and may be watched.
    return (window & ~ids_.idMask) != ids_.ownBase && window != ids_.root;
}

void X11WindowMirror::rootReadStarted() {
    // Set before the answers arrive, not after: an event handled during the read clears it again,
    // and `rootRead` leaves it alone, so lists that were overtaken stay stale.
    root_.current = true;
}

void X11WindowMirror::rootReadFailed() {
    root_.current = false;
}

bool X11WindowMirror::vouches(std::uint32_t check) const {
    // Watched since it was seen naming itself, and neither destroyed nor changed since.
    return check == check_.window && check_.namesItself && watchable(check);
}

void X11WindowMirror::checkRead(std::uint32_t check, bool namesItself) {
    // Replaces the earlier check window altogether; property changes and destruction of that one
    // no longer touch the root's state through `check_`.
    check_ = Check{check, namesItself};
}

void X11WindowMirror::rootRead(std::vector<std::uint32_t> windows,
                               std::optional<std::uint32_t> currentDesktop, bool withPopUps) {
    root_.windows = std::move(windows);
    root_.currentDesktop = currentDesktop;
    root_.withPopUps = withPopUps;
}

bool X11WindowMirror::rootChildChanged(std::uint32_t window, bool overrideRedirect) {
    // Without pop-ups the order comes from the window manager's list, whose changes arrive through
    // `propertyChanged`, so an ordinary child matters only while pop-ups are placed among the
    // frames.
    if (!watchable(window) || (!overrideRedirect && !root_.withPopUps)) {
        return false;
    }
    root_.current = false;
    return true;
}

std::optional<std::uint32_t> X11WindowMirror::topLevelOf(std::uint32_t window) const {
    const auto found = windows_.find(window);
    if (found == windows_.end()) {
        return std::nullopt;
    }
    // Through the frames as known now, also those learned since the window was read.
    std::uint32_t at = window;
    std::uint32_t parent = found->second.read.parent;
    // Climbs one parent per pass, and the bound ends a chain that loops. For window 5 in frame 9
    // on root 1, the first pass moves `at` to 9 and `parent` to 1, and the second returns 9.
    for (std::size_t depth = 0; depth <= maxFrameDepth; ++depth) {
        if (parent == ids_.root) {
            return at;
        }
        const auto frame = frames_.find(parent);
        if (frame == frames_.end()) {
            return std::nullopt;
        }
        at = parent;
        parent = frame->second.parent;
    }
    return std::nullopt;
}

const WindowRead* X11WindowMirror::readOf(std::uint32_t window) const {
    const auto found = windows_.find(window);
    return found == windows_.end() ? nullptr : &found->second.read;
}

void X11WindowMirror::setPopUpOfListedClient(std::uint32_t window, bool popUpOfListedClient) {
    if (const auto found = windows_.find(window);
        found != windows_.end() && found->second.read.popUpOfListedClient != popUpOfListedClient) {
        // `read` replaces the whole stored record, this flag included, so a mark set here lasts
        // only until the window is next read. The cached description was built with the old value
        // and has to go.
        found->second.read.popUpOfListedClient = popUpOfListedClient;
        found->second.described.reset();
    }
}

std::optional<std::vector<std::uint32_t>> X11WindowMirror::currentNumbers() const {
    if (!root_.current) {
        return std::nullopt;
    }
    return numbersFrom(root_.windows, root_.currentDesktop, true);
}

std::vector<std::uint32_t> X11WindowMirror::numbers(
    const std::vector<std::uint32_t>& windows, std::optional<std::uint32_t> currentDesktop) const {
    // With `currentOnly` false, `numbersFrom` has no path that returns nothing, so the result can
    // be dereferenced without a test.
    return *numbersFrom(windows, currentDesktop, false);
}

std::optional<std::vector<std::uint32_t>> X11WindowMirror::numbersFrom(
    const std::vector<std::uint32_t>& windows, std::optional<std::uint32_t> currentDesktop,
    bool currentOnly) const {
    std::vector<std::uint32_t> numbers;
    for (const std::uint32_t w : windows) {
        const auto found = windows_.find(w);
        // One stale or unknown window spoils the whole answer when only current data will do. For
        // {7, 8} with 8 stale, the strict form gives nothing, while the other judges both by their
        // last reads.
        if (found == windows_.end() || (currentOnly && !found->second.current)) {
            if (currentOnly) {
                return std::nullopt;
            }
            continue;  // gone since it was listed
        }
        const Mirrored& m = found->second;
        if (!m.desktopElement && isOnScreen(m.read.mapState, m.read.windowClass,
                                            m.read.desktop.view(), currentDesktop)) {
            numbers.push_back(w);
        }
    }
    return numbers;
}

// ---- Reading listed windows --------------------------------------------------------------------

std::vector<X11WindowMirror::Stale> X11WindowMirror::stale(
    const std::vector<std::uint32_t>& windows) {
    std::vector<Stale> result;
    // Once each, however often the list names it.
    std::unordered_set<std::uint32_t> asked;
    for (const std::uint32_t w : windows) {
        // Indexing creates an entry for a window not seen before, and its default `current` of
        // false is what gets it reported here. `read` or `listed` later removes entries for
        // windows that turn out to be gone or unlisted.
        Mirrored& m = windows_[w];
        if (!m.current && asked.insert(w).second) {
            // Watching is asked for once: after a read `watched` is set, so a window that merely
            // went stale is read again without selecting its events anew.
            result.push_back(Stale{w, !m.watched && watchable(w)});
        }
    }
    return result;
}

std::vector<std::uint32_t> X11WindowMirror::read(const std::vector<WindowRead>& reads) {
    for (const WindowRead& read : reads) {
        if (!read.exists) {
            windows_.erase(read.window);
            continue;
        }
        Mirrored& m = windows_[read.window];
        // Watched before it was read, when it can be (`stale` asked for it).
        m.watched = watchable(read.window);
        m.read = read;
        m.desktopElement = isDesktopElement(cardinals(m.read.type.view()), atoms_.layers);
        m.described.reset();
    }
    // The frames around each window read, up to the root. A window is current only when every
    // frame around it was watched before it was read; frames not known yet are learned next, and
    // the windows inside them read again on the next call.
    std::vector<std::uint32_t> unknown;
    // A second pass, because the chain is built from frames known by now, and a window may have
    // been erased by the first. With window 5 in unknown frame 9, 9 is returned and 5 stays stale;
    // once `framesRead` has learned 9, the next read of 5 can complete the chain.
    for (const WindowRead& read : reads) {
        const auto found = windows_.find(read.window);
        if (!read.exists || found == windows_.end()) {
            continue;
        }
        Mirrored& m = found->second;
        m.frames.clear();
        bool complete = true;
        bool watched = m.watched;
        for (std::uint32_t w = read.parent; w != ids_.root && w != 0;) {
            const auto frame = frames_.find(w);
            // The size test stops a chain that loops through known frames, and such a window is
            // left stale like one with an unknown frame.
            if (frame == frames_.end() || m.frames.size() > maxFrameDepth) {
                complete = false;
                unknown.push_back(w);
                break;
            }
            m.frames.push_back(w);
            watched = watched && frame->second.watched;
            w = frame->second.parent;
        }
        // A frame that cannot be watched would move without a report, so a single one in the chain
        // keeps the window stale even when the chain is complete.
        m.current = complete && watched;
    }
    return sortedOnce(std::move(unknown));
}

std::vector<std::uint32_t> X11WindowMirror::framesRead(
    const std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>>& parents) {
    std::vector<std::uint32_t> next;
    for (const auto& [frame, parent] : parents) {
        if (!parent) {
            continue;  // gone: its windows are read again and find their new frames
        }
        // Starts without a placement even if the frame was known before, so the next configure
        // report counts as a change.
        frames_[frame] = Frame{*parent, watchable(frame), std::nullopt};
        // Looks only at frames learned so far, so a parent that comes later in the same batch is
        // still returned.
        if (*parent != ids_.root && !frames_.contains(*parent)) {
            next.push_back(*parent);
        }
    }
    return sortedOnce(std::move(next));
}

void X11WindowMirror::listed(const std::vector<std::uint32_t>& windows) {
    // Also when the list is the one before: its windows may have moved to other frames since.
    const std::unordered_set<std::uint32_t> keep(windows.begin(), windows.end());
    std::erase_if(windows_, [&](const auto& entry) { return !keep.contains(entry.first); });
    // Every frame around a window kept, also those learned since it was read (its chain as far
    // as it is known now): learned once, not again on the next call.
    std::unordered_set<std::uint32_t> around;
    for (const auto& [w, m] : windows_) {
        std::uint32_t frame = m.read.parent;
        for (std::size_t depth = 0; depth <= maxFrameDepth; ++depth) {
            const auto found = frames_.find(frame);
            // A frame already collected ends the walk, as its outer frames were followed from an
            // earlier window; this also stops a loop. The root ends it too, not being kept as a
            // frame.
            if (found == frames_.end() || !around.insert(frame).second) {
                break;
            }
            frame = found->second.parent;
        }
    }
    std::erase_if(frames_, [&](const auto& entry) { return !around.contains(entry.first); });
}

const WindowDescription* X11WindowMirror::description(std::uint32_t window,
                                                      std::optional<std::uint32_t> currentDesktop,
                                                      Point origin) {
    const auto found = windows_.find(window);
    if (found == windows_.end()) {
        return nullptr;
    }
    Mirrored& m = found->second;
    // The cache depends on the desktop and the origin as well as on the read, so a change in
    // either rebuilds it. A stale window is still described from its last read.
    if (!m.described || m.describedDesktop != currentDesktop || m.describedOrigin.x != origin.x ||
        m.describedOrigin.y != origin.y) {
        m.described = describe(m.read, currentDesktop, origin);
        m.describedDesktop = currentDesktop;
        m.describedOrigin = origin;
    }
    // Points into the mirror's own entry: it holds until the window is erased or its description
    // reset, and a call with another desktop or origin overwrites what it points to.
    return &*m.described;
}

WindowDescription X11WindowMirror::describe(const WindowRead& read,
                                            std::optional<std::uint32_t> currentDesktop,
                                            Point origin) const {
    return describeWindow(read.replies(), atoms_.layers, currentDesktop, origin);
}

// ---- What the mirror holds ---------------------------------------------------------------------

bool X11WindowMirror::isCurrent(std::uint32_t window) const {
    const auto found = windows_.find(window);
    return found != windows_.end() && found->second.current;
}

std::vector<std::uint32_t> X11WindowMirror::framesOf(std::uint32_t window) const {
    const auto found = windows_.find(window);
    // Empty both for an unknown window and for one directly on the root. After an incomplete read
    // it holds only the frames up to the first unknown one.
    return found == windows_.end() ? std::vector<std::uint32_t>{} : found->second.frames;
}

}  // namespace torva::x11
