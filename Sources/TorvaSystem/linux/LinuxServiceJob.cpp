#include <TorvaSystem/ports/ServiceJobPort.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace torva {

namespace {

class LinuxServiceJob final : public ServiceJobPort {
  public:
    explicit LinuxServiceJob(std::string tool) : tool_(std::move(tool)) {}

    std::optional<std::string> runServiceTool(const std::vector<std::string>& arguments) override {
        std::vector<char*> argv;
        argv.push_back(tool_.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int error = posix_spawn(&pid, tool_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            return std::string{std::strerror(error)};
        }
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }

    void logLine(const std::string& line) override {
        // The line is data, never a format.
        syslog(LOG_USER | LOG_ERR, "%s", line.c_str());
    }

  private:
    std::string tool_;
};

}  // namespace

std::unique_ptr<ServiceJobPort> makeServiceJobPort(std::string tool) {
    return std::make_unique<LinuxServiceJob>(std::move(tool));
}

}  // namespace torva
