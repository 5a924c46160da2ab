#pragma once
// The idle alarm in memory: records the time of every watch and lets the test end an idle spell.

#include <TorvaSystem/ports/IdleAlarmPort.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace torva::test {

class FakeIdleAlarm final : public IdleAlarmPort {
  public:
    /// The time of every watch made, in order.
    std::vector<std::chrono::milliseconds> watched;

    std::unique_ptr<Subscription> watch(std::chrono::milliseconds after,
                                        std::function<void()> onIdle) override {
        watched.push_back(after);
        const int id = next_++;
        live_.emplace(id, std::move(onIdle));
        return std::make_unique<Handle>(*this, id);
    }

    /// The user has been idle long enough: every live watch hears it.
    void idle() {
        const auto current = live_;
        for (const auto& [id, onIdle] : current) {
            if (live_.contains(id)) {
                onIdle();
            }
        }
    }
    std::size_t liveWatches() const { return live_.size(); }

  private:
    struct Handle final : Subscription {
        Handle(FakeIdleAlarm& owner, int id) : owner(owner), id(id) {}
        ~Handle() override { owner.live_.erase(id); }
        FakeIdleAlarm& owner;
        int id;
    };
    std::map<int, std::function<void()>> live_;
    int next_ = 1;
};

}  // namespace torva::test
