#pragma once
// The areas the lock's covers take, as the server tells them now: the screen's size and its RandR
// monitors (1.5's monitor list, when `monitorsKnown`), cut by the monitor-area rule of
// X11CoverRules.hpp. The cover holder and the app's pictures both read them here.
//
// Threads: the connection's. Never fails: without answers, the whole screen as the setup gave it.

#include <TorvaSystem/linux/CoverHolderProtocol.hpp>

#include <xcb/xcb.h>

#include <vector>

namespace torva::cover {

std::vector<holder::Area> readCoverAreas(xcb_connection_t* c, const xcb_screen_t& screen,
                                         bool monitorsKnown);

}  // namespace torva::cover
