#pragma once
// The cover holder: what it holds, and for whom.
//
// It holds, for the whole lock, the keyboard and pointer grabs, the input focus and one cover per
// RandR monitor, kept above every other window: an override-redirect window on top of the root's
// children (restacked in each round of events that saw another window mapped, moved or raised; a
// cover another client unmaps is mapped again, one destroyed makes all anew), and while the holder
// has the Composite overlay window a second window in it with the same picture, which the server
// keeps above all the root's children. The covers follow the monitors as they change. Handed to
// the desktop's locker, only the covers beneath stay, under that locker's window. Its connection's
// close-down mode is RetainPermanent while up, so its covers outlive it (the app's next holder
// removes them once its own are up; the root's `_KAVRA_COVER` names them and only what the server
// vouches for counts).
//
// The app paints: each picture arrives as a pixmap of the app's that the holder copies into its
// own (`frame`); what a cover shows is the last frame, and while alone the holder's feedback drawn
// over it with plain rectangles (`face`). Keys typed are translated (CoverKeys) and forwarded to
// the app, never kept; buttons are forwarded too.
//
// The app is the process that started the holder (descriptor 3, checked with SO_PEERCRED: same
// user, the parent's pid), or later one that connects to the socket and runs the same program as
// that first app (SO_PEERCRED: same user; /proc/PID/exe), one at a time.
//
// Alone (the app's link ended while up): the holder is a complete small locker. Keys go to its own
// password entry, in locked memory, checked by kavra-auth (the password written to it and its input
// closed, so a question PAM would need a person to see fails as "cannot check"); the back-off goes
// on from the failures the app last reported; the feedback is a bar of colour with one square per
// typed character. Accepted: the lock marker is removed, everything goes, the holder ends. An app
// that attaches gets the password state the holder kept (`adopted`) and its face back.
//
// Parked (down): connected, nothing selected, DestroyAll, nothing mapped; an app gone while down
// ends the holder.
//
// One thread; poll(2) over the X connection, the app's link, the socket and the password check.

#include <string>

namespace kavra::cover {

struct HolderOptions {
    /// Where an app started later attaches; empty for nowhere.
    std::string socketPath;
    /// The password check's helper.
    std::string authHelper;
    /// The locale whose compose table is used.
    std::string composeLocale = "C";
};

/// Runs the holder until it has nothing left to hold; its exit status.
int runHolder(const HolderOptions& options);

}  // namespace kavra::cover
