#pragma once
// Runs the built kavractl (KAVRACTL_PATH) as a black box: given arguments, text for its standard
// input and changes to its environment; gives its exit status and everything it wrote. Standard
// input, output and error go through temporary files, so no pipe can fill up and block.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace torva::testing {

struct KavractlResult {
    int status = -1;  // the exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

/// `environment` sets a variable to a value, or removes it with nullopt; the rest is inherited.
inline KavractlResult runKavractl(
    const std::vector<std::string>& arguments, const std::string& input = "",
    const std::map<std::string, std::optional<std::string>>& environment = {}) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavractl-run.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary folder";
        return {};
    }
    const std::filesystem::path folder{pattern};
    const auto inPath = folder / "in", outPath = folder / "out", errPath = folder / "err";
    std::ofstream{inPath, std::ios::binary} << input;

    std::vector<std::string> argv{KAVRACTL_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argp;
    for (auto& argument : argv) {
        argp.push_back(argument.data());
    }
    argp.push_back(nullptr);

    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!environment.contains(text.substr(0, text.find('=')))) {
            env.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        if (value) {
            env.push_back(name + "=" + *value);
        }
    }
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    KavractlResult result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << KAVRACTL_PATH;
    } else {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in{path, std::ios::binary};
        return std::string{std::istreambuf_iterator<char>{in}, {}};
    };
    result.out = read(outPath);
    result.err = read(errPath);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

}  // namespace torva::testing
