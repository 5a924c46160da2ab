#pragma once
// Whether the app may quit. The main app reads the reason carried by the system's quit request
// and asks `mayQuit` before it answers that request: the user's own quit is refused while any
// app is locked or the Mac is locked; logging out, restarting and shutting down are never
// refused. A request with no reason, or with a code not listed below, counts as the user's own
// quit, so an unknown code can never end a lock. Pure functions; any thread; nothing fails.

#include <TorvaCore/foundation/RawValue.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace torva {

namespace QuitPolicy {

enum class Reason { user, logOut, restart, shutDown };

/// The reason carried by the system's quit request as its four-character code: "logo" and
/// "rlgo" log out, "rest" and "rrst" restart, "shut" and "rsdn" shut down; none and any other
/// code are the user's own quit.
Reason reason(std::optional<std::uint32_t> quitCode);

/// Logging out, restarting and shutting down are never refused; the user's own quit only when
/// no app is locked (`appLocks` is 0) and the Mac is not locked.
bool mayQuit(std::int64_t appLocks, bool macLocked, Reason reason);

}  // namespace QuitPolicy

template <>
struct EnumCases<QuitPolicy::Reason> {
    static constexpr std::array values{
        std::pair{QuitPolicy::Reason::user, std::string_view{"user"}},
        std::pair{QuitPolicy::Reason::logOut, std::string_view{"logOut"}},
        std::pair{QuitPolicy::Reason::restart, std::string_view{"restart"}},
        std::pair{QuitPolicy::Reason::shutDown, std::string_view{"shutDown"}},
    };
};

}  // namespace torva
