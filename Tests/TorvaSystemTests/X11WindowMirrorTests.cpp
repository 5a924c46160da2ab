// The window list's bookkeeping without a server: sequences of the events the server (or another
// client, sent) reports and of the replies it gives, against what the mirror then holds stale,
// which frames it knows, and what it answers without asking.

#include <TorvaSystem/linux/X11WindowMirror.hpp>

#include <gtest/gtest.h>

#include <Support/X11PropertyBytes.hpp>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace torva::test {
namespace {

using x11::Placement;
using x11::WindowRead;
using x11::X11WindowMirror;
using Windows = std::vector<std::uint32_t>;

constexpr std::uint32_t root = 0x100;
// The bits of an id outside this mask name the connection that made it: 0x200001 leaves 0x200000,
// which is ownBase, while 0x400001 leaves 0x400000, another client.
constexpr std::uint32_t idMask = 0x1FFFFF;
constexpr std::uint32_t ownBase = 0x200000;  // this connection's windows
constexpr std::uint32_t listed = 0x400001;   // a client's window
constexpr std::uint32_t inner = 0x600001;    // the window manager's frames around it
constexpr std::uint32_t outer = 0x600002;
constexpr std::uint32_t elsewhere = 0x600003;
constexpr std::uint32_t unrelated = 0x800001;
constexpr std::uint32_t own = ownBase + 1;

constexpr std::uint8_t viewable = 2;  // XCB_MAP_STATE_VIEWABLE
constexpr std::uint8_t unmapped = 0;

// The numbers only have to differ from one another, as no server interprets them. The tests below
// send the same numbers in their property events, so a change here must be made there too; 67 is
// the protocol's predefined WM_CLASS.
x11::MirrorAtoms atoms() {
    x11::MirrorAtoms a;
    a.stacking = 100;
    a.check = 101;
    a.currentDesktop = 102;
    a.pid = 103;
    a.wmClass = 67;
    a.type = 104;
    a.state = 105;
    a.desktop = 106;
    a.extents = 107;
    a.layers = x11::LayerAtoms{301, 302, 303, 304, {305}};
    return a;
}

using test::items;

// The reply for a live window. The position on the root is fixed at (115, 150) whatever the
// placement, which is enough for tests that look at one description; World::read replaces it with
// a computed one.
WindowRead existing(std::uint32_t window, std::uint32_t parent,
                    Placement placement = {5, 20, 200, 100, 0}, std::uint8_t mapState = viewable) {
    WindowRead read;
    read.window = window;
    read.exists = true;
    read.mapState = mapState;
    read.windowClass = 1;
    read.placement = placement;
    read.rootX = 115;
    read.rootY = 150;
    read.parent = parent;
    read.clientPid = 4242;
    return read;
}

// Leaves `exists` unset, which is how a read reports that the window had already been destroyed.
WindowRead gone(std::uint32_t window) {
    WindowRead read;
    read.window = window;
    return read;
}

// Asks the mirror and keeps only the ids, dropping whether each window should also be watched.
Windows staleOf(X11WindowMirror& mirror, const Windows& windows) {
    Windows result;
    for (const auto& stale : mirror.stale(windows)) {
        result.push_back(stale.window);
    }
    return result;
}

/// A mirror that has read `listed` in its two frames and learned them: nothing is stale.
class WindowMirror : public ::testing::Test {
  protected:
    // Goes through a full listing twice. A read names the parent, the mirror hands back the frames
    // it does not know, and each answer may name a further one: inner, then outer, then the root,
    // which ends the walk. The list is given last, since that call drops windows and frames no
    // longer needed.
    void SetUp() override {
        const auto first = mirror.stale({listed});
        ASSERT_EQ(first.size(), 1U);
        EXPECT_TRUE(first[0].watch);
        EXPECT_EQ(mirror.read({existing(listed, inner)}), Windows{inner});
        EXPECT_EQ(mirror.framesRead({{inner, outer}}), Windows{outer});
        EXPECT_EQ(mirror.framesRead({{outer, root}}), Windows{});
        mirror.listed({listed});
        // Its frames were not known when it was read: read once more, now around known frames.
        const auto second = mirror.stale({listed});
        // The second pass is needed because the first read came before its frames were known, so a
        // change in one of them could have been missed. Events are already selected, hence no
        // second watch.
        ASSERT_EQ(second.size(), 1U);
        EXPECT_FALSE(second[0].watch) << "watched already";
        EXPECT_EQ(mirror.read({existing(listed, inner)}), Windows{});
        ASSERT_TRUE(mirror.isCurrent(listed));
        ASSERT_EQ(mirror.framesOf(listed), (Windows{inner, outer}));
    }

