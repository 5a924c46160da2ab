// The password check: the helper program (kavra-auth) once per check, in a process group of its
// own, speaking the records of TorvaSystem/PasswordHelperRecords.hpp. The password's record goes
// into the helper's input before it starts (a fresh socket holds far more than one record, so the
// write never waits) and the helper answers with its exit status; only status 0 accepts.
//
// The input is a socket, not a pipe, so that a write after the helper has gone fails with EPIPE
// instead of raising SIGPIPE in the app (MSG_NOSIGNAL). It stays open only while the caller can
// answer a question (a question sink was given); otherwise it is closed at once and the helper,
// meeting its end at its first question, fails closed. The helper's output is read as it comes on
// the loop: messages and questions go to the sinks, `U` is the reason of status 2. Output that
// breaks the protocol (an unknown type, an oversized record, a question while one waits, a record
// cut short) ends the check as unavailable and kills the helper, whatever status it would give.
//
// Time limits: the helper's work gets `timeLimit` from its start and anew from each answer; while
// a question waits for a person (it went to a sink), the limit is `answerLimit`, counted from the
// question. Messages restart nothing, so a helper that only talks still runs out of time.

#include <TorvaSystem/PasswordHelperRecords.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>
#include <TorvaSystem/linux/LinuxSpawn.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#ifndef KAVRA_AUTH_HELPER
#define KAVRA_AUTH_HELPER "/usr/libexec/kavra-auth"
#endif

namespace torva {

namespace {

namespace Records = PasswordHelperRecords;

/// The longest reason taken from the helper.
constexpr std::size_t reasonLimit = 300;
/// Reads of the helper's output per wake-up, so that a helper that never stops writing cannot hold
/// the loop (the time limit must still run); at its exit, what is left is read up to the most a
/// pipe holds.
constexpr int readsPerWake = 16;
constexpr int readsAtExit = 256;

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
    explicit operator bool() const { return fd_ >= 0; }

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

/// The helper's input: its end only reads, ours only writes.
bool makeInput(Descriptor& helperEnd, Descriptor& ourEnd) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return false;
    }
    helperEnd = Descriptor{fds[0]};
    ourEnd = Descriptor{fds[1]};
    ::shutdown(helperEnd.get(), SHUT_WR);
    ::shutdown(ourEnd.get(), SHUT_RD);
    return true;
}

