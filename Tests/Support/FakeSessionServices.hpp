#pragma once
// Test doubles for the session services: the session's signals, the screen arrangement and the
// display inhibit. Each records what it was asked and lets the test play the system's part.

#include <TorvaSystem/ports/DisplayInhibitPort.hpp>
#include <TorvaSystem/ports/ScreenChangesPort.hpp>
#include <TorvaSystem/ports/SessionSignalsPort.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torva::test {

/// Hands every report the test sends to the sinks of the subscriptions alive at that moment.
class FakeSessionSignals final : public SessionSignalsPort {
  public:
    /// The source of every subscription made, in order.
    std::vector<SessionSource> sources;

    std::unique_ptr<Subscription> subscribe(const SessionSource& source, Sink sink) override {
        sources.push_back(source);
        auto entry = std::make_shared<Entry>(Entry{std::move(sink), true});
        entries_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    /// Sends `report` to every live subscription, as the backend does from the loop.
    void send(SessionReport report) {
        const auto entries = entries_;
        for (const auto& entry : entries) {
            if (entry->alive) {
                const Sink sink = entry->sink;
                sink(report);
            }
        }
    }

    std::size_t liveSubscriptions() const {
        std::size_t n = 0;
        for (const auto& entry : entries_) {
            n += entry->alive ? 1u : 0u;
        }
        return n;
    }

  private:
    struct Entry {
        Sink sink;
        bool alive;
    };
    struct Handle final : Subscription {
        explicit Handle(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
        ~Handle() override { entry->alive = false; }
        std::shared_ptr<Entry> entry;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
};

/// Calls every live subscription when the test says the screens changed.
class FakeScreenChanges final : public ScreenChangesPort {
  public:
    std::unique_ptr<Subscription> subscribe(std::function<void()> onChange) override {
        auto entry = std::make_shared<Entry>(Entry{std::move(onChange), true});
        entries_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    void change() {
        const auto entries = entries_;
        for (const auto& entry : entries) {
            if (entry->alive) {
                const std::function<void()> onChange = entry->onChange;
                onChange();
            }
        }
    }

  private:
    struct Entry {
        std::function<void()> onChange;
        bool alive;
    };
    struct Handle final : Subscription {
        explicit Handle(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
        ~Handle() override { entry->alive = false; }
        std::shared_ptr<Entry> entry;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
};

/// A screen saver that grants inhibits with cookies 1, 2, ... unless told to refuse.
class FakeDisplayInhibit final : public DisplayInhibitPort {
  public:
    struct Request {
        std::string application;
        std::string reason;
        bool operator==(const Request&) const = default;
    };

    /// Every inhibit asked for, granted or not, in order.
    std::vector<Request> requests;
    /// Every cookie lifted, in order.
    std::vector<std::uint32_t> lifted;
    bool refuse = false;

    std::optional<std::uint32_t> inhibit(const std::string& application,
                                         const std::string& reason) override {
        requests.push_back({application, reason});
        if (refuse) {
            return std::nullopt;
        }
        return ++lastCookie_;
    }

    void uninhibit(std::uint32_t cookie) override { lifted.push_back(cookie); }

  private:
    std::uint32_t lastCookie_ = 0;
};

}  // namespace torva::test
