#include <TorvaSystem/ports/AppLauncherPort.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace torva {

namespace {

// Starts the program in a grandchild: the intermediate child starts a new session, forks and
// ends at once, so the program is adopted by the service manager (or init), never becomes our
// zombie, and has no controlling terminal. We wait only for the intermediate child, which takes
// microseconds. The program gets the null device as its standard streams and no other
// descriptor of ours, whether or not it was marked close-on-exec. Only async-signal-safe calls
// run after fork.
class LinuxAppLauncher final : public AppLauncherPort {
  public:
    void launchDetached(const std::filesystem::path& executable) override {
        const std::string path = executable.string();
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        rlimit files{};
        const int lastDescriptor =
            getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536)) - 1
                : 65535;
        const pid_t child = fork();
        if (child < 0) {
            return;
        }
        if (child == 0) {
            setsid();
            const pid_t grandchild = fork();
            if (grandchild != 0) {
                _exit(0);
            }
            // Not close-on-exec: when a standard stream was closed, the null device takes its
            // number, and dup2 onto itself would leave the flag set.
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, STDIN_FILENO);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            if (close_range(3, ~0U, 0) != 0) {
                for (int fd = 3; fd <= lastDescriptor; ++fd) {
                    close(fd);
                }
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(path.c_str(), argv);
            _exit(127);
        }
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    std::filesystem::path ownExecutableFolder() override {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path{} : self.parent_path();
    }
};

}  // namespace

std::unique_ptr<AppLauncherPort> makeAppLauncherPort() {
    return std::make_unique<LinuxAppLauncher>();
}

}  // namespace torva
