#pragma once
// Ending a program's loop on SIGINT or SIGTERM: the main app, and the commands that run until
// interrupted.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <TorvaSystem/MainLoop.hpp>

#include <cstdint>
#include <functional>
#include <utility>

namespace torva {

/// Calls `onSignal` on SIGINT or SIGTERM, through a descriptor the loop watches: the signals are
/// blocked for the process and read as data, so no handler runs. The callee may let a signal
/// pass (the loop runs on); the next one is reported again.
class StopOnSignal {
  public:
    StopOnSignal(MainLoop& loop, std::function<void()> onSignal) {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ >= 0) {
            source_ = loop.watchFd(
                fd_, MainLoop::readable, [this, onSignal = std::move(onSignal)](std::uint32_t) {
                    // Read, so that a signal the callee lets pass is not
                    // reported again and again.
                    signalfd_siginfo info{};
                    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    }
                    onSignal();
                });
        }
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;
    ~StopOnSignal() {
        source_.cancel();
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

  private:
    int fd_ = -1;
    MainLoop::Source source_;
};

}  // namespace torva
