#pragma once
// The desktop's appearance held in memory: the test sets it and every live watch hears a change
// at once, from the caller, as the real port tells its watchers from the loop. Counts the watches
// made and the ones still live.

#include <TorvaSystem/ports/AppearancePort.hpp>

#include <functional>
#include <map>
#include <memory>

namespace torva::test {

class FakeAppearance final : public AppearancePort {
  public:
    Appearance current() override { return appearance; }

    std::unique_ptr<Subscription> watch(std::function<void()> onChanged) override {
        ++watchesMade;
        const int id = nextWatch_++;
        watchers_.emplace(id, std::move(onChanged));
        return std::make_unique<FakeWatch>(*this, id);
    }

    /// Sets the appearance; the live watches hear it when it differs from the one before.
    void set(Appearance now) {
        if (now == appearance) {
            return;
        }
        appearance = now;
        const auto live = watchers_;
        for (const auto& [id, onChanged] : live) {
            if (watchers_.contains(id)) {
                onChanged();
            }
        }
    }

    /// The watches not ended yet.
    std::size_t liveWatches() const { return watchers_.size(); }

    Appearance appearance;
    int watchesMade = 0;

  private:
    struct FakeWatch final : Subscription {
        FakeWatch(FakeAppearance& owner, int id) : owner(owner), id(id) {}
        ~FakeWatch() override { owner.watchers_.erase(id); }
        FakeAppearance& owner;
        int id;
    };

    std::map<int, std::function<void()>> watchers_;
    int nextWatch_ = 1;
};

}  // namespace torva::test
