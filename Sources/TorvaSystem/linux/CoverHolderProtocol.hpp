#pragma once
// What the main app and the cover holder (`kavra-cover`) say to each other over their private
// socket: a Unix socket of type SOCK_SEQPACKET, one `HolderMessage` per packet, nothing else.
//
// The holder holds the lock's grabs and covers; the app paints. The app sends:
//   raise      put the covers up with `frames` (one per monitor area the app painted: the area
//              and a pixmap of the app's holding the picture), then take both grabs; with
//              `state` handedOver, beneath the desktop's locker and without grabs instead
//   frames     new pictures while up (the holder copies each pixmap whose area is one of its
//              covers' into its own, so the last picture stays when the app is gone)
//   lower      the lock is over: ungrab, remove every cover, park
//   letGo      hand the screen to the desktop's own locker: ungrab and stop raising the covers,
//              which stay mapped underneath
//   holdAgain  the hand-off is over: grab and raise again
//   policy     the lock's password state, kept for when the holder is alone: `failures`,
//              `cooldownLeft`, `passwordsPaused`, the back-off (`freeAttempts`, `schedule`) and
//              the lock marker's path in `text` (removed by the holder when it unlocks alone)
//   standBy    to a spare holder, parked: the holder in use is `watchPid`, and `frames` are the
//              pictures it shows; when that process ends, the spare raises itself with them at
//              once, without waiting for the app (0: watch nothing), with `state` as in raise
// The holder sends:
//   state      its CoverState and its covers' areas (in `frames`, pixmap 0), after each change
//   input      one key typed on the covers, translated (`input`, `text`); never kept
//   button     a pointer button pressed on the covers
//   adopted    the answer to an app that attached to a holder already up: the password state it
//              kept (`failures`, `cooldownLeft`, `passwordsPaused`)
//
// Both ends check every packet: its size is exactly `sizeof(HolderMessage)`, the type known, the
// counts and lengths within bounds (`valid`); anything else ends the link. Plain memory, no
// pointers; the same build on both ends (the holder is installed beside the app).

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace torva::holder {

inline constexpr std::size_t maxCovers = 16;
inline constexpr std::size_t maxSchedule = 8;
inline constexpr std::size_t textBytes = 1024;

enum class Type : std::uint8_t {
    raise = 1,
    frames,
    lower,
    letGo,
    holdAgain,
    policy,
    standBy,
    state = 64,
    input,
    button,
    adopted,
};

/// CoverState's cases, as numbers on the wire.
enum class State : std::uint8_t { down = 0, raising, inForce, notInForce, handedOver };

/// CoverInput's kinds.
enum class Input : std::uint8_t { text = 0, erase, submit, cancel };

struct Area {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const Area&) const = default;
};

struct Frame {
    Area area;
    /// A pixmap of the app's, of the area's size and the root's depth; 0 for none.
    std::uint32_t pixmap = 0;
};

struct HolderMessage {
    Type type = Type::state;
    State state = State::down;
    Input input = Input::text;
    std::uint8_t count = 0;
    std::uint8_t scheduleLength = 0;
    bool passwordsPaused = false;
    std::int64_t failures = 0;
    /// Seconds of a cooldown still to wait; 0 for none.
    double cooldownLeft = 0;
    std::int64_t freeAttempts = 0;
    /// The holder in use, for a spare to watch.
    std::int32_t watchPid = 0;
    double schedule[maxSchedule] = {};
    Frame frames[maxCovers] = {};
    std::uint32_t textLength = 0;
    /// A key's UTF-8 text, or the marker's path; not zero-terminated.
    char text[textBytes] = {};
};

/// Whether `message` (a whole packet of `size` bytes) is one the other end may have sent.
inline bool valid(const HolderMessage& message, std::size_t size) {
    if (size != sizeof(HolderMessage)) {
        return false;
    }
    const auto type = static_cast<std::uint8_t>(message.type);
    const bool knownType = (type >= 1 && type <= 7) || (type >= 64 && type <= 67);
    return knownType && static_cast<std::uint8_t>(message.state) <= 4 &&
           static_cast<std::uint8_t>(message.input) <= 3 && message.count <= maxCovers &&
           message.scheduleLength <= maxSchedule && message.textLength <= textBytes &&
           message.failures >= 0 && message.freeAttempts >= 0 && message.watchPid >= 0 &&
           std::isfinite(message.cooldownLeft) && message.cooldownLeft >= 0;
}

}  // namespace torva::holder
