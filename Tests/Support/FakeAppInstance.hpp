#pragma once
// The app's bus name in memory: answers a claim as the test says, records the URLs handed over
// to another owner, and hands URLs to this owner on request.

#include <TorvaSystem/ports/AppInstancePort.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torva::test {

class FakeAppInstance final : public AppInstancePort {
  public:
    Claim answer = Claim::owned;
    bool takesHandOver = true;
    /// What the owner answers when it does not take a URL handed over (empty: no answer).
    std::string refusal;
    int claims = 0;
    std::vector<std::string> handedOver;

    Claim claim(URLSink onURL) override {
        ++claims;
        if (answer == Claim::owned) {
            onURL_ = std::move(onURL);
        }
        return answer;
    }
    HandOver handOver(const std::string& url) override {
        handedOver.push_back(url);
        return {takesHandOver, takesHandOver ? std::string{} : refusal};
    }
    void setQuitSink(QuitSink onQuit) override { onQuit_ = std::move(onQuit); }
    HandOver askToQuit() override {
        ++quitRequests;
        return {takesHandOver, takesHandOver ? std::string{} : refusal};
    }
    int quitRequests = 0;
    void setShortcutsSource(ShortcutsSource source) override { shortcuts_ = std::move(source); }
    std::optional<std::vector<std::string>> heldShortcuts() override {
        return shortcuts_ ? std::optional{shortcuts_()} : std::nullopt;
    }
    /// Another process asks this owner to quit; what the owner answered (empty: it quits).
    std::string askedToQuit() { return onQuit_ ? onQuit_() : std::string{"no quit sink"}; }

    /// Another start hands `url` to this owner; what the owner answered.
    std::string receive(const std::string& url) { return onURL_ ? onURL_(url) : std::string{}; }
    bool owned() const { return static_cast<bool>(onURL_); }

  private:
    URLSink onURL_;
    QuitSink onQuit_;
    ShortcutsSource shortcuts_;
};

}  // namespace torva::test
