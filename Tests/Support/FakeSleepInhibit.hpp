#pragma once
// The login manager's sleep inhibitors in memory: grants holds unless told to refuse, and counts
// the holds alive.

#include <TorvaSystem/ports/SleepInhibitPort.hpp>

#include <memory>
#include <string>
#include <vector>

namespace torva::test {

class FakeSleepInhibit final : public SleepInhibitPort {
  public:
    struct Request {
        std::string who;
        std::string why;
    };
    std::vector<Request> requests;
    bool refuse = false;
    /// Another program holds an idle inhibitor.
    bool idle = false;

    bool idleInhibited() override { return idle; }

    std::unique_ptr<Hold> delaySleep(const std::string& who, const std::string& why) override {
        requests.push_back({who, why});
        if (refuse) {
            return nullptr;
        }
        return std::make_unique<FakeHold>(live_);
    }
    /// Holds not yet destroyed.
    int liveHolds() const { return *live_; }

  private:
    struct FakeHold final : Hold {
        explicit FakeHold(std::shared_ptr<int> live) : live(std::move(live)) { ++*this->live; }
        ~FakeHold() override { --*live; }
        std::shared_ptr<int> live;
    };
    std::shared_ptr<int> live_ = std::make_shared<int>(0);
};

}  // namespace torva::test
