#pragma once
// The password check in memory: holds the running check until the test answers it, and lets the
// test play PAM's conversation (messages, questions) as the backend passes it on. Of the password
// and of every answer it keeps only the length in bytes, never the text.

#include <TorvaSystem/PasswordHelperRecords.hpp>
#include <TorvaSystem/ports/PasswordCheckPort.hpp>

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace torva::test {

class FakePasswordCheck final : public PasswordCheckPort {
  public:
    using PasswordCheckPort::check;

    /// The length in bytes of every password handed to `check`, in order.
    std::vector<std::size_t> checkedLengths;
    /// The length in bytes of every answer taken by `answerQuestion`, in order.
    std::vector<std::size_t> answeredLengths;
    int cancels = 0;

    void check(const SecretText& password, Conversation conversation, Done done) override {
        checkedLengths.push_back(password.size());
        conversation_ = std::move(conversation);
        questionWaits_ = false;
        done_ = std::move(done);
    }
    bool answerQuestion(const SecretText& answer) override {
        if (!done_ || !questionWaits_) {
            return false;
        }
        questionWaits_ = false;
        answeredLengths.push_back(answer.size());
        return true;
    }
    void cancel() override {
        ++cancels;
        end();
    }
    bool busy() const override { return static_cast<bool>(done_); }

    /// Whether the running check was given a sink for messages, for questions.
    bool hearsMessages() const { return busy() && static_cast<bool>(conversation_.message); }
    bool canAsk() const { return busy() && static_cast<bool>(conversation_.question); }
    /// Whether the running check waits for `answerQuestion`.
    bool questionWaits() const { return questionWaits_; }

    /// PAM says something during the running check: to the message sink, as the backend passes it
    /// on from the loop; dropped without one.
    void tell(const PasswordMessage& message) {
        running();
        if (auto sink = conversation_.message) {
            sink(message);
        }
    }
    /// PAM asks a question during the running check: to the question sink, after which the check
    /// waits for `answerQuestion`. Without a sink it ends unavailable, as the helper's does when
    /// its input ends.
    void ask(const PasswordQuestion& question) {
        running();
        if (questionWaits_) {
            throw std::logic_error("a question already waits for its answer");
        }
        auto sink = conversation_.question;
        if (!sink) {
            return answer(
                {PasswordResult::Verdict::unavailable, PasswordHelperRecords::unanswerableReason});
        }
        questionWaits_ = true;
        sink(question);
    }

    /// Answers the running check, as the backend does from the loop.
    void answer(PasswordResult result) {
        running();
        const Done done = std::move(done_);
        end();
        done(result);
    }
    void accept() { answer({PasswordResult::Verdict::accepted, {}}); }
    void reject() { answer({PasswordResult::Verdict::rejected, {}}); }

  private:
    void running() const {
        if (!done_) {
            throw std::logic_error("no password check is running");
        }
    }
    void end() {
        done_ = nullptr;
        conversation_ = {};
        questionWaits_ = false;
    }

    Done done_;
    Conversation conversation_;
    bool questionWaits_ = false;
};

}  // namespace torva::test
