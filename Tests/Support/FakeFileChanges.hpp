/*
 * Each watch enters its own address in the owner's list when built and takes it out when
 * destroyed, so the handle the caller holds decides how long it is heard. The owner must outlive
 * its handles, whose destructors reach back into it.
 */
#pragma once
// File watches held in memory: `change(path)` reports to every live watch of that file.

#include <TorvaSystem/ports/FileChangesPort.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace torva::test {

class FakeFileChanges final : public FileChangesPort {
  public:
    std::unique_ptr<Subscription> watch(const std::filesystem::path& file,
                                        std::function<void()> onChanged) override {
        return std::make_unique<Watch>(*this, file, std::move(onChanged));
    }
    /// The file changed: its live watches hear it.
    void change(const std::filesystem::path& file) {
        // Loops over a copy: a watch started from inside a callback is first heard at the next
        // change.
        const auto live = watches_;
        for (auto* watch : live) {
            // Paths compare as written, without a look at the disk: `a/./b` does not match `a/b`.
            if (watch->file == file) {
                watch->onChanged();
            }
        }
    }
    std::size_t liveWatches() const { return watches_.size(); }

  private:
    struct Watch final : Subscription {
        Watch(FakeFileChanges& owner, std::filesystem::path file, std::function<void()> onChanged)
            : owner(owner), file(std::move(file)), onChanged(std::move(onChanged)) {
            owner.watches_.push_back(this);
        }
        ~Watch() override { std::erase(owner.watches_, this); }
        FakeFileChanges& owner;
        std::filesystem::path file;
        std::function<void()> onChanged;
    };
    // Not owned; in the order the watches were made, which is the order they are called.
    std::vector<Watch*> watches_;
};

}  // namespace torva::test