    X11WindowMirror mirror{x11::MirrorIds{root, idMask, ownBase}, atoms()};
};

TEST_F(WindowMirror, EventsMakeStaleWhatTheyChangeAndNothingElse) {
    // Equal to the placement `existing` reports by default, so an event carrying it tells of
    // nothing but a new stacking order.
    const Placement same{5, 20, 200, 100, 0};
    const Placement moved{50, 20, 200, 100, 0};
    struct Case {
        const char* name;
        std::function<void(X11WindowMirror&)> events;
        bool stale;
        // Whether `inner` is still a known frame afterwards. Only one case expects it to be lost.
        bool innerKnown = true;
    };
    // Three groups: changes of the window or of a frame around it, which make it stale; changes of
    // unrelated windows, properties and stacking, which do not; and a sent reparent, which makes
    // the mirror forget the frame as well, because the parent it names cannot be relied on and
    // must be asked for again. A frame's first report counts as a change since only its parent,
    // not its place, was learned before.
    const std::vector<Case> cases{
        {"moved", [&](auto& m) { m.configured(listed, moved, false); }, true},
        {"restacked in place", [&](auto& m) { m.configured(listed, same, false); }, false},
        {"unmapped", [](auto& m) { m.changed(listed); }, true},
        {"a frame unmapped", [](auto& m) { m.changed(outer); }, true},
        {"a frame's first report", [&](auto& m) { m.configured(outer, moved, false); }, true},
        {"another window changed", [](auto& m) { m.changed(unrelated); }, false},
        {"a described property", [](auto& m) { m.propertyChanged(listed, 103); }, true},
        {"WM_CLASS", [](auto& m) { m.propertyChanged(listed, 67); }, true},
        {"another property", [](auto& m) { m.propertyChanged(listed, 999); }, false},
        {"the described property of another window",
         [](auto& m) { m.propertyChanged(unrelated, 103); }, false},
        {"reparented", [](auto& m) { m.reparented(listed, elsewhere, false); }, true},
        {"a frame reparented", [](auto& m) { m.reparented(inner, elsewhere, false); }, true},
        {"a sent reparent of a frame: asked again",
         [](auto& m) { m.reparented(inner, elsewhere, true); }, true, false},
        {"a frame destroyed", [](auto& m) { m.destroyed(outer); }, true},
        {"the root's stacking list", [](auto& m) { m.propertyChanged(root, 100); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the state SetUp left, so the order of the cases does not matter.
        X11WindowMirror copy = mirror;
        c.events(copy);
        EXPECT_EQ(copy.isCurrent(listed), !c.stale);
        EXPECT_EQ(staleOf(copy, {listed}), c.stale ? Windows{listed} : Windows{});
        EXPECT_EQ(copy.knowsFrame(inner), c.innerKnown);
    }
}

TEST_F(WindowMirror, AFramesRestackingAloneIsNoChangeButWhatASentEventClaimedIsNeverKept) {
    const Placement at{10, 10, 300, 200, 0};
    const Placement claimed{400, 300, 300, 200, 0};
    // This first report makes the window stale, so it is read again before the comparison that
    // matters.
    mirror.configured(outer, at, false);  // the server's first report of the frame
    mirror.stale({listed});
    mirror.read({existing(listed, inner)});
    ASSERT_TRUE(mirror.isCurrent(listed));
    // The same placement a second time is compared with the one now known and found equal, so no
    // read is needed.
    mirror.configured(outer, at, false);
    EXPECT_TRUE(mirror.isCurrent(listed)) << "restacked in place";

    mirror.configured(outer, claimed, true);  // another client says the frame is elsewhere
    EXPECT_FALSE(mirror.isCurrent(listed));
    // Reading again settles the window while the frame's true place is still `at`.
    mirror.read({existing(listed, inner)});
    ASSERT_TRUE(mirror.isCurrent(listed));
    // The server now reports the very place the sent event claimed: still a change.
    mirror.configured(outer, claimed, false);
    EXPECT_FALSE(mirror.isCurrent(listed));
}

TEST_F(WindowMirror, ADestroyedWindowIsForgottenAndItsIdReadAfresh) {
    mirror.destroyed(listed);
    EXPECT_FALSE(mirror.knows(listed));
    const auto again = mirror.stale({listed});
    ASSERT_EQ(again.size(), 1U);
    // The selection of events ended with the old window, so a mirror that remembered the id as
    // watched would hear nothing of the new one.
    EXPECT_TRUE(again[0].watch) << "a new window under the old id is watched anew";
}

TEST_F(WindowMirror, AWindowGoneWhenReadIsForgotten) {
    mirror.changed(listed);
    // There are no frames to ask about for a window that is gone, even though its frames were
    // known before.
    EXPECT_EQ(mirror.read({gone(listed)}), Windows{});
    EXPECT_FALSE(mirror.knows(listed));
    // Forgotten windows have no description, so callers must be ready for a null pointer.
    EXPECT_EQ(mirror.description(listed, std::nullopt, Point{}), nullptr);
}

TEST_F(WindowMirror, AnotherListForgetsTheWindowsAndFramesItNoLongerNames) {
    const std::uint32_t next = 0x400002;
    // The new window is read and its frame learned before the new list is given. Both windows are
    // therefore known at once, and it is `listed` that decides which of them stay.
    mirror.stale({next});
    mirror.read({existing(next, elsewhere)});
    mirror.framesRead({{elsewhere, root}});
    mirror.listed({next});
    EXPECT_FALSE(mirror.knows(listed));
    EXPECT_FALSE(mirror.knowsFrame(inner));
    EXPECT_FALSE(mirror.knowsFrame(outer));
    // Kept because it surrounds a window on the new list; the other two frames surrounded only the
    // old one.
    EXPECT_TRUE(mirror.knowsFrame(elsewhere));
}

TEST(WindowMirrorReads, UnwatchableWindowsAreReadOnEveryCallAndEachWindowOnce) {
    X11WindowMirror mirror{x11::MirrorIds{root, idMask, ownBase}, atoms()};
    // Five ids with two repeats give three reads, in the order of first mention.
    const auto stale = mirror.stale({own, root, listed, own, listed});
    ASSERT_EQ(stale.size(), 3U);
    EXPECT_EQ(stale[0].window, own);
    EXPECT_FALSE(stale[0].watch);
    EXPECT_EQ(stale[1].window, root);
    EXPECT_FALSE(stale[1].watch);
    EXPECT_EQ(stale[2].window, listed);
    EXPECT_TRUE(stale[2].watch);
    // The client's window sits directly on the root, so there are no frames to learn and a single
    // read makes it current.
    mirror.read({existing(own, root), existing(root, 0), existing(listed, root)});
    // The connection's own window and the root are stale again right after being read: without a
    // watch no event would tell of a later change.
    EXPECT_EQ(staleOf(mirror, {own, root, listed}), (Windows{own, root}));
}

TEST(WindowMirrorReads, FramesThatParentEachOtherEndTheWalkAndLeaveTheWindowStale) {
    // Parents that changed while they were learned: the first frame's parent is the second, whose
    // parent is the first.
    X11WindowMirror mirror{x11::MirrorIds{root, idMask, ownBase}, atoms()};
    mirror.stale({listed});
    EXPECT_EQ(mirror.read({existing(listed, inner)}), Windows{inner});
    EXPECT_EQ(mirror.framesRead({{inner, outer}}), Windows{outer});
    // The parent named here is already known, so nothing is left to ask and the learning stops.
    EXPECT_EQ(mirror.framesRead({{outer, inner}}), Windows{});
    mirror.read({existing(listed, inner)});
    // A walk that does not arrive at the root leaves the surroundings unsettled, so the window
    // must be read again on the next listing.
    EXPECT_FALSE(mirror.isCurrent(listed));
    // Bounds the walk itself: following the parents without a limit would go round between the two
    // frames for good.
    EXPECT_LE(mirror.framesOf(listed).size(), X11WindowMirror::maxFrameDepth + 1);
}

TEST(WindowMirrorRoot, TheCheckWindowVouchesOnlyWhileItNamesItselfUnchanged) {
    X11WindowMirror mirror{x11::MirrorIds{root, idMask, ownBase}, atoms()};
    constexpr std::uint32_t check = 0x600010;
    struct Case {
        const char* name;
        std::uint32_t window;
        bool namesItself;
        // What happens after the check window was read, before the mirror is asked whether it
        // still vouches.
        std::function<void(X11WindowMirror&)> then;
        bool vouches;
    };
    // Naming itself is needed but not sufficient. The property must not have changed since, the
    // window must not have been destroyed, and it may be neither one of this connection's own nor
    // the root, which are refused even when they name themselves. Atom 101 is the check property
    // in atoms() above; a change of 999 leaves the trust in place.
    const std::vector<Case> cases{
        {"names itself", check, true, [](auto&) {}, true},
        {"names another", check, false, [](auto&) {}, false},
        {"its property changed", check, true, [](auto& m) { m.propertyChanged(check, 101); },
         false},
        {"another property of it changed", check, true,
         [](auto& m) { m.propertyChanged(check, 999); }, true},
        {"destroyed", check, true, [](auto& m) { m.destroyed(check); }, false},
        {"one of our own", own, true, [](auto&) {}, false},
        {"the root", root, true, [](auto&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X11WindowMirror copy = mirror;
        copy.checkRead(c.window, c.namesItself);
        c.then(copy);
        EXPECT_EQ(copy.vouches(c.window), c.vouches);
        // Vouching is tied to the one window that was read; another id gets nothing from it.
        EXPECT_FALSE(copy.vouches(unrelated));
    }
}

TEST(WindowMirrorRoot, TheNumbersComeFromTheMirrorOnlyWhileNothingTheyDependOnChanged) {
    X11WindowMirror mirror{x11::MirrorIds{root, idMask, ownBase}, atoms()};
    constexpr std::uint32_t hidden = 0x400002;
    constexpr std::uint32_t check = 0x600010;
    // The order of a whole listing: the root read is opened, the check window confirmed, the
    // stacking list and current desktop 0 recorded, the stale windows read, and the list given
    // last. The first call reads both windows; neither has a frame, so one pass settles them.
    const auto listing = [&] {
        mirror.rootReadStarted();
        mirror.checkRead(check, true);
        mirror.rootRead({listed, hidden}, 0);
        mirror.read([&] {
            std::vector<WindowRead> reads;
            // Only the stale windows are read, and `hidden` is reported as unmapped. It is
            // therefore listed but must not appear among the numbers.
            for (const auto& stale : mirror.stale({listed, hidden})) {
                reads.push_back(
                    existing(stale.window, root, {}, stale.window == hidden ? unmapped : viewable));
            }
            return reads;
        }());
        mirror.listed({listed, hidden});
    };
    EXPECT_EQ(mirror.currentNumbers(), std::nullopt) << "nothing read yet";
    listing();
    EXPECT_EQ(mirror.currentNumbers(), Windows{listed});
    // The same answer with list and desktop passed in, where currentNumbers takes both from what
    // the mirror holds.
    EXPECT_EQ(mirror.numbers({listed, hidden}, 0), Windows{listed});

    struct Case {
        const char* name;
        std::function<void(X11WindowMirror&)> events;
    };
    // Each event alone is enough to withdraw the answer. A change of `hidden` counts although it
    // is not among the numbers, since once mapped it would have to be.
    const std::vector<Case> cases{
        {"the stacking list", [](auto& m) { m.propertyChanged(root, 100); }},
        {"the check window named", [](auto& m) { m.propertyChanged(root, 101); }},
        {"the current desktop", [](auto& m) { m.propertyChanged(root, 102); }},
        {"the check window's own property", [](auto& m) { m.propertyChanged(check, 101); }},
        {"the check window gone", [](auto& m) { m.destroyed(check); }},
        {"a listed window mapped", [](auto& m) { m.changed(hidden); }},
        {"a listing that found no window manager", [](auto& m) { m.rootReadFailed(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X11WindowMirror copy = mirror;
        c.events(copy);
        EXPECT_EQ(copy.currentNumbers(), std::nullopt);
    }
    X11WindowMirror copy = mirror;
    // The counterpart of the cases above: a root property the numbers do not depend on must not
    // cost a new listing.
    copy.propertyChanged(root, 999);
    EXPECT_EQ(copy.currentNumbers(), Windows{listed}) << "another root property";
}

TEST(WindowMirrorDescriptions, FollowTheDesktopTheOriginAndTheLastRead) {
    X11WindowMirror mirror{x11::MirrorIds{root, idMask, ownBase}, atoms()};
    mirror.stale({listed});
    WindowRead read = existing(listed, root);
    const std::string desktopTwo = items({2});
    // Places the window on desktop 2, in the form accepted for a cardinal property: type 6, format
    // 32.
    read.desktop = x11::KeptProperty{6, 32, desktopTwo};
    mirror.read({read});
    const auto x = [](const x11::WindowDescription* d) {
        return d->description.find("kCGWindowBounds")->find("X")->doubleValue();
    };
    const auto* onTwo = mirror.description(listed, 2, Point{});
    ASSERT_NE(onTwo, nullptr);
    EXPECT_TRUE(onTwo->onScreen);
    // The root position from the read, unchanged, because there are no frame extents and the
    // origin is 0.
    EXPECT_EQ(x(onTwo), 115);
    EXPECT_EQ(onTwo->description.find("kCGWindowOwnerPID")->integerValue(), 4242);
    // The same read, asked for desktop 0: a description follows the arguments without the window
    // being read again.
    EXPECT_FALSE(mirror.description(listed, 0, Point{})->onScreen);
    // The origin is subtracted: 115 - (-1000) = 1115.
    EXPECT_EQ(x(mirror.description(listed, 2, Point{-1000, 0})), 1115);
    // A plain read, kept nowhere, describes the same.
    EXPECT_EQ(mirror.describe(read, 2, Point{}).description,
              mirror.description(listed, 2, Point{})->description);
    // A new read is described anew, on the same desktop and origin.
    read.clientPid = 5150;
    // Desktop and origin are the same as before, so an answer remembered for them alone would
    // still show 4242.
    mirror.read({read});
    EXPECT_EQ(mirror.description(listed, 2, Point{})
                  ->description.find("kCGWindowOwnerPID")
                  ->integerValue(),
              5150);
}

// A small X server in the test: client windows in frames of the window manager, and a check
// window. It reports a change of a window only when its events were selected, as the server
// does, and other clients forge events of every kind about any window.
struct World {
    // The true state of a window, against which the mirror's belief is compared.
    struct Window {
        bool exists = false;
        std::uint32_t parent = root;
        Placement placement;
        std::uint8_t mapState = viewable;
        // One number stands for all the properties. World::read passes it on as the client's pid,
        // so a change shows in what is read.
        std::uint32_t props = 0;   // what its properties say
        bool namesItself = false;  // the check window's own `_NET_SUPPORTING_WM_CHECK`
    };
    std::map<std::uint32_t, Window> windows;
    // Windows the mirror has asked to watch. Destroying or creating a window removes it, as a
    // selection does not outlive the window it was made on.
    std::set<std::uint32_t> selected;

    /// The frames between `window` and the root, its parent first.
    Windows chain(std::uint32_t window) const {
        Windows frames;
        for (std::uint32_t w = windows.at(window).parent; w != root; w = windows.at(w).parent) {
            frames.push_back(w);
        }
        return frames;
    }
    /// All a read of `window` depends on: its own state and that of every frame around it.
    std::vector<std::tuple<std::uint32_t, bool, std::uint32_t, std::int16_t, std::int16_t,
                           std::uint16_t, std::uint8_t, std::uint32_t>>
    snapshot(std::uint32_t window) const {
        std::vector<std::tuple<std::uint32_t, bool, std::uint32_t, std::int16_t, std::int16_t,
                               std::uint16_t, std::uint8_t, std::uint32_t>>
            result;
        const Window& w = windows.at(window);
        result.emplace_back(window, w.exists, w.parent, w.placement.x, w.placement.y,
                            w.placement.width, w.mapState, w.props);
        if (w.exists) {
            for (const std::uint32_t f : chain(window)) {
                const Window& frame = windows.at(f);
                result.emplace_back(f, true, frame.parent, frame.placement.x, frame.placement.y,
                                    frame.placement.width, frame.mapState, 0);
            }
        }
        return result;
    }
    // Adds up the placements from the window outwards: at (1, 2) inside a frame at (2, 0), it is
    // at (3, 2) on the root. Moving a frame thus changes the answer for the window inside, though
    // the window itself got no event.
    WindowRead read(std::uint32_t window) const {
        const Window& w = windows.at(window);
        if (!w.exists) {
            return gone(window);
        }
        WindowRead r = existing(window, w.parent, w.placement, w.mapState);
        r.rootX = w.placement.x;
        r.rootY = w.placement.y;
        for (const std::uint32_t f : chain(window)) {
            r.rootX = static_cast<std::int16_t>(r.rootX + windows.at(f).placement.x);
            r.rootY = static_cast<std::int16_t>(r.rootY + windows.at(f).placement.y);
        }
        r.clientPid = w.props;
        return r;
    }
};

// Long random sequences of the server's changes, forged events and listings (done as the X11
// window list does them), against a recomputation from the test's server: a window the mirror
// holds current is as it was read, frames and all; after two listings with nothing changed
// between, every watchable listed window is current; the frames known are exactly those around
// the listed windows; the check window vouches only while it exists and names itself.
TEST(WindowMirrorRandom, AgreesWithTheServerAfterAnySequenceOfEvents) {
    // A fixed seed makes a failure repeatable with the same standard library. The distribution's
    // results are not fixed by the C++ standard, so another library may run another sequence.
    constexpr std::uint64_t seed = 0x6d6972726f72ULL;
    std::mt19937_64 random{seed};
    // A number from 0 to n - 1, so n must be at least 1.
    const auto pick = [&](int n) {
        return static_cast<int>(std::uniform_int_distribution<int>{0, n - 1}(random));
    };
    // `own` is included as the window that cannot be watched and therefore must not be held
    // current.
    const Windows clients{0x400001, 0x400002, 0x400003, 0x400004, own};
    // Kept in rising order of id: parentFor compares ids to decide which frame may hold which.
    const Windows frames{0x600001, 0x600002, 0x600003, 0x600004, 0x600005};
    constexpr std::uint32_t check = 0x600010;
    const x11::MirrorAtoms a = atoms();
    const std::uint32_t described[] = {a.pid, a.wmClass, a.type, a.state, a.desktop, a.extents};

    World world;
    // Only 3 x 3 x 2 = 18 placements exist, so a window is often "moved" to where it already was,
    // and a forged placement often equals one the server later reports.
    const auto placementAt = [&] {
        return Placement{static_cast<std::int16_t>(pick(3)), static_cast<std::int16_t>(pick(3)),
                         static_cast<std::uint16_t>(100 + pick(2)), 50, 0};
    };
    // Puts a new window under the id, on the root and with default properties, with nobody
    // watching it. The mirror is told nothing; it can find out only by reading.
    const auto create = [&](std::uint32_t w) {
        World::Window& window = world.windows[w];
        window = World::Window{true, root, placementAt(), viewable, 0, false};
        world.selected.erase(w);
    };
    for (const std::uint32_t w : clients) {
        create(w);
    }
    for (const std::uint32_t f : frames) {
        create(f);
    }
    create(check);
    // A frame's parent is a frame further on in `frames`, or the root: the tree has no loops.
    const auto parentFor = [&](std::uint32_t w) -> std::uint32_t {
        Windows candidates{root};
        for (const std::uint32_t f : frames) {
            if (f > w && world.windows[f].exists) {
                candidates.push_back(f);
            }
        }
        return candidates[static_cast<std::size_t>(pick(static_cast<int>(candidates.size())))];
    };
    const auto reported = [&](std::uint32_t w) { return world.selected.contains(w); };

    X11WindowMirror mirror{x11::MirrorIds{root, idMask, ownBase}, a};
    // What each window and its frames looked like at its last read. A window held current must
    // still look like this.
    std::map<std::uint32_t,
             std::vector<std::tuple<std::uint32_t, bool, std::uint32_t, std::int16_t, std::int16_t,
                                    std::uint16_t, std::uint8_t, std::uint32_t>>>
        asRead;
    Windows list;
    std::string history;

    const auto listing = [&] {
        // As the window list does it: the check window, then the stale windows, then frames.
        if (!mirror.vouches(check)) {
            // The window is selected before it is read, here and for the windows and frames below,
            // so that a change after the read is reported.
            world.selected.insert(check);
            const auto& k = world.windows[check];
            mirror.checkRead(check, k.exists && k.namesItself);
        }
        const auto stale = mirror.stale(list);
        std::vector<WindowRead> reads;
        for (const auto& [w, watch] : stale) {
            if (watch) {
                world.selected.insert(w);
            }
            // The read and the snapshot are taken with nothing changing between them, so they
            // describe the same moment.
            reads.push_back(world.read(w));
            asRead[w] = world.snapshot(w);
        }
        auto unknown = mirror.read(reads);
        // Each round asks for the parents of the frames still unknown and may uncover the next
        // ones out. The depth limit ends it even if the mirror kept naming more.
        for (std::size_t level = 0; !unknown.empty() && level < X11WindowMirror::maxFrameDepth;
             ++level) {
            std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> parents;
            for (const std::uint32_t f : unknown) {
                if (mirror.watchable(f)) {
                    world.selected.insert(f);
                }
                const auto& frame = world.windows[f];
                // No value for the parent means the frame no longer exists.
                parents.emplace_back(f, frame.exists ? std::optional{frame.parent} : std::nullopt);
            }
            unknown = mirror.framesRead(parents);
        }
        // Called after the frames are learned, so the mirror can tell which of them surround a
        // listed window and drop the rest.
        mirror.listed(list);
    };

    for (int step = 0; step < 20000; ++step) {
        // Identifies the failing step with the seed and the latest actions, each written as the
        // action and the low byte of the window's id.
        const auto where = [&] {
            return ::testing::Message() << "seed " << seed << " step " << step << history;
        };
        // Values 0 to 5 change the server, 6 forges an event, and 7 to 9 all lead to a listing, so
        // three steps in ten check the mirror.
        const int action = pick(10);
        const bool onFrame = pick(2) == 0;
        const std::uint32_t w =
            onFrame ? frames[static_cast<std::size_t>(pick(static_cast<int>(frames.size())))]
                    : clients[static_cast<std::size_t>(pick(static_cast<int>(clients.size())))];
        World::Window& window = world.windows[w];
        history += " " + std::to_string(action) + ":" + std::to_string(w & 0xff);
        // Keeps only the last 400 characters, enough to see what led up to a failure without
        // growing over 20000 steps.
        if (history.size() > 400) {
            history.erase(0, history.size() - 400);
        }
        switch (action) {
            case 0:  // moved or resized
                if (window.exists) {
                    window.placement = placementAt();
                    // The world changes in any case, but the mirror hears of it only if it asked
                    // to. The same pattern holds for the other changes below.
                    if (reported(w)) {
                        mirror.configured(w, window.placement, false);
                    }
                }
                break;
            case 1:  // mapped or unmapped
                if (window.exists) {
                    window.mapState = window.mapState == viewable ? unmapped : viewable;
                    if (reported(w)) {
                        mirror.changed(w);
                    }
                }
                break;
            case 2:  // put in another frame
                if (window.exists) {
                    // May pick the parent it already has, so a reparent without effect is tried as
                    // well.
                    window.parent = parentFor(onFrame ? w : 0);
                    if (reported(w)) {
                        mirror.reparented(w, window.parent, false);
                    }
                }
                break;
            case 3:  // a property a description reads
                if (window.exists && !onFrame) {
                    window.props = static_cast<std::uint32_t>(pick(4));
                    if (reported(w)) {
                        // The atom is one of the six a description reads, chosen without regard to
                        // which property is meant to have changed; each of them must be enough.
                        mirror.propertyChanged(w, described[pick(6)]);
                    }
                }
                break;
            case 4: {  // destroyed (a frame only when empty), or made anew with the same id
                // X destroys the windows inside along with their parent, so a frame that still
                // holds a living window is left alone and the model needs no chain of
                // destructions.
                bool empty = true;
                for (const auto& [id, other] : world.windows) {
                    empty = empty && !(other.exists && other.parent == w);
                }
                if (window.exists && empty) {
                    // Asked before the selection is erased; afterwards the answer would be no and
                    // the mirror would miss the event.
                    const bool wasReported = reported(w);
                    window.exists = false;
                    world.selected.erase(w);
                    if (wasReported) {
                        mirror.destroyed(w);
                    }
                } else if (!window.exists) {
                    create(w);
                    // Creation places the window on the root; this puts it into a frame. No event
                    // is due, as nobody can be watching a window this new.
                    world.windows[w].parent = parentFor(onFrame ? w : 0);
                }
                break;
            }
            case 5: {  // the check window changes
                World::Window& k = world.windows[check];
                if (pick(2) == 0 && k.exists) {
                    k.namesItself = !k.namesItself;
                    if (reported(check)) {
                        mirror.propertyChanged(check, a.check);
                    }
                } else if (k.exists) {
                    k.exists = false;
                    if (reported(check)) {
                        mirror.destroyed(check);
                    }
                    world.selected.erase(check);
                } else {
                    // The new check window does not name itself yet, so it may not vouch until a
                    // later step turns that on.
                    create(check);
                }
                break;
            }
            case 6: {  // forged by another client, about any window, saying anything
                // The world is left untouched, and whether the window is watched is not asked,
                // since other clients can send events about any window. One forgery in four is
                // about the check window.
                const std::uint32_t about = pick(4) == 0 ? check : w;
                switch (pick(5)) {
                    case 0:
                        mirror.configured(about, placementAt(), true);
                        break;
                    case 1:
                        // Nothing marks this call as sent, and nothing needs to: believing it
                        // costs another read and stores no false value.
                        mirror.changed(about);
                        break;
                    case 2:
                        mirror.reparented(about, parentFor(0), true);
                        break;
                    case 3:
                        // The window still exists, so the next listing has to find it again and
                        // watch it anew.
                        mirror.destroyed(about);
                        break;
                    default:
                        mirror.propertyChanged(about, pick(2) ? a.check : described[pick(6)]);
                        break;
                }
                break;
            }
            default: {  // a listing, sometimes of another list
                // Checked before the listing, which would read stale windows again and hide a
                // change the mirror had missed. Only windows held current are compared; a stale
                // one makes no claim.
                for (const std::uint32_t l : list) {
                    if (mirror.isCurrent(l)) {
                        ASSERT_EQ(world.snapshot(l), asRead[l])
                            << where() << ": window " << l << " changed unseen";
                        ASSERT_EQ(mirror.framesOf(l), world.chain(l)) << where();
                    }
                }
                if (mirror.vouches(check)) {
                    ASSERT_TRUE(world.windows[check].exists && world.windows[check].namesItself)
                        << where();
                }
                // One listing in three gets a new list, each client having an even chance of being
                // on it. It may come out empty, and then no frame may remain known.
                if (pick(3) == 0) {
                    list.clear();
                    for (const std::uint32_t c : clients) {
                        if (pick(2) == 0) {
                            list.push_back(c);
                        }
                    }
                }
                listing();
                // The first listing may learn frames only after reading the window inside them,
                // which leaves that window stale, as in the fixture's SetUp. The second reads it
                // with its frames known.
                listing();
                std::set<std::uint32_t> around;
                for (const std::uint32_t l : list) {
                    const auto& listedWindow = world.windows[l];
                    if (!listedWindow.exists) {
                        EXPECT_FALSE(mirror.knows(l)) << where();
                        continue;
                    }
                    // Both directions count: a watchable window must be current by now, and `own`,
                    // which cannot be watched, must not be.
                    EXPECT_EQ(mirror.isCurrent(l), mirror.watchable(l))
                        << where() << " window " << l;
                    for (const std::uint32_t f : world.chain(l)) {
                        around.insert(f);
                    }
                }
                for (const std::uint32_t f : frames) {
                    // An exact match, so a frame left over from an earlier list fails just as one
                    // that was not learned.
                    ASSERT_EQ(mirror.knowsFrame(f), around.contains(f))
                        << where() << ": frame " << f;
                }
                break;
            }
        }
    }
}

}  // namespace
}  // namespace torva::test
