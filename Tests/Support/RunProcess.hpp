#pragma once
// Runs a program with arguments and optional standard input, and collects its exit status and
// both outputs. For black-box tests of the built executables; a program without a slash is
// looked up on PATH.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace torva::test {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

/// Changes to the inherited environment: a variable set to a value, or removed with nullopt.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input = {}, const EnvironmentChanges& env = {});

/// kavractl, as built next to the tests.
ProcessResult runKavractl(const std::vector<std::string>& arguments, const std::string& input = {},
                          const EnvironmentChanges& env = {});

}  // namespace torva::test
