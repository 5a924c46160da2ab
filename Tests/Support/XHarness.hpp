#pragma once
// A private X server for the tests and the benchmarks: Xvfb on a free display number, with openbox
// as its window manager unless asked otherwise. Stopped by pid (SIGTERM, then SIGKILL) when
// destroyed, with every client started through it. Throws std::runtime_error when it cannot start.

#include <sys/types.h>

#include <string>
#include <vector>

namespace torva::harness {

class XServer {
  public:
    struct Options {
        bool windowManager = true;
        int width = 1280;
        int height = 800;
        /// Whether the server offers MIT-SHM (a remote display does not).
        bool sharedMemory = true;
    };

    XServer() : XServer(Options{}) {}
    explicit XServer(Options options);
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer();

    /// ":N".
    const std::string& display() const { return display_; }
    /// The window manager's pid; -1 without one.
    pid_t windowManager() const { return windowManager_; }

    /// Starts an X client with DISPLAY set to this server; its pid. Stopped with the server.
    pid_t startClient(const std::vector<std::string>& argv);
    /// Stops one client started by `startClient`, by pid.
    void stopClient(pid_t pid);

    /// Stops the server (and its window manager) now, as at the end of a session; its clients
    /// lose their connections.
    void stopServer();

    /// Runs a program to its end with DISPLAY set (xdotool, xprop); its exit status.
    int run(const std::vector<std::string>& argv, std::string* output = nullptr);

  private:
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
    std::vector<pid_t> clients_;
    std::string display_;
};

}  // namespace torva::harness
