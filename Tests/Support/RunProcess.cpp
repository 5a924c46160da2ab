/*
 * Starts programs with posix_spawnp in two ways that share one helper. runProcess feeds a child
 * its input and gathers its outputs over pipes in a poll loop, then reaps it and turns its wait
 * status into a single number. ChildProcess leaves the child running and owns its pid: running()
 * checks for the end without blocking and keeps the wait status, and signal, waitForExit and stop
 * ask it first. Once that status is stored, the pid is not waited for or signalled again.
 */
#include "RunProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace torva::test {

namespace {

/// Starts `argv` with `environment` and the standard streams set up by `actions`; the pid.
/// Throws std::runtime_error when it cannot be started.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            posix_spawn_file_actions_t& actions) {
    // posix_spawnp takes arrays of non-const char pointers, so they point into these copies, which
    // must stay unchanged until the call returns.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argp;
    for (auto& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int error =
        ::posix_spawnp(&pid, args.at(0).c_str(), &actions, nullptr, argp.data(), envp.data());
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (error != 0) {
        throw std::runtime_error("cannot start " + args.at(0) + ": " + std::strerror(error));
    }
    return pid;
}

}  // namespace

double monotonicMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 2 s and 500000000 ns give 2000.0 + 500.0 = 2500.0.
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, const EnvironmentChanges& env) {
    // A child that exits without reading its input must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child. Without it the child would hold
    // the write end of its own input and never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // "HOME=/root" is looked up as "HOME". Names that `env` mentions are left out here, so the
        // next loop can add a new value without a duplicate and a removed one stays absent.
        if (!env.contains(entry.substr(0, entry.find('=')))) {
            envStrings.push_back(entry);
        }
    }
    for (const auto& [name, value] : env) {
        if (value) {
            envStrings.push_back(name + "=" + *value);
        }
    }
    pid_t pid = 0;
    // Holds the error until the actions and the pipe ends have been released.
    std::optional<std::runtime_error> failure;
    try {
        pid = spawn(argvStrings, envStrings, actions);
    } catch (const std::runtime_error& error) {
        failure = error;
    }
    // The child has its own copies by now. The parent must close its copies of the child's ends,
    // or reading the outputs would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (failure) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw *failure;
    }

    ProcessResult result;
    std::size_t written = 0;
    int inFd = in[1];
    // With nothing to send, closing at once lets the child read end of file.
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen || inFd >= 0) {
        pollfd fds[3] = {{out[0], short(outOpen ? POLLIN : 0), 0},
                         {err[0], short(errOpen ? POLLIN : 0), 0},
                         {inFd, POLLOUT, 0}};
        if (::poll(fds, inFd >= 0 ? 3 : 2, -1) < 0 && errno != EINTR) {
            break;
        }
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writer has gone may report only POLLHUP; the read then returns 0, which
            // marks that stream as ended.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    (i == 0 ? outOpen : errOpen) = false;
                } else {
                    (i == 0 ? result.out : result.err).append(buffer, std::size_t(n));
                }
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
            if (n > 0) {
                written += std::size_t(n);
            }
            // A short write continues from `written` in a later round. A failed one, as when the
            // child has closed its input, drops the rest.
            if (n <= 0 || written == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 gives 3; death by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& outputFile) {
    const std::string output = outputFile.empty() ? "/dev/null" : outputFile.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the open of standard output, since actions run in order; both streams then share
    // one open file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    try {
        pid_ = spawn(argv, environment, actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
}

// The source is left with pid -1, so its destructor cannot kill the process that has moved here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Ends the child held so far before its pid is overwritten; the self-assignment test keeps
        // an object from killing its own.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::running() {
    if (pid_ <= 0 || status_) {
        return false;
    }
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = status;
        return false;
    }
    // A pid that cannot be waited for counts as ended, with -1 as its status.
    if (r < 0) {
        status_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::signal(int number) {
    // running() reaps a child that has ended, so no signal goes to a pid the system may have
    // reused.
    if (running()) {
        ::kill(pid_, number);
    }
}

// The result is the raw wait status, to be read with WIFEXITED and the like. The child is checked
// before the deadline, so a timeout of 0 still reports one that has already ended.
std::optional<int> ChildProcess::waitForExit(int timeoutMilliseconds) {
    const double deadline = monotonicMilliseconds() + timeoutMilliseconds;
    while (running()) {
        if (monotonicMilliseconds() >= deadline) {
            return std::nullopt;
        }
        ::usleep(1000);
    }
    return status_;
}

void ChildProcess::stop() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
}

}  // namespace torva::test
