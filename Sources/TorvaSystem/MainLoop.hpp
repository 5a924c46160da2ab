#pragma once
// The one event loop of a thread: everything that waits on the operating system (bus
// connections, the X connection, the sound device, timers, child exits) is a source of it, and
// every callback runs on the thread that runs it. Built over sd-event.
//
// Threads: a loop belongs to the thread that created it. Only `post()` and `exit()` may be
// called from other threads; every other member, and every source's destruction, on the owner's.
//
// Embedding: an application whose toolkit owns the thread (GLib, Qt) watches `fd()` for
// readability and calls `dispatchPending()` when it is readable; timers and posted actions make
// that descriptor readable too, so one watch is enough.
//
// Failures: the constructor and the `add…` members throw std::system_error with the errno of the
// failing call. A callback that throws ends `run()` with that exception.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct sd_event;
struct sd_event_source;

namespace torva {

class MainLoop {
  public:
    using Action = std::function<void()>;

    /// One registration on the loop. Destroying it (or `cancel()`) removes the registration;
    /// a callback never runs after that. Move-only; an empty source holds nothing.
    class Source {
      public:
        Source() = default;
        explicit Source(sd_event_source* source) : source_(source) {}
        Source(Source&& other) noexcept;
        Source& operator=(Source&& other) noexcept;
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;
        ~Source();

        void cancel();
        bool active() const { return source_ != nullptr; }
        sd_event_source* native() const { return source_; }

      private:
        sd_event_source* source_ = nullptr;
    };

    /// epoll event bits for `watchFd`.
    static constexpr std::uint32_t readable = 0x001;  // EPOLLIN
    static constexpr std::uint32_t writable = 0x004;  // EPOLLOUT

    MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;
    ~MainLoop();

    /// Calls `onReady(revents)` whenever `fd` has one of `events` (or an error or hang-up).
    /// The descriptor stays the caller's; remove the source before closing it.
    [[nodiscard]] Source watchFd(int fd, std::uint32_t events,
                                 std::function<void(std::uint32_t revents)> onReady);

    /// Calls `action` once, `delay` from now on the boot-time clock (CLOCK_BOOTTIME, which goes on
    /// while the machine sleeps, as the lock's own clock does: a delay that ends during a sleep
    /// fires at the wake), to the microsecond: no coalescing with other timers.
    [[nodiscard]] Source after(std::chrono::microseconds delay, Action action);

    /// Calls `onExit(status)` once when child process `pid` ends (`status` as waitpid gives it),
    /// and reaps it. The child must be this process's own. No signal handler is involved.
    [[nodiscard]] Source watchChild(pid_t pid, std::function<void(int status)> onExit);

    /// Runs `action` on the loop's thread, after what is being dispatched now. Safe from any
    /// thread; actions run in the order they were posted. Actions posted to a loop that is
    /// destroyed before running them are dropped.
    void post(Action action);

    /// Dispatches until `exit()`; returns the code given to it. A loop runs once: after it has
    /// exited, `run()` throws and `dispatchPending()` returns false.
    int run();

    /// Makes `run()` return `code` after the current dispatch. Safe from any thread.
    void exit(int code = 0);

    /// Dispatches whatever is ready now, including what became ready while dispatching, without
    /// waiting. False once the loop has exited.
    bool dispatchPending();

    /// sd-event's own descriptor: readable whenever something is ready to dispatch.
    int fd() const;

    /// For attaching sd-bus connections (`sd_bus_attach_event`).
    sd_event* native() const { return event_; }

    bool isOwnerThread() const { return std::this_thread::get_id() == owner_; }

  private:
    void runPosted();

    sd_event* event_ = nullptr;
    std::thread::id owner_;
    int wakeFd_ = -1;
    Source wake_;
    std::mutex postedMutex_;
    std::deque<Action> posted_;
    int exitCode_ = 0;
};

}  // namespace torva
