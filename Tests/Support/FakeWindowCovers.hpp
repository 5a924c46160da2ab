#pragma once
// The covers over windows in memory: records every `show` with the covers it was given, in
// order, and says whether the covers read content as the test sets it (a server without
// Composite, or with it). Nothing is drawn; nothing is reported back, as with the real backend.

#include <TorvaSystem/ports/WindowCoverPort.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace torva::test {

class FakeWindowCovers final : public WindowCoverPort {
  public:
    /// The covers of every `show`, in the order called.
    std::vector<std::vector<WindowCover>> shows;
    /// What `readsContent` answers.
    bool content = true;
    /// Called at the start of every `show`, before it is recorded: for checking what was done
    /// before the covers changed.
    std::function<void(const std::vector<WindowCover>&)> onShow;

    void show(const std::vector<WindowCover>& covers) override {
        if (onShow) {
            onShow(covers);
        }
        shows.push_back(covers);
    }
    bool readsContent() const override { return content; }

    /// The covers up now: those of the last `show`, none before the first.
    std::vector<WindowCover> current() const {
        return shows.empty() ? std::vector<WindowCover>{} : shows.back();
    }
    /// Whether a cover of `kind` is up now (over `window`, unless 0: any).
    bool covering(WindowCover::Kind kind, std::uint32_t window = 0) const {
        const auto now = current();
        return std::any_of(now.begin(), now.end(), [&](const WindowCover& c) {
            return c.kind == kind && (window == 0 || c.window == window);
        });
    }
    /// How many times `show` was called.
    std::size_t showCount() const { return shows.size(); }
};

}  // namespace torva::test
