#pragma once
// Port: one main app per session. On Linux the running app owns the session-bus name
// `Brand.bundleIdentifier` (the name the guard watches) and takes `kavra://` URLs handed to it
// over the bus; a second start hands its URL to the owner and ends, and `kavra --quit` asks the
// owner to quit.
//
// One thread: the loop's. URLs run from the loop.

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

    /// What the owner made of a URL handed to it.
    struct HandOver {
        /// It took the URL.
        bool taken = false;
        /// It answered that it refuses the URL, and why (its words); empty otherwise.
        std::string refusal;

        bool operator==(const HandOver&) const = default;
    };

    /// What an owner says of a URL it was handed: empty when it takes it, else why not.
    using URLSink = std::function<std::string(const std::string& url)>;

    AppInstancePort() = default;
    AppInstancePort(const AppInstancePort&) = delete;
    AppInstancePort& operator=(const AppInstancePort&) = delete;
    virtual ~AppInstancePort() = default;

    /// Takes the name (never queueing behind another owner) and, once owned, calls `onURL` for
    /// each URL handed over; what it answers goes back to the caller (on the bus, a refusal is
    /// an error reply naming it).
    virtual Claim claim(URLSink onURL) = 0;
    /// Hands `url` to the instance that owns the name, and what it made of it.
    virtual HandOver handOver(const std::string& url) = 0;

    /// What an owner says when asked to quit: empty when it quits, else why not.
    using QuitSink = std::function<std::string()>;
    /// While the name is owned, `onQuit` answers each request to quit (none set: every request is
    /// refused).
    virtual void setQuitSink(QuitSink onQuit) = 0;
    /// Asks the instance that owns the name to quit; `taken` when it will.
    virtual HandOver askToQuit() = 0;

    /// What an owner says of the shortcuts it holds: their stored forms.
    using ShortcutsSource = std::function<std::vector<std::string>()>;
    /// While the name is owned, `source` answers who asks which shortcuts the app holds.
    virtual void setShortcutsSource(ShortcutsSource source) = 0;
    /// The shortcuts the instance that owns the name holds; nothing when none answers.
    virtual std::optional<std::vector<std::string>> heldShortcuts() = 0;
};

}  // namespace torva
