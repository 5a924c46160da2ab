#pragma once
// The lock cover in memory: records every raise, show and lower with the scene it was given, in
// one journal, reports the state the test sets, and types keys on the cover as the backend hands
// them on from the loop. A raise moves the state to `raising` (the grabs are still being tried);
// the test then says where it ends with `report`. The changes the cover makes itself (raise,
// lower, letGo, holdAgain) are reported from the loop, as the backend's are: the state changes at
// once, the sink hears the latest state when the loop runs.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/LockCoverPort.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torva::test {

class FakeLockCover final : public LockCoverPort {
  public:
    explicit FakeLockCover(MainLoop& loop) : loop_(loop) {}

    /// "raise", "show", "lower", "letGo" and "holdAgain", in the order called.
    std::vector<std::string> journal;
    /// The scene of every raise and show, in order.
    std::vector<CoverScene> scenes;
    /// Called at the start of every raise, before the state changes: for checking what was done
    /// before the cover went up.
    std::function<void()> onRaise;
    /// Called at the start of every lower, before the state changes.
    std::function<void()> onLower;
    bool retained = false;
    /// The password state the owner asked the cover to keep, last.
    std::optional<CoverPasswordState> kept;
    /// What a cover left up by an earlier instance kept (takeOverState's answer).
    std::optional<CoverPasswordState> leftBehind;

    void setSinks(StateSink onState, InputSink onInput) override {
        onState_ = std::move(onState);
        onInput_ = std::move(onInput);
    }
    void raise(const CoverScene& scene) override {
        if (onRaise) {
            onRaise();
        }
        journal.push_back("raise");
        scenes.push_back(scene);
        if (state_ == CoverState::down) {
            change(CoverState::raising);
        }
    }
    void show(const CoverScene& scene) override {
        journal.push_back("show");
        if (state_ != CoverState::down) {
            scenes.push_back(scene);
        }
    }
    void lower() override {
        if (onLower) {
            onLower();
        }
        journal.push_back("lower");
        retained = false;
        change(CoverState::down);
    }
    CoverState state() const override { return state_; }
    bool retainedCover() const override { return retained; }
    void keepPasswordState(const CoverPasswordState& state) override { kept = state; }
    std::optional<CoverPasswordState> takeOverState() override { return leftBehind; }
    void letGo() override {
        journal.push_back("letGo");
        if (state_ != CoverState::down) {
            change(CoverState::handedOver);
        }
    }
    void holdAgain() override {
        journal.push_back("holdAgain");
        if (state_ != CoverState::down) {
            change(CoverState::raising);
        }
    }

    /// The cover's state changes to `state`; the sink hears it at once when it is a change (the
    /// test stands for the loop).
    void report(CoverState state) {
        if (state == state_) {
            return;
        }
        state_ = state;
        reported_ = state;
        if (onState_) {
            onState_(state);
        }
    }
    /// A key typed on the cover.
    void type(CoverInput input) {
        if (onInput_) {
            onInput_(input);
        }
    }
    void typeText(const std::string& text) { type({CoverInput::Kind::text, text}); }
    void submit() { type({CoverInput::Kind::submit, {}}); }

    /// The scene shown last; a default scene when none was.
    CoverScene lastScene() const { return scenes.empty() ? CoverScene{} : scenes.back(); }
    std::size_t count(const std::string& call) const {
        std::size_t n = 0;
        for (const auto& c : journal) {
            n += c == call ? 1U : 0U;
        }
        return n;
    }

  private:
    // A change of the cover's own: reported from the loop, the latest state once.
    void change(CoverState state) {
        state_ = state;
        if (posted_) {
            return;
        }
        posted_ = true;
        loop_.post([this, alive = std::weak_ptr<bool>{alive_}] {
            if (!alive.lock()) {
                return;
            }
            posted_ = false;
            if (state_ == reported_) {
                return;
            }
            // Taken as reported first: a change the sink makes itself is reported in turn.
            reported_ = state_;
            if (onState_) {
                onState_(state_);
            }
        });
    }

    MainLoop& loop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool posted_ = false;
    CoverState reported_ = CoverState::down;
    CoverState state_ = CoverState::down;
    StateSink onState_;
    InputSink onInput_;
};

}  // namespace torva::test
