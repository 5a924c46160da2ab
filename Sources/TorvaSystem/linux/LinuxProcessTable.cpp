/*
 * Answers questions about processes from /proc and the filesystem: which ids exist, which file a
 * process runs, and what a path resolves to. Nothing is cached, so an id from processIds may
 * belong to no process by the time executablePath is asked about it. Failure comes back as an
 * empty list or nullopt, without a reason.
 */
#include <TorvaSystem/ports/ProcessTablePort.hpp>

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

class LinuxProcessTable final : public ProcessTablePort {
  public:
    std::vector<int> processIds() override {
        std::vector<int> ids;
        DIR* proc = opendir("/proc");
        if (proc == nullptr) {
            return ids;
        }
        while (const dirent* entry = readdir(proc)) {
            const char* name = entry->d_name;
            const char* end = name + std::strlen(name);
            int pid = 0;
            const auto [rest, error] = std::from_chars(name, end, pid);
            // Both tests are needed: "self" fails to parse, while "12ab" would parse as 12 but
            // leaves rest short of end.
            if (error == std::errc{} && rest == end) {
                ids.push_back(pid);
            }
        }
        closedir(proc);
        return ids;
    }

    std::optional<std::string> executablePath(int pid) override {
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        const ssize_t length = readlink(link.c_str(), buffer_.data(), buffer_.size());
        if (length < 1) {
            return std::nullopt;
        }
        // readlink writes no terminating null, so the returned length alone marks where the path
        // ends.
        return std::string{buffer_.data(), static_cast<std::size_t>(length)};
    }

    std::optional<std::string> resolve(const std::string& path) override {
        // Given a null buffer, realpath allocates the result with malloc, hence the copy and free
        // below.
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            return std::nullopt;
        }
        std::string result{resolved};
        free(resolved);
        return result;
    }

  private:
    // One path buffer for the whole walk.
    std::array<char, PATH_MAX> buffer_{};
};

}  // namespace

std::unique_ptr<ProcessTablePort> makeProcessTablePort() {
    return std::make_unique<LinuxProcessTable>();
}

}  // namespace torva
