/*
 * Maps the optional code of a quit request to a Reason, and answers from that Reason and the lock
 * state whether quitting is allowed.
 */
#include <TorvaCore/settings/QuitPolicy.hpp>

namespace torva::QuitPolicy {

namespace {
// Packs four characters with the first in the top byte: "logo" gives 0x6C6F676F. The array size of
// five counts the terminating NUL, so a literal of another length does not compile.
constexpr std::uint32_t code(const char (&text)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}
}  // namespace

Reason reason(std::optional<std::uint32_t> quitCode) {
    if (!quitCode) {
        return Reason::user;
    }
    switch (*quitCode) {
        case code("logo"):
        case code("rlgo"):
            return Reason::logOut;
        case code("rest"):
        case code("rrst"):
            return Reason::restart;
        case code("shut"):
        case code("rsdn"):
            return Reason::shutDown;
        default:
            return Reason::user;
    }
}

bool mayQuit(std::int64_t appLocks, bool macLocked, Reason reason) {
    if (reason != Reason::user) {
        return true;
    }
    return appLocks == 0 && !macLocked;
}

}  // namespace torva::QuitPolicy
