#pragma once
// Covers left behind: the clients whose lock covers outlived them (their connection's close-down
// mode was RetainPermanent), found with what the server vouches for and the retention rule of
// X11CoverRules.hpp, and removed. The cover holder and the app's cover both use it.
//
// Threads: the connection's. Links xcb and xcb-res only.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace torva::cover {

/// The root property that names the covers' windows.
inline constexpr std::string_view coverProperty = "_KAVRA_COVER";

/// The clients whose covers were left up, one window of each (killing that client frees them
/// all); the client whose resource base is `own` never counts. Empty without X-Resource or
/// without `atom`.
std::vector<xcb_window_t> retainedCoverClients(xcb_connection_t* c, xcb_window_t root,
                                               xcb_atom_t atom, std::optional<std::uint32_t> own);

/// Kills the clients of `clients`; one already gone is no error. Waits until the server did it.
void killClients(xcb_connection_t* c, const std::vector<xcb_window_t>& clients);

}  // namespace torva::cover
