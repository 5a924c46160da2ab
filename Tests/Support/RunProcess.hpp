#pragma once
// The one process runner of the tests and of the guard harness: a program run to its end with
// its outputs collected (black-box tests of the built executables), or started and left running
// as a ChildProcess (servers, the guard, stand-ins). A program without a slash is looked up on
// PATH.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace torva::test {

/// Milliseconds on CLOCK_MONOTONIC.
double monotonicMilliseconds();

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

/// Changes to the inherited environment: a variable set to a value, or removed with nullopt.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input = {}, const EnvironmentChanges& env = {});

#ifdef KAVRACTL_PATH
/// kavractl, as built next to the tests.
inline ProcessResult runKavractl(const std::vector<std::string>& arguments,
                                 const std::string& input = {},
                                 const EnvironmentChanges& env = {}) {
    return runProcess(KAVRACTL_PATH, arguments, input, env);
}
#endif

/// A process started by us, its input the null device; stopped with SIGKILL and reaped when
/// destroyed. Throws std::runtime_error when it cannot be started.
class ChildProcess {
  public:
    ChildProcess() = default;
    /// Starts `argv` with exactly `environment`; both outputs to `outputFile` (appended; the null
    /// device when empty).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::filesystem::path& outputFile = {});
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    bool running();
    void signal(int number);
    /// Waits up to `timeoutMilliseconds` for the process to end; its wait status, or nothing.
    std::optional<int> waitForExit(int timeoutMilliseconds);
    void stop();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace torva::test
