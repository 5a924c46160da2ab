#pragma once
// The fingerprint reader in memory: holds the live watches and lets the test speak as the service,
// in the order the real port keeps: `ready()` reports to the watches still starting, `matched()`
// to those verifying (after their `ready`), `gone()` to both; a watch ends with `matched` or
// `gone` and hears nothing more. A refused watch (`failNextVerify`) hears none of these and
// reports `gone` when the test calls `deliverRefusals()`, the loop's next round: never from inside
// `verify`. A watch holds the reader until it is destroyed, so `liveWatches()` says whether every
// way out let it go.

#include <TorvaSystem/ports/FingerprintPort.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

namespace torva::test {

class FakeFingerprint final : public FingerprintPort {
  public:
    /// How many times `verify` was called.
    int verifyCalls = 0;

    std::unique_ptr<Subscription> verify(std::function<void(Report)> onReport) override {
        ++verifyCalls;
        const int id = next_++;
        State state = State::starting;
        if (refuseNext_ > 0) {
            --refuseNext_;
            state = State::refused;
        }
        live_.emplace(id, Entry{std::move(onReport), state});
        return std::make_unique<Handle>(*this, id);
    }

    /// The next `count` watches are refused: they report `gone` at `deliverRefusals()`.
    void failNextVerify(int count = 1) { refuseNext_ += count; }
    /// The refused watches still alive report `gone`.
    void deliverRefusals() { deliver({State::refused}, Report::gone, State::ended); }

    /// The reader is claimed and verifying.
    void ready() { deliver({State::starting}, Report::ready, State::verifying); }
    /// A finger matched.
    void matched() { deliver({State::verifying}, Report::matched, State::ended); }
    /// The service or the reader went away.
    void gone() { deliver({State::starting, State::verifying}, Report::gone, State::ended); }

    /// Watches not yet destroyed (each holds the reader), ended or not.
    std::size_t liveWatches() const { return live_.size(); }
    /// Live watches that still hear the service: neither ended nor refused.
    std::size_t listeningWatches() const {
        std::size_t listening = 0;
        for (const auto& [id, entry] : live_) {
            listening += entry.state == State::starting || entry.state == State::verifying ? 1 : 0;
        }
        return listening;
    }

  private:
    enum class State { starting, verifying, refused, ended };
    struct Entry {
        std::function<void(Report)> onReport;
        State state;
    };
    struct Handle final : Subscription {
        Handle(FakeFingerprint& owner, int id) : owner(owner), id(id) {}
        ~Handle() override { owner.live_.erase(id); }
        FakeFingerprint& owner;
        int id;
    };

    // To the watches in one of `from` now, which pass to `to`; a watch may be destroyed, or
    // others made, from inside a report.
    void deliver(std::initializer_list<State> from, Report what, State to) {
        const auto hears = [from](State state) {
            return std::find(from.begin(), from.end(), state) != from.end();
        };
        std::vector<int> ids;
        for (const auto& [id, entry] : live_) {
            if (hears(entry.state)) {
                ids.push_back(id);
            }
        }
        for (const int id : ids) {
            const auto found = live_.find(id);
            if (found == live_.end() || !hears(found->second.state)) {
                continue;
            }
            found->second.state = to;
            const std::function<void(Report)> onReport = found->second.onReport;
            onReport(what);
        }
    }

    std::map<int, Entry> live_;
    int refuseNext_ = 0;
    int next_ = 1;
};

}  // namespace torva::test
