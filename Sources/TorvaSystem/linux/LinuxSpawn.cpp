#include <TorvaSystem/linux/LinuxSpawn.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <TorvaSystem/linux/ScopedHandle.hpp>

extern char** environ;

namespace torva::spawn {

Started start(const Options& options) {
    if (options.argv.empty()) {
        return {-1, EINVAL};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto place = [&actions](int fd, int as, int nullMode) {
        if (fd == nullDevice) {
            posix_spawn_file_actions_addopen(&actions, as, "/dev/null", nullMode, 0);
        } else if (fd != inherited) {
            posix_spawn_file_actions_adddup2(&actions, fd, as);
        }
    };
    place(options.input, STDIN_FILENO, O_RDONLY);
    place(options.output, STDOUT_FILENO, O_WRONLY);
    place(options.error, STDERR_FILENO, O_WRONLY);
    int next = STDERR_FILENO + 1;
    for (const int fd : options.passed) {
        posix_spawn_file_actions_adddup2(&actions, fd, next++);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, next);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<char*> argv;
    argv.reserve(options.argv.size() + 1);
    for (const auto& argument : options.argv) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.environment) {
        envp.reserve(options.environment->size() + 1);
        for (const auto& entry : *options.environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
    }
    char** const env = options.environment ? envp.data() : environ;
    pid_t pid = -1;
    const int error = options.search
                          ? ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), env)
                          : ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), env);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? Started{pid, 0} : Started{-1, error};
}

std::optional<std::string> outputOf(const std::vector<std::string>& argv, int timeoutMilliseconds) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    ScopedFd readEnd{ends[0]};
    ScopedFd writeEnd{ends[1]};
    Options options;
    options.argv = argv;
    options.search = true;
    options.output = writeEnd.get();
    const Started started = start(options);
    writeEnd.reset();
    if (started.pid < 0) {
        return std::nullopt;
    }
    std::string output;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds{timeoutMilliseconds};
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{readEnd.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got <= 0) {
            ended = got == 0;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
        if (output.size() > std::size_t{1} << 20) {
            break;
        }
    }
    if (!ended) {
        ::kill(started.pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

}  // namespace torva::spawn
