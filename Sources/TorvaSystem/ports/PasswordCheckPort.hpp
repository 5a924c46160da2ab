#pragma once
// Port: checks the current user's password. On Linux a small helper program (`kavra-auth`)
// asks PAM, service "kavra", in a process of its own; the password reaches it through a pipe,
// never its command line, its environment or a log.
//
// PAM may say more than yes or no: messages (a hint, a warning, "Place your finger on the
// reader") and further questions after the password (a one-time code). A caller that can show
// them gives a `Conversation`: its sinks get PAM's texts, bounded and cleaned of control
// characters, and a question waits for `answerQuestion`. A question that the caller cannot show
// (no question sink) is never answered, so the check fails closed: `unavailable`.
//
// A check that cannot be made (the helper is missing, crashes, does not answer within its time,
// or PAM has no "kavra" service) is never an acceptance: it reports `unavailable` with a reason a
// person can read. One thread: the loop's; the result and the sinks run from the loop, never
// from inside `check` or `answerQuestion`.

#include <TorvaSystem/SecretText.hpp>

#include <functional>
#include <string>
#include <utility>

namespace torva {

struct PasswordResult {
    enum class Verdict { accepted, rejected, unavailable };
    Verdict verdict = Verdict::unavailable;
    /// Why a check could not be made; empty otherwise. Never contains the password.
    std::string reason;

    bool operator==(const PasswordResult&) const = default;
};

/// A message of PAM's during a check. Its text is PAM's, bounded and cleaned; never a secret.
struct PasswordMessage {
    enum class Kind { info, error };
    Kind kind = Kind::info;
    std::string text;

    bool operator==(const PasswordMessage&) const = default;
};

/// A question of PAM's during a check, after the password: its answer is to be typed hidden (a
/// second password, a PIN) or visible (a one-time code). Its text is PAM's prompt, cleaned.
struct PasswordQuestion {
    enum class Echo { hidden, visible };
    Echo echo = Echo::hidden;
    std::string text;

    bool operator==(const PasswordQuestion&) const = default;
};

class PasswordCheckPort {
  public:
    using Done = std::function<void(const PasswordResult&)>;

    /// Where PAM's conversation goes during one check; either sink may be left empty. Messages
    /// without a sink are dropped; a question without one fails the check closed.
    struct Conversation {
        std::function<void(const PasswordMessage&)> message;
        std::function<void(const PasswordQuestion&)> question;
    };

    PasswordCheckPort() = default;
    PasswordCheckPort(const PasswordCheckPort&) = delete;
    PasswordCheckPort& operator=(const PasswordCheckPort&) = delete;
    virtual ~PasswordCheckPort() = default;

    /// Starts checking `password` without a conversation: PAM's messages are dropped and any
    /// question of it makes the check `unavailable`.
    void check(const SecretText& password, Done done) { check(password, {}, std::move(done)); }
    /// Starts checking `password`, PAM's conversation going to `conversation`'s sinks. The port
    /// keeps no copy once this returns (the caller may wipe its text at once); `done` runs once
    /// from the loop, after the sinks of the check. A check started while another runs replaces
    /// it: the earlier one's `done` and sinks never run again.
    virtual void check(const SecretText& password, Conversation conversation, Done done) = 0;
    /// Answers the question the running check is waiting on. The port keeps no copy once this
    /// returns. False, and nothing sent, when no question waits (none asked, already answered,
    /// or the check has ended).
    virtual bool answerQuestion(const SecretText& answer) = 0;
    /// Abandons the running check, if any: its `done` and sinks never run.
    virtual void cancel() = 0;
    /// Whether a check is running.
    virtual bool busy() const = 0;
};

}  // namespace torva
