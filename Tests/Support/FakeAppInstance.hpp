#pragma once
// The app's bus name in memory: answers a claim as the test says, records the URLs handed over
// to another owner, and hands URLs to this owner on request.

#include <TorvaSystem/ports/AppInstancePort.hpp>

#include <functional>
#include <string>
#include <vector>

namespace torva::test {

class FakeAppInstance final : public AppInstancePort {
  public:
    Claim answer = Claim::owned;
    bool takesHandOver = true;
    int claims = 0;
    std::vector<std::string> handedOver;

    Claim claim(std::function<void(const std::string&)> onURL) override {
        ++claims;
        if (answer == Claim::owned) {
            onURL_ = std::move(onURL);
        }
        return answer;
    }
    bool handOver(const std::string& url) override {
        handedOver.push_back(url);
        return takesHandOver;
    }
    /// Another start hands `url` to this owner.
    void receive(const std::string& url) {
        if (onURL_) {
            onURL_(url);
        }
    }
    bool owned() const { return static_cast<bool>(onURL_); }

  private:
    std::function<void(const std::string&)> onURL_;
};

}  // namespace torva::test
