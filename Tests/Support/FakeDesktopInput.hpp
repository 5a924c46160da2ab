#pragma once
// The pointer and the keyboard in memory: the test says where the pointer is and which keys are
// held, and every live watch hears it as the backend would report it.

#include <TorvaSystem/ports/DesktopInputPort.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace torva::test {

class FakeDesktopInput final : public DesktopInputPort {
  public:
    /// Every corner watch made, in order.
    std::vector<Corner> watchedCorners;
    /// How often the pointer's position was read.
    int positionReads = 0;
    /// How many peek watches were made.
    int peekWatches = 0;

    std::unique_ptr<Subscription> watchCorner(Corner corner,
                                              std::function<void(CornerEvent)> onEvent) override {
        watchedCorners.push_back(corner);
        const int id = next_++;
        corners_.emplace(id, CornerEntry{corner, std::move(onEvent), false});
        return std::make_unique<Handle>(*this, id);
    }

    bool pointerInCorner(Corner corner) override {
        ++positionReads;
        const bool in = pointerAt_ == corner;
        for (auto& [id, entry] : corners_) {
            if (entry.corner == corner && !in) {
                entry.reached = false;
            }
        }
        return in;
    }

    std::unique_ptr<Subscription> watchPeekKeys(std::function<void(PeekKeys)> onChange,
                                                std::function<void()> onOtherKeyDown) override {
        ++peekWatches;
        const int id = next_++;
        peeks_.emplace(id, PeekEntry{std::move(onChange), std::move(onOtherKeyDown), keys_});
        return std::make_unique<Handle>(*this, id);
    }

    /// The pointer pushes into `corner` (a watch of it hears `reached` once per visit).
    void reach(Corner corner) {
        pointerAt_ = corner;
        report(corner, true);
    }
    /// The pointer leaves the corner it is in, reported.
    void leave() {
        if (const auto corner = std::exchange(pointerAt_, std::nullopt)) {
            report(*corner, false);
        }
    }
    /// The pointer slips off the corner without a report (near the barriers).
    void slipOff() { pointerAt_.reset(); }

    /// The keys held change to `keys`; every peek watch hears the change.
    void hold(PeekKeys keys) {
        keys_ = keys;
        const auto current = peeks_;
        for (const auto& [id, entry] : current) {
            auto it = peeks_.find(id);
            if (it != peeks_.end() && !(it->second.keys == keys)) {
                it->second.keys = keys;
                const auto onChange = entry.onChange;
                onChange(keys);
            }
        }
    }
    /// A key that is not the peek modifier's goes down: heard only while the peek modifier is.
    void pressOtherKey() {
        if (!keys_.peekDown) {
            return;
        }
        const auto current = peeks_;
        for (const auto& [id, entry] : current) {
            if (peeks_.contains(id)) {
                entry.onOtherKeyDown();
            }
        }
    }

    std::size_t liveCornerWatches() const { return corners_.size(); }
    std::size_t livePeekWatches() const { return peeks_.size(); }

  private:
    struct CornerEntry {
        Corner corner;
        std::function<void(CornerEvent)> onEvent;
        bool reached;
    };
    struct PeekEntry {
        std::function<void(PeekKeys)> onChange;
        std::function<void()> onOtherKeyDown;
        PeekKeys keys;
    };
    struct Handle final : Subscription {
        Handle(FakeDesktopInput& owner, int id) : owner(owner), id(id) {}
        ~Handle() override {
            owner.corners_.erase(id);
            owner.peeks_.erase(id);
        }
        FakeDesktopInput& owner;
        int id;
    };

    void report(Corner corner, bool reached) {
        std::vector<int> ids;
        for (const auto& [id, entry] : corners_) {
            if (entry.corner == corner && entry.reached != reached) {
                ids.push_back(id);
            }
        }
        for (const int id : ids) {
            auto it = corners_.find(id);
            if (it == corners_.end()) {
                continue;
            }
            it->second.reached = reached;
            const auto onEvent = it->second.onEvent;
            onEvent(reached ? CornerEvent::reached : CornerEvent::left);
        }
    }

    std::map<int, CornerEntry> corners_;
    std::map<int, PeekEntry> peeks_;
    std::optional<Corner> pointerAt_;
    PeekKeys keys_;
    int next_ = 1;
};

}  // namespace torva::test
