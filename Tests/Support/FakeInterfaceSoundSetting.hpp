#pragma once
// The desktop's interface-sound setting held in memory: the test publishes a value (or none, as
// when no manager runs) and every live watch hears the change at once, as the real backend tells
// its watchers from the loop. Counts the reads.

#include <TorvaSystem/ports/InterfaceSoundSettingPort.hpp>

#include <map>
#include <memory>
#include <optional>

namespace torva::test {

class FakeInterfaceSoundSetting final : public InterfaceSoundSettingPort {
  public:
    std::optional<bool> published() override {
        ++reads;
        return value;
    }

    std::unique_ptr<Watch> watch(Changed changed) override {
        const int id = nextWatch_++;
        watchers_.emplace(id, std::move(changed));
        return std::make_unique<FakeWatch>(*this, id);
    }

    /// Publishes `now`; the watches hear it when it differs from the value before.
    void publish(std::optional<bool> now) {
        if (now == value) {
            return;
        }
        value = now;
        const auto current = watchers_;
        for (const auto& [id, changed] : current) {
            if (watchers_.contains(id)) {
                changed(now);
            }
        }
    }

    std::size_t watches() const { return watchers_.size(); }

    std::optional<bool> value;
    int reads = 0;

  private:
    struct FakeWatch final : Watch {
        FakeWatch(FakeInterfaceSoundSetting& owner, int id) : owner(owner), id(id) {}
        ~FakeWatch() override { owner.watchers_.erase(id); }
        FakeInterfaceSoundSetting& owner;
        int id;
    };

    std::map<int, Changed> watchers_;
    int nextWatch_ = 1;
};

}  // namespace torva::test
