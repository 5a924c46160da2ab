#pragma once
// Port: the processes of the system and the executables they run (Linux: /proc and
// /proc/PID/exe). The backend only lists and reads; ProcessList decides what matches.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torva {

class ProcessTablePort {
  public:
    ProcessTablePort() = default;
    ProcessTablePort(const ProcessTablePort&) = delete;
    ProcessTablePort& operator=(const ProcessTablePort&) = delete;
    virtual ~ProcessTablePort() = default;

    /// The ids of the processes that exist now; empty when they cannot be listed.
    virtual std::vector<int> processIds() = 0;
    /// The path of the executable `pid` runs, as the kernel reports it (Linux: it ends with
    /// " (deleted)" when the file has been removed); nothing when it cannot be read (a process
    /// of another user, a kernel thread, a process that has just ended).
    virtual std::optional<std::string> executablePath(int pid) = 0;
    /// `path` with symbolic links and relative parts resolved; nothing when it cannot be.
    virtual std::optional<std::string> resolve(const std::string& path) = 0;
};

}  // namespace torva
