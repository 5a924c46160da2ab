#include <TorvaSystem/ports/AppLauncherPort.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace torva {

namespace {

// Starts the program in a grandchild: the intermediate child starts a new session, forks and
// ends at once, so the program is adopted by the service manager (or init), never becomes our
// zombie, and has no controlling terminal. We wait only for the intermediate child, which takes
// microseconds. Only async-signal-safe calls run after fork.
class LinuxAppLauncher final : public AppLauncherPort {
  public:
    void launchDetached(const std::filesystem::path& executable) override {
        const std::string path = executable.string();
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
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
            const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null >= 0) {
                dup2(null, STDIN_FILENO);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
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
