#pragma once
// The covers over windows in memory: records every `show` with the covers it was given, in
// order, and says whether the covers read content as the test sets it (a server without
// Composite, or with it). Nothing is drawn. The keyboard grab is granted as the test says (only
// over an appLock cover that is up), the focus moves are counted, and the test plays clicks and
// keys into the input sink as the backend passes them on.

#include <TorvaSystem/ports/WindowCoverPort.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

    /// Whether the server grants the next grabs.
    bool grantGrabs = true;
    /// The covered window whose cover holds the keyboard now; nothing while it is free.
    std::optional<std::uint32_t> grabbed;
    /// Every grab asked for, granted or not, and every release.
    std::vector<std::uint32_t> grabsAsked;
    int releases = 0;
    /// The windows the focus was taken from, in order.
    std::vector<std::uint32_t> focusTakenFrom;
    InputSink sink;

    void setInputSink(InputSink s) override { sink = std::move(s); }
    bool grabKeyboard(std::uint32_t window) override {
        grabsAsked.push_back(window);
        if (!grantGrabs || !covering(WindowCover::Kind::appLock, window)) {
            return false;
        }
        grabbed = window;
        return true;
    }
    void releaseKeyboard() override {
        ++releases;
        grabbed.reset();
    }
    void takeFocus(std::uint32_t window) override { focusTakenFrom.push_back(window); }

    /// The appLock cover over `window` as shown now; nothing without one.
    std::optional<WindowCover> lockCover(std::uint32_t window) const {
        for (const WindowCover& cover : current()) {
            if (cover.kind == WindowCover::Kind::appLock && cover.window == window) {
                return cover;
            }
        }
        return std::nullopt;
    }
    /// A person clicks the cover over `window`.
    void click(std::uint32_t window) { input({WindowCoverInput::Kind::click, window, {}}); }
    /// Keys typed while the keyboard is grabbed: they reach the sink only then, as the server
    /// sends them to the grab's window alone.
    void type(const std::string& text) {
        for (const char c : text) {
            const std::string one(1, c);
            keyed({WindowCoverInput::Kind::text, grabbed.value_or(0), one});
        }
    }
    void key(WindowCoverInput::Kind kind) { keyed({kind, grabbed.value_or(0), {}}); }

  private:
    void input(const WindowCoverInput& what) {
        if (sink) {
            const auto current = sink;
            current(what);
        }
    }
    void keyed(const WindowCoverInput& what) {
        if (grabbed) {
            input(what);
        }
    }
};

}  // namespace torva::test
