#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/ports/AppLauncherPort.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <TorvaSystem/linux/LinuxBackends.hpp>

extern char** environ;

namespace torva {

std::string appScopeName(const std::string& launcher, const std::string& applicationId, long pid) {
    return "app-" + launcher + "-" + applicationId + "-" + std::to_string(pid) + ".scope";
}

namespace {

constexpr const char* systemd1 = "org.freedesktop.systemd1";
constexpr const char* systemd1Path = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";
/// The launcher's word in the scope's name.
constexpr const char* launcherWord = "kavraguard";

/// The variables that speak for the caller's own service (its notification socket, watchdog,
/// sockets, invocation and log stream): the program is not that service and gets none of them.
bool isServiceVariable(std::string_view entry) {
    for (const std::string_view name :
         {"NOTIFY_SOCKET=", "WATCHDOG_PID=", "WATCHDOG_USEC=", "LISTEN_PID=", "LISTEN_FDS=",
          "LISTEN_FDNAMES=", "INVOCATION_ID=", "JOURNAL_STREAM="}) {
        if (entry.starts_with(name)) {
            return true;
        }
    }
    return false;
}

void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Starts the program in a grandchild: the intermediate child starts a new session, forks, tells
// us the grandchild's pid and ends at once, so the program is adopted by the service manager (or
// init), never becomes our zombie, and has no controlling terminal. The grandchild then waits
// until we close the "go" pipe: by then the service manager has moved it into its own scope (or
// was not there to ask), so the program never runs inside the caller's unit. The program gets
// the null device as its standard streams and no other descriptor of ours, whether or not it was
// marked close-on-exec, and none of the variables of the caller's own service. Only
// async-signal-safe calls run after fork.
class LinuxAppLauncher final : public AppLauncherPort {
  public:
    explicit LinuxAppLauncher(std::shared_ptr<sdbus::BusLink> session)
        : session_(std::move(session)) {}

    void launchDetached(const std::filesystem::path& executable) override {
        const std::string path = executable.string();
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        std::vector<char*> envp;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!isServiceVariable(*entry)) {
                envp.push_back(*entry);
            }
        }
        envp.push_back(nullptr);
        rlimit files{};
        const int lastDescriptor =
            getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536)) - 1
                : 65535;
        int pidPipe[2] = {-1, -1};
        int goPipe[2] = {-1, -1};
        if (pipe2(pidPipe, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(goPipe, O_CLOEXEC) != 0) {
            closeDescriptor(pidPipe[0]);
            closeDescriptor(pidPipe[1]);
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            const pid_t grandchild = fork();
            if (grandchild != 0) {
                if (grandchild > 0) {
                    (void)!write(pidPipe[1], &grandchild, sizeof grandchild);
                }
                _exit(0);
            }
            close(goPipe[1]);
            // Not close-on-exec: when a standard stream was closed, the null device takes its
            // number, and dup2 onto itself would leave the flag set.
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, STDIN_FILENO);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            // Waits for the end of the pipe: our close, or our end.
            char ignored = 0;
            while (read(goPipe[0], &ignored, 1) < 0 && errno == EINTR) {
            }
            if (close_range(3, ~0U, 0) != 0) {
                for (int fd = 3; fd <= lastDescriptor; ++fd) {
                    close(fd);
                }
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(path.c_str(), argv, envp.data());
            _exit(127);
        }
        closeDescriptor(pidPipe[1]);
        closeDescriptor(goPipe[0]);
        if (child > 0) {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_t program = 0;
            ssize_t got = 0;
            do {
                got = read(pidPipe[0], &program, sizeof program);
            } while (got < 0 && errno == EINTR);
            if (got == static_cast<ssize_t>(sizeof program) && program > 0) {
                (void)startScope(program);
            }
        }
        closeDescriptor(pidPipe[0]);
        closeDescriptor(goPipe[1]);
    }

    std::filesystem::path ownExecutableFolder() override {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path{} : self.parent_path();
    }

  private:
    /// Asks the user's service manager for a scope holding `pid`; false when there is none, or
    /// it refused.
    bool startScope(pid_t pid) {
        sd_bus* bus = session_->get();
        if (bus == nullptr) {
            return false;
        }
        const std::string unit = appScopeName(launcherWord, std::string{Brand::bundleIdentifier},
                                              static_cast<long>(pid));
        const std::string description = std::string{Brand::name};
        sd_bus_message* request = nullptr;
        if (sd_bus_message_new_method_call(bus, &request, systemd1, systemd1Path, managerInterface,
                                           "StartTransientUnit") < 0) {
            return false;
        }
        sdbus::Message owned{request};
        // The scope's lifetime is the app's: it goes when the app ends, failed or not.
        const int appended = sd_bus_message_append(
            request, "ssa(sv)a(sa(sv))", unit.c_str(), "fail", 4, "PIDs", "au", 1,
            static_cast<std::uint32_t>(pid), "Slice", "s", "app.slice", "Description", "s",
            description.c_str(), "CollectMode", "s", "inactive-or-failed", 0);
        if (appended < 0) {
            return false;
        }
        sdbus::Error error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call(bus, request, sdbus::callTimeoutMicroseconds, error.get(), &reply) < 0) {
            return false;
        }
        sd_bus_message_unref(reply);
        return true;
    }

    std::shared_ptr<sdbus::BusLink> session_;
};

}  // namespace

std::unique_ptr<AppLauncherPort> makeAppLauncherPort(std::shared_ptr<sdbus::BusLink> session) {
    return std::make_unique<LinuxAppLauncher>(std::move(session));
}

}  // namespace torva
