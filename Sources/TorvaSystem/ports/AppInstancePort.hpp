#pragma once
// Port: one main app per session. On Linux the running app owns the session-bus name
// `Brand.bundleIdentifier` (the name the guard watches) and takes `kavra://` URLs handed to it
// over the bus; a second start hands its URL to the owner and ends.
//
// One thread: the loop's. URLs run from the loop.

#include <functional>
#include <string>

namespace torva {

class AppInstancePort {
  public:
    enum class Claim {
        /// This process owns the name now.
        owned,
        /// Another process owns it.
        taken,
        /// The session bus cannot be reached or refused.
        failed,
    };

    AppInstancePort() = default;
    AppInstancePort(const AppInstancePort&) = delete;
    AppInstancePort& operator=(const AppInstancePort&) = delete;
    virtual ~AppInstancePort() = default;

    /// Takes the name (never queueing behind another owner) and, once owned, calls `onURL` for
    /// each URL handed over.
    virtual Claim claim(std::function<void(const std::string& url)> onURL) = 0;
    /// Hands `url` to the instance that owns the name. True when it took it.
    virtual bool handOver(const std::string& url) = 0;
};

}  // namespace torva
