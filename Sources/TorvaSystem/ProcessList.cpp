#include <TorvaSystem/ProcessList.hpp>

#include <string_view>

namespace torva::ProcessList {

namespace {
constexpr std::string_view deletedSuffix = " (deleted)";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
}  // namespace

bool isRunning(const std::filesystem::path& executable, ProcessTablePort& port) {
    const std::string target = port.resolve(executable.string()).value_or(executable.string());
    for (const int pid : port.processIds()) {
        if (pid < 1) {
            continue;
        }
        const auto path = port.executablePath(pid);
        if (!path || path->empty()) {
            continue;
        }
        // The kernel marks a removed executable this way; the file now at the path (if any) is
        // another one, so this process does not run it.
        if (endsWith(*path, deletedSuffix) && target != *path) {
            continue;
        }
        if (port.resolve(*path).value_or(*path) == target) {
            return true;
        }
    }
    return false;
}

}  // namespace torva::ProcessList
