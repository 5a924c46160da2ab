/*
 * Runs Xvfb and, if wanted, openbox as child processes owned by one object. The constructor starts
 * the server, reads its display number from a pipe, then starts the window manager on that display
 * and returns only once a probe window was seen to be managed. Clients and one-off programs go
 * through the same spawn helper with DISPLAY replaced. The destructor ends clients first, then the
 * window manager, then the server, so none of them loses its display while still running.
 */
#include "XHarness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace torva::harness {

namespace {

// Drops the inherited DISPLAY before adding the new one, so the child finds a single entry: with
// ":0" inherited and ":5" given, it sees only DISPLAY=:5.
std::vector<std::string> environmentWith(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("DISPLAY=" + display);
    return env;
}

// Looks argv[0] up in PATH, so argv must not be empty. Standard output is discarded unless
// outputFd is given, and extraFd appears in the child as descriptor 3. The caller has to reap the
// returned pid.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int outputFd = -1, int extraFd = -1) {
    // These pointers borrow the strings of argv and env, and both arrays need a closing null
    // pointer.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (extraFd >= 0) {
        // The duplicate does not inherit close-on-exec, so descriptor 3 stays open in the program
        // while the pipe's own descriptors close.
        posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    }
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error code instead of setting errno.
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    return pid;
}

void stop(pid_t pid) {
    // Covers the -1 that stands for "not running"; kill would take -1 as every process it may
    // signal, and 0 as the caller's own group.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    // 200 tries 5 ms apart give the process about a second to exit; the successful waitpid also
    // reaps it.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block until the process is gone.
    waitpid(pid, nullptr, 0);
}

/// Whether the window manager manages new windows: a probe window, mapped, shows up in its
/// stacking list within half a second. (Openbox names itself on the root a moment before it
/// takes over mapping; a window mapped in between would stay unmanaged for ever.)
bool windowManagerManages(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool manages = false;
    xcb_window_t probe = XCB_NONE;
    // xcb_connect returns a connection object even on failure, so the error is asked for
    // separately and the object is disconnected in either case.
    if (xcb_connection_has_error(c) == 0) {
        const char name[] = "_NET_CLIENT_LIST_STACKING";
        auto* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Only queued here; waiting for the property reply in the loop flushes it to the server.
        xcb_map_window(c, probe);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (atom != nullptr && !manages && std::chrono::steady_clock::now() < deadline) {
            auto* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1U << 16), nullptr);
            if (reply != nullptr) {
                const auto* windows =
                    static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
                // The length is in bytes and a window id takes four: 12 bytes hold 3 windows.
                const int count = xcb_get_property_value_length(reply) / 4;
                manages = std::find(windows, windows + count, probe) != windows + count;
                std::free(reply);
            }
            if (!manages) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        std::free(atom);
    }
    xcb_disconnect(c);  // the probe goes with its client
    // Openbox lets go of the probe a moment later. Until it has, a window of the next client
    // that gets the probe's id would be taken for the probe and unmanaged (unmapped, reparented
    // back to the probe's place and size): wait until the stacking list no longer names it.
    if (manages) {
        c = xcb_connect(display.c_str(), nullptr);
        // Bounds the wait only: when it runs out, the result is still true.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        bool listed = xcb_connection_has_error(c) == 0;
        while (listed && std::chrono::steady_clock::now() < deadline) {
            const char name[] = "_NET_CLIENT_LIST_STACKING";
            auto* atom =
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            auto* reply =
                atom == nullptr
                    ? nullptr
                    : xcb_get_property_reply(
                          c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1U << 16),
                          nullptr);
            // Without a reply the probe counts as gone, which ends the loop.
            listed = false;
            if (reply != nullptr) {
                const auto* windows =
                    static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
                const int count = xcb_get_property_value_length(reply) / 4;
                listed = std::find(windows, windows + count, probe) != windows + count;
                std::free(reply);
            }
            std::free(atom);
            if (listed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        xcb_disconnect(c);
    }
    return manages;
}

}  // namespace

XServer::XServer(Options options) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const std::string screen =
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    // With -displayfd the server picks a free display and writes its number to descriptor 3. With
    // -noreset it does not reset when its last client leaves, as happens when the probe
    // connections close.
    std::vector<std::string> argv{"Xvfb", "-displayfd", "3",   "-screen", "0",
                                  screen, "-nolisten",  "tcp", "-noreset"};
    if (!options.sharedMemory) {
        argv.insert(argv.end(), {"-extension", "MIT-SHM"});
    }
    // The display number is not known yet, so ":0" is just a filler. The parent closes its write
    // end next; otherwise a server that died early would not show up as end of file in the read
    // below.
    server_ = spawn(argv, environmentWith(":0"), -1, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string number;
    pollfd fd{pipeFds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The number may come in pieces, and only the newline proves it complete. A timeout, an error
    // or end of file leaves the loop without it, which the check after the loop turns into an
    // exception.
    while (number.empty() || number.back() != '\n') {
        if (std::chrono::steady_clock::now() > deadline || poll(&fd, 1, 20'000) <= 0) {
            break;
        }
        char buffer[16];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (number.empty() || number.back() != '\n') {
        stop(server_);
        throw std::runtime_error("Xvfb did not start");
    }
    // Cuts the newline: "7\n" becomes display ":7".
    number.pop_back();
    display_ = ":" + number;
    if (options.windowManager) {
        windowManager_ = spawn({"openbox", "--sm-disable"}, environmentWith(display_));
        while (!windowManagerManages(display_)) {
            // The 20 seconds began before the server's number was read, so both starts share them.
            // The processes are stopped by hand because the destructor does not run when the
            // constructor throws.
            if (std::chrono::steady_clock::now() > deadline) {
                stop(windowManager_);
                stop(server_);
                throw std::runtime_error("openbox did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

XServer::~XServer() {
    for (const pid_t pid : clients_) {
        stop(pid);
    }
    stop(windowManager_);
    stop(server_);
}

pid_t XServer::startClient(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, environmentWith(display_));
    clients_.push_back(pid);
    return pid;
}

void XServer::stopServer() {
    // Leaving -1 behind makes the destructor's later stop do nothing, instead of signalling a
    // reaped pid that the system may have given to another process.
    stop(std::exchange(windowManager_, -1));
    stop(std::exchange(server_, -1));
}

void XServer::stopClient(pid_t pid) {
    // Forgotten here so that the destructor does not signal the pid again after it was reaped.
    std::erase(clients_, pid);
    stop(pid);
}

int XServer::run(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2] = {-1, -1};
    if (output != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // Without an output string pipeFds[1] is still -1, which spawn turns into /dev/null.
    const pid_t pid = spawn(argv, environmentWith(display_), pipeFds[1]);
    if (output != nullptr) {
        ::close(pipeFds[1]);
        char buffer[4096];
        ssize_t n = 0;
        // Reads to end of file before waiting for the exit: a program that filled the pipe would
        // otherwise block while this side waited for it. The text is appended to what the string
        // already holds.
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            output->append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by signal is reported as shells do: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace torva::harness
