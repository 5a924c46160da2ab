#pragma once
// Port: checks the current user's password. On Linux a small helper program (`kavra-auth`)
// asks PAM, service "kavra", in a process of its own; the password reaches it through a pipe,
// never its command line, its environment or a log.
//
// A check that cannot be made (the helper is missing, crashes, does not answer within its time,
// or PAM has no "kavra" service) is never an acceptance: it reports `unavailable` with a reason a
// person can read. One thread: the loop's; the result runs from the loop, never from inside
// `check`.

#include <TorvaSystem/SecretText.hpp>

#include <functional>
#include <string>

namespace torva {

struct PasswordResult {
    enum class Verdict { accepted, rejected, unavailable };
    Verdict verdict = Verdict::unavailable;
    /// Why a check could not be made; empty otherwise. Never contains the password.
    std::string reason;

    bool operator==(const PasswordResult&) const = default;
};

class PasswordCheckPort {
  public:
    using Done = std::function<void(const PasswordResult&)>;

    PasswordCheckPort() = default;
    PasswordCheckPort(const PasswordCheckPort&) = delete;
    PasswordCheckPort& operator=(const PasswordCheckPort&) = delete;
    virtual ~PasswordCheckPort() = default;

    /// Starts checking `password`. The port keeps no copy once this returns (the caller may wipe
    /// its text at once); `done` runs once from the loop. A check started while another runs
    /// replaces it: the earlier one's `done` never runs.
    virtual void check(const SecretText& password, Done done) = 0;
    /// Abandons the running check, if any: its `done` never runs.
    virtual void cancel() = 0;
    /// Whether a check is running.
    virtual bool busy() const = 0;
};

}  // namespace torva
