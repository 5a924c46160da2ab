// The password check: the helper program (kavra-auth) once per check, in a process group of its
// own. The password goes into its input pipe before it starts (a fresh pipe holds far more than
// SecretText::maxBytes, so the write never waits and can never meet a closed reader) and the pipe
// is closed at once; the helper answers with its exit status and, when it cannot check, one line
// on its output. Only exit status 0 accepts.

#include <TorvaSystem/linux/LinuxBackends.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

// Runs one password check at a time as a child process driven by the main loop. A check stores its
// callback, starts the helper, then waits on three loop sources: the helper's end, its output and
// a time limit. The helper's end and the time limit both lead to finish, which clears the state
// through stop before it calls back; a failed start reaches finish through a zero-delay timer.
// Cancelling, destroying the port or starting another check goes straight to stop, so that check's
// callback is dropped uncalled.
extern char** environ;

#ifndef KAVRA_AUTH_HELPER
#define KAVRA_AUTH_HELPER "/usr/libexec/kavra-auth"
#endif

namespace torva {

namespace {

/// The most of the helper's output that is kept; the rest is read and dropped.
constexpr std::size_t outputLimit = 1024;
/// The longest reason taken from the helper.
constexpr std::size_t reasonLimit = 300;

// Owns one file descriptor and closes it once: a move leaves -1 behind, and reset ignores negative
// values.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    void reset() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// Both ends are close-on-exec; the helper gets its ends only as the copies made by dup2. On
// failure neither argument is changed and errno tells why.
bool makePipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd = Descriptor{fds[0]};
    writeEnd = Descriptor{fds[1]};
    return true;
}

PasswordResult unavailable(std::string reason) {
    return {PasswordResult::Verdict::unavailable, std::move(reason)};
}

// Whole seconds are written as such: 30000 ms gives "30 seconds", 1500 ms gives "1500
// milliseconds".
std::string describeLimit(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        return std::to_string(limit.count() / 1000) + " seconds";
    }
    return std::to_string(limit.count()) + " milliseconds";
}

/// The helper's first line, without control characters, bounded.
std::string reasonFrom(const std::string& output) {
    std::string reason;
    for (const char c : output) {
        if (c == '\n' || reason.size() >= reasonLimit) {
            break;
        }
        // Compared as unsigned: where char is signed, bytes of 0x80 and above would be negative,
        // fall below 0x20 and turn into spaces.
        const auto byte = static_cast<unsigned char>(c);
        reason.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
    }
    // Control characters at the line's end have become spaces by now, so "no service\t\r\n" yields
    // "no service".
    while (!reason.empty() && reason.back() == ' ') {
        reason.pop_back();
    }
    return reason;
}

class LinuxPasswordCheck final : public PasswordCheckPort {
  public:
    LinuxPasswordCheck(MainLoop& loop, std::string helper, std::chrono::milliseconds timeLimit)
        : loop_(loop), helper_(std::move(helper)), timeLimit_(timeLimit) {}
    ~LinuxPasswordCheck() override { stop(); }

    // The callback is stored before the start because a failed start is reported through it too,
    // later from the loop and not from inside this call.
    void check(const SecretText& password, Done done) override {
        stop();
        done_ = std::move(done);
        start(password.reveal());
    }

    void cancel() override { stop(); }
    bool busy() const override { return static_cast<bool>(done_); }

