#pragma once
// Test doubles for the crash guard's services. Each holds its state in plain members that a test
// sets and reads, can be told to fail, and writes what it is asked to do into a shared CallLog,
// so a test can check the order of calls across services ("lock" before "launch").

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/AppLauncherPort.hpp>
#include <TorvaSystem/ports/BootSessionPort.hpp>
#include <TorvaSystem/ports/MainAppPort.hpp>
#include <TorvaSystem/ports/ScreenLockPort.hpp>
#include <TorvaSystem/ports/UptimePort.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeBootSession.hpp"

namespace torva::test {

/// The boot-identifier double is shared with the other tests.
using test::FakeBootSession;

/// The calls the fakes received, in order, as short words ("watch", "isRunning", "lockSession",
/// "lockScreenSaver", "launch").
struct CallLog {
    std::vector<std::string> calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
    std::size_t count(const std::string& call) const {
        std::size_t n = 0;
        for (const auto& c : calls) {
            n += c == call ? 1U : 0U;
        }
        return n;
    }
};

class FakeMainApp final : public MainAppPort {
  public:
    explicit FakeMainApp(CallLog& log) : log_(log) {}

    bool running = false;
    /// `watchTerminations` throws when set.
    bool failWatch = false;
    /// With a loop, `watchConnectionLoss` simulates the connection on it: one posted round per
    /// dispatch, and the connection ends when this many rounds have run.
    int dispatchesLeft = 1'000'000;
    MainLoop* loop = nullptr;

    void watchTerminations(std::function<void()> onTerminated) override {
        log_.add("watch");
        if (failWatch) {
            throw std::runtime_error("no session bus here");
        }
        onTerminated_ = std::move(onTerminated);
    }
    bool isRunning() override {
        log_.add("isRunning");
        return running;
    }
    void watchConnectionLoss(std::function<void()> onLost) override {
        onLost_ = std::move(onLost);
        if (loop != nullptr) {
            loop->post([this] { dispatchRound(); });
        }
    }

    /// The main app ends: delivers the termination as the backend would.
    void terminate() {
        running = false;
        if (onTerminated_) {
            onTerminated_();
        }
    }
    bool watching() const { return static_cast<bool>(onTerminated_); }

  private:
    void dispatchRound() {
        if (dispatchesLeft-- > 0) {
            loop->post([this] { dispatchRound(); });
        } else if (onLost_) {
            onLost_();
        }
    }

    CallLog& log_;
    std::function<void()> onTerminated_;
    std::function<void()> onLost_;
};

class FakeScreenLock final : public ScreenLockPort {
  public:
    explicit FakeScreenLock(CallLog& log) : log_(log) {}

    std::optional<std::string> displaySession = "/session/c1";
    std::vector<LoginSession> sessions;
    bool acceptSessionLock = true;
    bool acceptScreenSaverLock = true;
    std::optional<bool> lockedHint;
    std::vector<std::string> lockedSessions;

    std::optional<std::string> userDisplaySession() override { return displaySession; }
    std::vector<LoginSession> userSessions() override { return sessions; }
    bool lockSession(const std::string& session) override {
        log_.add("lockSession");
        lockedSessions.push_back(session);
        return acceptSessionLock;
    }
    std::optional<bool> sessionLockedHint(const std::string&) override { return lockedHint; }
    std::optional<std::string> state = "active";
    bool shuttingDown = false;
    std::optional<std::string> sessionState(const std::string&) override { return state; }
    bool preparingForShutdown() override { return shuttingDown; }
    bool lockScreenSaver() override {
        log_.add("lockScreenSaver");
        return acceptScreenSaverLock;
    }

  private:
    CallLog& log_;
};

class FakeAppLauncher final : public AppLauncherPort {
  public:
    explicit FakeAppLauncher(CallLog& log) : log_(log) {}

    std::filesystem::path folder = "/opt/Kavra/bin";
    std::vector<std::filesystem::path> launched;

    void launchDetached(const std::filesystem::path& executable) override {
        log_.add("launch");
        launched.push_back(executable);
    }
    std::filesystem::path ownExecutableFolder() override { return folder; }

  private:
    CallLog& log_;
};

/// A simulated uptime: tests move it; every read gives the current value.
class FakeUptime final : public UptimePort {
  public:
    double now = 1000;
    double systemUptime() override { return now; }
};

}  // namespace torva::test
