#pragma once
// The one way the backends start a helper program and wait for nothing: posix_spawn, without a
// shell, the child's signals unblocked and at their defaults, every descriptor of ours closed but
// its three standard streams and those it is passed. (The guard's relaunch of the app,
// LinuxAppLauncher, is the exception: it must park its child between fork and exec until the
// service manager has moved it into a scope of its own, which posix_spawn cannot do.) Internal to
// the backends.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace torva::spawn {

/// What a standard stream of the child is, besides a descriptor of ours.
inline constexpr int nullDevice = -1;
inline constexpr int inherited = -2;

struct Options {
    /// The program and its arguments.
    std::vector<std::string> argv;
    /// Look the program up in PATH when it names no folder (a desktop's own tool); otherwise
    /// the name is used as it stands, so the environment can never choose the program.
    bool search = false;
    /// What the child gets as its standard input, output and error: a descriptor of ours,
    /// `nullDevice` or `inherited` (ours as it is, even closed).
    int input = nullDevice;
    int output = nullDevice;
    int error = nullDevice;
    /// Descriptors of ours the child gets as 3, 4, ... in this order.
    std::vector<int> passed;
    /// The child's environment ("NAME=value"); nothing for ours.
    std::optional<std::vector<std::string>> environment;
    /// A process group of its own (so that a signal to ours does not reach it, nor its to ours).
    bool ownGroup = false;
};

struct Started {
    /// The child, or -1.
    pid_t pid = -1;
    /// Why it could not be started (an errno); 0 when it was.
    int error = 0;
};

Started start(const Options& options);

/// Runs `argv` (looked up in PATH) to its end (null device for input and errors) and gives its
/// output: nothing when
/// it cannot start, fails, writes more than 1 MiB or outlasts `timeoutMilliseconds` (then it is
/// killed). Waits: for programs that may block their caller (kavractl), never the app's loop.
std::optional<std::string> outputOf(const std::vector<std::string>& argv,
                                    int timeoutMilliseconds = 2000);

}  // namespace torva::spawn
