/*
 * Replaces a file by filling a temporary sibling and renaming it over the target, so a reader
 * opening the path finds the old content or the new, not a mixture. Failed system calls up to and
 * including the rename throw; later ones are ignored, because the new content is already in place.
 * Reading is separate: it returns a whole regular file within a size limit, or nothing on any
 * failed call.
 */
#include <TorvaCore/foundation/AtomicFile.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

namespace torva {

namespace {

// Reads errno on entry, so call it straight after the failed call, before anything else can change
// errno.
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::system_category(), what);
}

// Sole owner of a descriptor; a negative value means there is nothing to close. Copying is deleted
// because two owners would close the same number twice.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

std::string temporaryPrefix(const std::filesystem::path& path) {
    return "." + path.filename().string() + ".";
}

// Removes "<prefix>PID.XXXXXX" files whose writer process no longer exists.
void removeAbandonedTemporaries(const std::filesystem::path& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
            continue;
        }
        const std::string_view rest = name.substr(prefix.size());
        const auto dot = rest.find('.');
        // Seven is the dot plus the six characters mkostemp fills in: "4321.Ab12Cd" has size 11
        // and its dot at 4.
        if (dot == std::string_view::npos || rest.size() - dot != 7) {
            continue;
        }
        pid_t pid = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + dot, pid);
        // The digits must reach the dot, and zero or negative ids are refused because kill treats
        // them as process groups.
        if (ec != std::errc{} || end != rest.data() + dot || pid <= 0) {
            continue;
        }
        // Signal 0 only probes. EPERM means the process exists, so ESRCH alone marks a file as
        // abandoned; this process's own files may still be in use by another thread.
        if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
            abandoned.emplace_back(name);
        }
    }
    ::closedir(dir);
    for (const auto& name : abandoned) {
        ::unlink((folder / name).c_str());
    }
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path{"."};
    std::filesystem::create_directories(folder);

    const std::string prefix = temporaryPrefix(path);
    // Shares the target's folder because rename cannot cross file systems. mkostemp writes the
    // final name into this string, which the rename and the cleanup then use.
    std::string temporary = (folder / (prefix + std::to_string(::getpid()) + ".XXXXXX")).string();
    FileDescriptor file{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (file.get() < 0) {
        throwErrno("cannot create a temporary file");
    }
    try {
        std::size_t written = 0;
        // A write may take only part of the bytes, so each round resumes at the count reached.
        // Empty input skips the loop and leaves an empty file.
        while (written < bytes.size()) {
            const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno("cannot write the file");
            }
            written += static_cast<std::size_t>(n);
        }
        // Must precede the rename, or a crash could leave the new name on incomplete data.
        if (::fsync(file.get()) != 0) {
            throwErrno("cannot flush the file");
        }
        // Ownership is released first so that the destructor does not close the number again.
        if (::close(file.release()) != 0) {
            throwErrno("cannot close the file");
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            throwErrno("cannot move the file into place");
        }
    } catch (...) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        throw;
    }
    // The rename is done; flushing the folder makes it durable. A failure here cannot undo the
    // write, so it is not reported.
    FileDescriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    removeAbandonedTemporaries(folder, prefix);
}

std::optional<std::string> readFileBounded(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the type is then checked
    // on the open descriptor, so the file checked is the file read.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.get() < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::string content;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            return content;
        }
        // Counts bytes actually read, so a file that grows meanwhile is still bounded. With a
        // limit of 10000, 8192 + 1808 passes and one more byte gives nothing.
        if (content.size() + static_cast<std::size_t>(n) > limit) {
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace torva
