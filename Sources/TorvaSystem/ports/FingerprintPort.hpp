#pragma once
// Port: a fingerprint reader that can end a lock: the system's fingerprint service asked to
// verify any enrolled finger of the current user, for as long as the watch lives.
//
// `verify` answers at once with a watch and reports later, on the loop: `ready` once a reader
// of the user's is claimed and verifying (the cover may then say that a finger can be used),
// `matched` when the service says a finger matched, `gone` when verifying cannot go on (no
// service, no reader, no enrolled finger, the service or reader went away). Only the service's
// current owner is heard. A finger that did not match starts a new scan; nothing is reported for
// it. After `matched` or `gone`, nothing more. Destroying the watch stops verifying and releases
// the reader, also when the service has not answered yet. One thread: the loop's.

#include <TorvaSystem/ports/PortSubscription.hpp>

#include <functional>
#include <memory>

namespace torva {

class FingerprintPort {
  public:
    using Subscription = PortSubscription;
    enum class Report { ready, matched, gone };

    FingerprintPort() = default;
    FingerprintPort(const FingerprintPort&) = delete;
    FingerprintPort& operator=(const FingerprintPort&) = delete;
    virtual ~FingerprintPort() = default;

    /// Starts verifying; `onReport` is called on the loop, never from inside this call.
    virtual std::unique_ptr<Subscription> verify(std::function<void(Report)> onReport) = 0;
};

}  // namespace torva