/// One record into the helper's input, whole or not at all (a record is far smaller than the
/// socket's buffer, and the helper reads each answer before it asks again), from the secret's
/// own memory: no copy is made.
bool sendRecord(int fd, char type, std::string_view payload) {
    auto header = Records::header(type, payload.size());
    iovec parts[2] = {{header.data(), header.size()},
                      {const_cast<char*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        return sent == static_cast<ssize_t>(header.size() + payload.size());
    }
}

PasswordResult unavailable(std::string reason) {
    return {PasswordResult::Verdict::unavailable, std::move(reason)};
}

std::string describeLimit(std::chrono::milliseconds limit) {
    if (limit.count() % 60000 == 0) {
        const auto minutes = limit.count() / 60000;
        return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    }
    if (limit.count() % 1000 == 0) {
        return std::to_string(limit.count() / 1000) + " seconds";
    }
    return std::to_string(limit.count()) + " milliseconds";
}

class LinuxPasswordCheck final : public PasswordCheckPort {
  public:
    using PasswordCheckPort::check;

    LinuxPasswordCheck(MainLoop& loop, std::string helper, std::chrono::milliseconds timeLimit,
                       std::chrono::milliseconds answerLimit)
        : loop_(loop),
          helper_(std::move(helper)),
          timeLimit_(timeLimit),
          answerLimit_(answerLimit) {}
    ~LinuxPasswordCheck() override { stop(); }

    void check(const SecretText& password, Conversation conversation, Done done) override {
        stop();
        done_ = std::move(done);
        conversation_ = std::move(conversation);
        start(password.reveal());
    }

    bool answerQuestion(const SecretText& answer) override {
        if (!questionWaits_ || !input_) {
            return false;
        }
        questionWaits_ = false;
        if (!sendRecord(input_.get(), Records::answer, answer.reveal())) {
            return false;  // the helper has gone: its end is heard from the loop
        }
        helperTimer();
        return true;
    }

    void cancel() override { stop(); }
    bool busy() const override { return static_cast<bool>(done_); }

  private:
    void start(std::string_view password) {
        Descriptor inputRead;
        Descriptor outputWrite;
        if (!makeInput(inputRead, input_) || !makePipe(output_, outputWrite)) {
            return failLater("The password check could not make its pipes: " +
                             std::string{std::strerror(errno)} + ".");
        }
        if (!sendRecord(input_.get(), Records::password, password)) {
            return failLater("The password check could not hand the password over: " +
                             std::string{std::strerror(errno)} + ".");
        }
        if (!conversation_.question) {
            input_.reset();  // nobody to ask: a question of PAM's meets the end of the input
        }
        ::fcntl(output_.get(), F_SETFL, O_NONBLOCK);

        spawn::Options options;
        options.argv = {helper_};
        options.input = inputRead.get();
        options.output = outputWrite.get();
        options.error = spawn::inherited;
        options.ownGroup = true;
        const spawn::Started started = spawn::start(options);
        if (started.pid < 0) {
            return failLater("The password check's helper " + helper_ +
                             " could not be started: " + std::strerror(started.error) + ".");
        }
        pid_ = started.pid;
        child_ = loop_.watchChild(pid_, [this](int status) { childEnded(status); });
        reading_ = loop_.watchFd(output_.get(), MainLoop::readable,
                                 [this](std::uint32_t) { readOutput(readsPerWake); });
        helperTimer();
    }

    void helperTimer() {
        timer_ = loop_.after(timeLimit_, [this] {
            finish(unavailable("The password check did not answer within " +
                               describeLimit(timeLimit_) + "."));
        });
    }

    void answerTimer() {
        timer_ = loop_.after(answerLimit_, [this] {
            finish(unavailable("PAM's question was not answered within " +
                               describeLimit(answerLimit_) + "."));
        });
    }

    // Uses the time limit's timer slot, which is free because a failed start returns before
    // setting the limit; stop therefore cancels a pending failure as well.
    void failLater(std::string reason) {
        timer_ = loop_.after(std::chrono::microseconds{0},
                             [this, reason = std::move(reason)] { finish(unavailable(reason)); });
    }

    /// Reads what has come, at most `reads` times, and handles its records. False when the check
    /// ended or was replaced meanwhile (a sink may cancel it or start another).
    bool readOutput(int reads) {
        const std::uint64_t generation = generation_;
        char buffer[512];
        for (int i = 0; i < reads; ++i) {
            const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
            if (got > 0) {
                reader_.feed({buffer, static_cast<std::size_t>(got)});
                if (!handleRecords(generation)) {
                    return false;
                }
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got == 0 || errno != EAGAIN) {
                reading_.cancel();  // at its end: stop watching a pipe that stays readable
            }
            break;
        }
        return true;
    }

    bool handleRecords(std::uint64_t generation) {
        while (auto record = reader_.next()) {
            handle(*record);
            if (generation != generation_) {
                return false;
            }
        }
        if (reader_.broken()) {
            brokenOutput();
            return false;
        }
        return true;
    }

    void handle(const Records::Record& record) {
        switch (record.type) {
            case Records::info:
            case Records::error: {
                if (auto sink = conversation_.message) {  // a copy: the sink may end the check
                    sink({record.type == Records::info ? PasswordMessage::Kind::info
                                                       : PasswordMessage::Kind::error,
                          Records::readableText(record.payload)});
                }
                return;
            }
            case Records::hiddenQuestion:
            case Records::visibleQuestion: {
                if (questionWaits_) {
                    return brokenOutput();
                }
                questionWaits_ = true;
                if (auto sink = conversation_.question) {
                    answerTimer();
                    sink({record.type == Records::hiddenQuestion ? PasswordQuestion::Echo::hidden
                                                                 : PasswordQuestion::Echo::visible,
                          Records::readableText(record.payload)});
                }
                return;
            }
            default:  // Records::unavailable: the reader lets no other type through
                reason_ = Records::readableText(record.payload, reasonLimit);
                return;
        }
    }

    void brokenOutput() {
        finish(unavailable("The password check's helper sent output it should not."));
    }

    void childEnded(int status) {
        pid_ = -1;  // reaped by the loop
        if (!readOutput(readsAtExit)) {
            return;
        }
        if (reader_.midRecord()) {
            return brokenOutput();
        }
        if (WIFEXITED(status)) {
            switch (WEXITSTATUS(status)) {
                case 0:
                    if (questionWaits_) {
                        // It accepted without the answer it asked for: not our helper's way.
                        return brokenOutput();
                    }
                    return finish({PasswordResult::Verdict::accepted, {}});
                case 1:
                    return finish({PasswordResult::Verdict::rejected, {}});
                case 2:
                    return finish(unavailable(reason_.empty() ? "The password could not be checked."
                                                              : reason_));
                default:
                    return finish(unavailable("The password check's helper ended with status " +
                                              std::to_string(WEXITSTATUS(status)) + "."));
            }
        }
        const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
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
        ++generation_;
        done_ = nullptr;
        conversation_ = {};
        questionWaits_ = false;
        timer_.cancel();
        reading_.cancel();
        child_.cancel();
        if (pid_ > 0) {
            // Not reaped yet, so its id (and its group's) cannot have been taken by another.
            if (::kill(-pid_, SIGKILL) != 0) {
                ::kill(pid_, SIGKILL);
            }
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        input_.reset();
        output_.reset();
        reader_ = {};
        reason_.clear();
    }

    MainLoop& loop_;
    std::string helper_;
    std::chrono::milliseconds timeLimit_;
    std::chrono::milliseconds answerLimit_;
    Done done_;
    Conversation conversation_;
    /// Counts the checks' ends, so that code running after a sink can tell that its check is over.
    std::uint64_t generation_ = 0;
    pid_t pid_ = -1;
    Descriptor input_;
    Descriptor output_;
    Records::OutputReader reader_;
    std::string reason_;
    bool questionWaits_ = false;
    MainLoop::Source child_;
    MainLoop::Source reading_;
    MainLoop::Source timer_;
};

}  // namespace

std::unique_ptr<PasswordCheckPort> makePasswordCheckPort(MainLoop& loop, std::string helper,
                                                         std::chrono::milliseconds timeLimit,
                                                         std::chrono::milliseconds answerLimit) {
    if (helper.empty()) {
        helper = KAVRA_AUTH_HELPER;
    }
    return std::make_unique<LinuxPasswordCheck>(loop, std::move(helper), timeLimit, answerLimit);
}

}  // namespace torva