  private:
    void start(std::string_view password) {
        Descriptor inputRead;
        Descriptor inputWrite;
        Descriptor outputWrite;
        if (!makePipe(inputRead, inputWrite) || !makePipe(output_, outputWrite)) {
            return failLater("The password check could not make its pipes: " +
                             std::string{std::strerror(errno)} + ".");
        }
        // An empty password writes nothing, and the helper reads end of input at once. A short
        // write counts as a failure, so a truncated password is never checked.
        if (!password.empty() && ::write(inputWrite.get(), password.data(), password.size()) !=
                                     static_cast<ssize_t>(password.size())) {
            return failLater("The password check could not hand the password over: " +
                             std::string{std::strerror(errno)} + ".");
        }
        inputWrite.reset();
        ::fcntl(output_.get(), F_SETFL, O_NONBLOCK);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in this order in the child: both pipe ends must be copied to the
        // standard streams before everything above standard error is closed. Standard error stays
        // the caller's.
        posix_spawn_file_actions_adddup2(&actions, inputRead.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDOUT_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        // Blocked and ignored signals would otherwise be inherited by the helper.
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        // Group 0 means a new group whose id is the helper's own pid; stop relies on this when it
        // kills the negative pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        char* argv[] = {helper_.data(), nullptr};
        pid_t pid = -1;
        const int error =
            ::posix_spawn(&pid, helper_.c_str(), &actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns its error number, so errno is not consulted here.
        if (error != 0) {
            return failLater("The password check's helper " + helper_ +
                             " could not be started: " + std::strerror(error) + ".");
        }
        pid_ = pid;
        child_ = loop_.watchChild(pid, [this](int status) { childEnded(status); });
        reading_ = loop_.watchFd(output_.get(), MainLoop::readable,
                                 [this](std::uint32_t) { readOutput(); });
        timer_ = loop_.after(timeLimit_, [this] {
            finish(unavailable("The password check did not answer within " +
                               describeLimit(timeLimit_) + "."));
        });
    }

    // Uses the time limit's timer slot, which is free because a failed start returns before
    // setting the limit; stop therefore cancels a pending failure as well.
    void failLater(std::string reason) {
        timer_ = loop_.after(std::chrono::microseconds{0},
                             [this, reason = std::move(reason)] { finish(unavailable(reason)); });
    }

    void readOutput() {
        char buffer[512];
        for (;;) {
            const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
            if (got > 0) {
                // With 900 bytes kept and 512 read, room is 124 and the other 388 are dropped.
                // Reading goes on at the limit so that the helper does not block on a full pipe.
                const std::size_t room = outputLimit - std::min(outputLimit, text_.size());
                text_.append(buffer, std::min(room, static_cast<std::size_t>(got)));
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got == 0 || errno != EAGAIN) {
                reading_.cancel();  // at its end: stop watching a pipe that stays readable
            }
            return;
        }
    }

    void childEnded(int status) {
        // Cleared first, so that the stop inside finish neither signals nor waits for an id that
        // is no longer ours.
        pid_ = -1;  // reaped by the loop
        // The loop may report the end before the last output, and the reason for status 2 may
        // still be in the pipe.
        readOutput();
        if (WIFEXITED(status)) {
            switch (WEXITSTATUS(status)) {
                case 0:
                    return finish({PasswordResult::Verdict::accepted, {}});
                case 1:
                    return finish({PasswordResult::Verdict::rejected, {}});
                case 2: {
                    std::string reason = reasonFrom(text_);
                    return finish(unavailable(reason.empty() ? "The password could not be checked."
                                                             : std::move(reason)));
                }
                default:
                    return finish(unavailable("The password check's helper ended with status " +
                                              std::to_string(WEXITSTATUS(status)) + "."));
            }
        }
        const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // The abbreviation comes without its prefix: signal 9 gives "KILL", shown as "SIGKILL". A
        // signal without one is shown by number.
        const char* name = signal != 0 ? ::sigabbrev_np(signal) : nullptr;
        finish(unavailable("The password check's helper was ended by signal " +
                           (name != nullptr ? std::string{"SIG"} + name : std::to_string(signal)) +
                           "."));
    }

    void finish(const PasswordResult& result) {
        // Taken out first because stop clears done_. The callback runs last, from a local, when
        // the port is already idle, so it may start another check or destroy the port.
        Done done = std::move(done_);
        stop();
        if (done) {
            done(result);
        }
    }

    /// Ends the check: no callback of it runs after this, and its helper is killed and reaped.
    void stop() {
        done_ = nullptr;
        timer_.cancel();
        reading_.cancel();
        child_.cancel();
        if (pid_ > 0) {
            // Not reaped yet, so its id (and its group's) cannot have been taken by another.
            if (::kill(-pid_, SIGKILL) != 0) {
                ::kill(pid_, SIGKILL);
            }
            // Waits until the killed helper is gone, leaving no zombie; an interrupted wait is
            // retried.
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        output_.reset();
        text_.clear();
    }

    // Held by reference: the loop must outlive this port.
    MainLoop& loop_;
    std::string helper_;
    std::chrono::milliseconds timeLimit_;
    Done done_;
    // Positive only while a started helper has not been reaped.
    pid_t pid_ = -1;
    Descriptor output_;
    std::string text_;
    MainLoop::Source child_;
    MainLoop::Source reading_;
    MainLoop::Source timer_;
};

}  // namespace

std::unique_ptr<PasswordCheckPort> makePasswordCheckPort(MainLoop& loop, std::string helper,
                                                         std::chrono::milliseconds timeLimit) {
    if (helper.empty()) {
        helper = KAVRA_AUTH_HELPER;
    }
    return std::make_unique<LinuxPasswordCheck>(loop, std::move(helper), timeLimit);
}

}  // namespace torva
