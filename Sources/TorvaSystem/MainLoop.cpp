#include <TorvaSystem/MainLoop.hpp>

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

namespace torva {

namespace {

void throwIfFailed(int result, const char* what) {
    if (result < 0) {
        throw std::system_error(-result, std::generic_category(), what);
    }
}

// The exception a callback threw, carried across sd-event's C frames and rethrown by run().
thread_local std::exception_ptr pendingException;

// An exception must not unwind through C frames, so the loop is asked to exit instead. The result
// stays 0 because sd-event switches off a source whose callback returns a negative value.
template <typename Function, typename... Arguments>
int guarded(sd_event_source* source, Function& function, Arguments&&... arguments) {
    try {
        function(std::forward<Arguments>(arguments)...);
    } catch (...) {
        pendingException = std::current_exception();
        sd_event_exit(sd_event_source_get_event(source), 0);
    }
    return 0;
}

// From here the source owns the closure and deletes it when it is itself freed. Callers add the
// source first, so a failed add leaves the closure with their unique_ptr.
template <typename Closure>
void attachClosure(sd_event_source* source, Closure* closure) {
    sd_event_source_set_userdata(source, closure);
    sd_event_source_set_destroy_callback(
        source, [](void* userdata) { delete static_cast<Closure*>(userdata); });
}

struct ChildWatch {
    int pidfd = -1;
    pid_t pid = 0;
    std::function<void(int)> onExit;
    ~ChildWatch() {
        if (pidfd >= 0) {
            ::close(pidfd);
        }
    }
};

}  // namespace

MainLoop::Source::Source(Source&& other) noexcept
    : source_(std::exchange(other.source_, nullptr)) {}

MainLoop::Source& MainLoop::Source::operator=(Source&& other) noexcept {
    if (this != &other) {
        cancel();
        source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
}

MainLoop::Source::~Source() {
    cancel();
}

void MainLoop::Source::cancel() {
    if (source_ != nullptr) {
        sd_event_source_disable_unref(std::exchange(source_, nullptr));
    }
}

MainLoop::MainLoop() : owner_(std::this_thread::get_id()) {
    throwIfFailed(sd_event_new(&event_), "sd_event_new");
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        const int error = errno;
        sd_event_unref(event_);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    wake_ = watchFd(wakeFd_, readable, [this](std::uint32_t) { runPosted(); });
}

MainLoop::~MainLoop() {
    // Members outlive this body, so the wake source is cancelled by hand before its descriptor
    // closes and the loop is let go.
    wake_.cancel();
    ::close(wakeFd_);
    sd_event_unref(event_);
}

MainLoop::Source MainLoop::watchFd(int fd, std::uint32_t events,
                                   std::function<void(std::uint32_t)> onReady) {
    using Closure = std::function<void(std::uint32_t)>;
    auto closure = std::make_unique<Closure>(std::move(onReady));
    sd_event_source* source = nullptr;
    throwIfFailed(sd_event_add_io(
                      event_, &source, fd, events,
                      [](sd_event_source* s, int, std::uint32_t revents, void* userdata) {
                          return guarded(s, *static_cast<Closure*>(userdata), revents);
                      },
                      nullptr),
                  "sd_event_add_io");
    attachClosure(source, closure.release());
    return Source{source};
}

MainLoop::Source MainLoop::after(std::chrono::microseconds delay, Action action) {
    auto closure = std::make_unique<Action>(std::move(action));
    sd_event_source* source = nullptr;
    const auto microseconds = static_cast<std::uint64_t>(delay.count() < 0 ? 0 : delay.count());
    throwIfFailed(sd_event_add_time_relative(
                      event_, &source, CLOCK_BOOTTIME, microseconds, 1,
                      [](sd_event_source* s, std::uint64_t, void* userdata) {
                          return guarded(s, *static_cast<Action*>(userdata));
                      },
                      nullptr),
                  "sd_event_add_time_relative");
    attachClosure(source, closure.release());
    return Source{source};
}

// The callback gets the raw wait status, so an exit code of 3 arrives as 768 and needs
// WEXITSTATUS.
MainLoop::Source MainLoop::watchChild(pid_t pid, std::function<void(int)> onExit) {
    auto watch = std::make_unique<ChildWatch>();
    watch->pid = pid;
    watch->onExit = std::move(onExit);
    watch->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (watch->pidfd < 0) {
        throw std::system_error(errno, std::generic_category(), "pidfd_open");
    }
    sd_event_source* source = nullptr;
    throwIfFailed(sd_event_add_io(
                      event_, &source, watch->pidfd, readable,
                      [](sd_event_source* s, int, std::uint32_t, void* userdata) {
                          auto& child = *static_cast<ChildWatch*>(userdata);
                          int status = 0;
                          pid_t reaped = 0;
                          do {
                              reaped = ::waitpid(child.pid, &status, WNOHANG);
                          } while (reaped < 0 && errno == EINTR);
                          if (reaped == 0) {
                              return 0;  // not ended yet: a spurious wake-up
                          }
                          // The pidfd stays readable after the exit, so a source left on would
                          // call back again and again.
                          sd_event_source_set_enabled(s, SD_EVENT_OFF);
                          return guarded(s, child.onExit, status);
                      },
                      nullptr),
                  "sd_event_add_io");
    attachClosure(source, watch.release());
    return Source{source};
}

// The action is queued before the signal, so a woken loop finds it. Signals add up in the eventfd,
// so three posts may cause one wake-up.
void MainLoop::post(Action action) {
    {
        std::lock_guard lock{postedMutex_};
        posted_.push_back(std::move(action));
    }
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

void MainLoop::runPosted() {
    // The counter is cleared before the queue is taken. The other way round, a post between the
    // two steps would lose its signal and sit in the queue.
    std::uint64_t count = 0;
    (void)!::read(wakeFd_, &count, sizeof count);
    std::deque<Action> batch;
    {
        std::lock_guard lock{postedMutex_};
        // Running from a local batch leaves the mutex free, so an action may post; what it posts
        // waits for the next wake-up.
        batch.swap(posted_);
    }
    while (!batch.empty()) {
        Action action = std::move(batch.front());
        batch.pop_front();
        if (action) {
            action();
        }
    }
}

int MainLoop::run() {
    pendingException = nullptr;
    const int result = sd_event_loop(event_);
    if (pendingException) {
        std::rethrow_exception(std::exchange(pendingException, nullptr));
    }
    throwIfFailed(result, "sd_event_loop");
    return exitCode_;
}

void MainLoop::exit(int code) {
    // sd-event objects are not thread-safe, so the request goes through the queue. The code
    // travels in exitCode_, as run() would take a negative sd-event result for an error.
    post([this, code] {
        exitCode_ = code;
        sd_event_exit(event_, 0);
    });
}

bool MainLoop::dispatchPending() {
    // Dispatch until nothing is ready. Each round prepares first: that is where bus connections
    // and other sources say they hold work already read (and arm what makes fd() readable for
    // it), so when this returns, whatever is left is announced on fd().
    pendingException = nullptr;
    for (;;) {
        // After an exit request a later dispatch finishes the loop, and the next round then ends
        // here.
        if (sd_event_get_state(event_) == SD_EVENT_FINISHED) {
            return false;
        }
        int result = sd_event_prepare(event_);
        if (result == 0) {
            result = sd_event_wait(event_, 0);
        }
        throwIfFailed(result, "sd_event_prepare");
        if (result == 0) {
            return true;
        }
        result = sd_event_dispatch(event_);
        if (pendingException) {
            std::rethrow_exception(std::exchange(pendingException, nullptr));
        }
        throwIfFailed(result, "sd_event_dispatch");
    }
}

// This is sd-event's own descriptor, for an outer loop that calls dispatchPending() when it turns
// readable; the event loop keeps ownership.
int MainLoop::fd() const {
    return sd_event_get_fd(event_);
}

}  // namespace torva
