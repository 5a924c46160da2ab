#pragma once
// The decisions of the lock's covers on X11, as plain functions of what the server answered, so
// that each is tested with tables and no server: where the covers go (the monitor areas), which
// clients left covers behind that may be removed (the retention rule), and what one round of
// events asks of the covers (the round plan). The cover holder and the app's cover both use them.
//
// Pure; any thread; never throws beyond allocation.

#include <TorvaSystem/linux/CoverHolderProtocol.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace torva::cover {

using holder::Area;

/// One RandR monitor as the server gives it.
struct Monitor {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

/// The areas to cover: the monitors cut to the screen (`width` × `height`); the whole screen
/// when there are none, more than the holder takes, or when together they leave any pixel of the
/// screen open (a screen that changed size before its monitors did, or a monitor list another
/// client made up). A cover never leaves a pixel of the screen open.
std::vector<Area> monitorAreas(int width, int height, const std::vector<Monitor>& monitors);

/// The retention rule, step one: of the windows the root's cover property names, one top-level
/// window per owning client (the id bits above `idMask`), leaving out the client whose resource
/// base is `own`. Only these clients' windows are then examined.
std::map<std::uint32_t, std::uint32_t> namedOwners(const std::vector<std::uint32_t>& named,
                                                   const std::set<std::uint32_t>& topLevel,
                                                   std::uint32_t idMask,
                                                   std::optional<std::uint32_t> own);

/// A top-level window of a named owner, as the server describes it.
struct TopLevel {
    std::uint32_t window = 0;
    bool overrideRedirect = false;
    bool viewable = false;
};

/// Step two: the owners whose covers were left behind, one window of each (killing its client
/// frees them all). An owner counts only when every top-level window it has is a viewable
/// override-redirect window and the server (X-Resource) counts exactly that many windows of it:
/// a property naming another program's window names no cover. `windowCounts` has the owners the
/// server answered for; an owner without an answer counts not.
std::vector<std::uint32_t> retainedClients(
    const std::map<std::uint32_t, std::uint32_t>& owners, const std::vector<TopLevel>& windows,
    const std::map<std::uint32_t, std::uint32_t>& windowCounts, std::uint32_t idMask);

/// One event of a round, as much as the plan needs of it.
struct Event {
    enum class Kind {
        screenChanged,
        keymapChanged,
        error,
        mapped,
        configured,
        reparented,
        circulated,
        unmapped,
        destroyed,
        exposed,
        /// The input focus moved (a FocusIn anywhere on the screen).
        focused,
        key,
        button,
        other,
    };
    Kind kind = Kind::other;
    /// The window the event is about (for an error, its resource).
    std::uint32_t window = 0;
    /// Sent by a client (SendEvent), not by the server.
    bool sent = false;
    /// For `configured`: the window's geometry now, and its border's width.
    Area area{};
    std::uint16_t border = 0;
};

/// What one round asks. Screen first, then the covers, then the stacking, then the input.
struct RoundPlan {
    bool readMonitors = false;
    bool readKeymap = false;
    /// A cover was destroyed (or a request about one failed): all are made anew.
    bool rebuild = false;
    bool restack = false;
    bool repaint = false;
    /// The input focus moved: it goes back to a cover (keys typed when no grab is held, as
    /// between a holder's death and the next one's grab, then reach no other client).
    bool refocus = false;
    /// Covers another client unmapped: mapped again.
    std::vector<std::uint32_t> remap;
    /// Indices of the key presses and button presses to take as input, in order.
    std::vector<std::size_t> keys;
    std::vector<std::size_t> buttons;

    bool operator==(const RoundPlan&) const = default;
};

/// The plan for `events` (in the order read); `covers` are the holder's windows and the area
/// each must fill. `onTop`: the covers are kept above everything (false while the screen is
/// handed to another locker). A cover moved, resized, given a border or reparented by another
/// client is made anew. Events sent by a client are never input and never change the covers.
RoundPlan planRound(const std::vector<Event>& events, const std::map<std::uint32_t, Area>& covers,
                    bool onTop);

/// The lock marker's path as the app names it in a policy message, which is the one file the
/// holder ever removes (when it is unlocked alone): only an absolute path without a zero byte
/// whose file name is the marker's ("state.json"); nothing otherwise.
std::optional<std::string> markerPathOf(std::string_view text);

}  // namespace torva::cover
