#pragma once
// The password check in memory: holds the running check until the test answers it. Of the
// password it keeps only its length in bytes, never the text.

#include <TorvaSystem/ports/PasswordCheckPort.hpp>

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace torva::test {

class FakePasswordCheck final : public PasswordCheckPort {
  public:
    /// The length in bytes of every password handed to `check`, in order.
    std::vector<std::size_t> checkedLengths;
    int cancels = 0;

    void check(const SecretText& password, Done done) override {
        checkedLengths.push_back(password.size());
        done_ = std::move(done);
    }
    void cancel() override {
        ++cancels;
        done_ = nullptr;
    }
    bool busy() const override { return static_cast<bool>(done_); }

    /// Answers the running check, as the backend does from the loop.
    void answer(PasswordResult result) {
        if (!done_) {
            throw std::logic_error("no password check is running");
        }
        const Done done = std::move(done_);
        done_ = nullptr;
        done(result);
    }
    void accept() { answer({PasswordResult::Verdict::accepted, {}}); }
    void reject() { answer({PasswordResult::Verdict::rejected, {}}); }

  private:
    Done done_;
};

}  // namespace torva::test
