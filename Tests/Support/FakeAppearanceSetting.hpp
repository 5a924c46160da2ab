#pragma once
// One source of the desktop's appearance held in memory: the test publishes what it says and
// every live watch hears a change at once, from the caller, as the real backends tell their
// watchers from the loop. Counts the reads and the watches.

#include <TorvaSystem/ports/AppearanceSettingPort.hpp>

#include <functional>
#include <map>
#include <memory>

namespace torva::test {

class FakeAppearanceSetting final : public AppearanceSettingPort {
  public:
    PublishedAppearance published() override {
        ++reads;
        return said;
    }

    std::unique_ptr<Subscription> watch(std::function<void()> changed) override {
        ++watchesMade;
        const int id = nextWatch_++;
        watchers_.emplace(id, std::move(changed));
        return std::make_unique<FakeWatch>(*this, id);
    }

    /// Publishes `now`; the live watches hear it when it differs from what was said before.
    void publish(PublishedAppearance now) {
        if (now == said) {
            return;
        }
        said = now;
        const auto live = watchers_;
        for (const auto& [id, changed] : live) {
            if (watchers_.contains(id)) {
                changed();
            }
        }
    }

    /// The watches not ended yet.
    std::size_t liveWatches() const { return watchers_.size(); }

    PublishedAppearance said;
    int reads = 0;
    int watchesMade = 0;

  private:
    struct FakeWatch final : Subscription {
        FakeWatch(FakeAppearanceSetting& owner, int id) : owner(owner), id(id) {}
        ~FakeWatch() override { owner.watchers_.erase(id); }
        FakeAppearanceSetting& owner;
        int id;
    };

    std::map<int, std::function<void()>> watchers_;
    int nextWatch_ = 1;
};

}  // namespace torva::test
