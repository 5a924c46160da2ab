/*
 * Finds the app of a process or window, first from the process's cgroup file and otherwise by
 * matching the window's properties against the installed desktop entries. The entries come from a
 * recursive walk over the applications folders in precedence order; one shared state carries the
 * decided ids and the limits from folder to folder. The resolver keeps the result together with a
 * stamp of each folder visited, and compares those stamps on later calls to choose between the
 * kept entries and a new walk.
 */
#include <TorvaSystem/AppIds.hpp>
#include <TorvaSystem/UserFolders.hpp>
#include <TorvaSystem/linux/ScopedHandle.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

namespace torva::AppIds {

namespace {

constexpr std::size_t maxFileBytes = 1U << 20;
// The applications folder itself is depth 0, so a folder at depth 8 is still listed but its
// subfolders are not entered.
constexpr int maxDepth = 8;
constexpr std::size_t maxFiles = 20000;
constexpr std::size_t maxNames = 200000;

// Unset gives nothing, while set but empty gives an empty view. The view points into the process's
// environment, so it must be used before that variable is changed.
std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string_view>{value};
}

/// The bytes of a regular file of at most `limit` bytes; nothing for anything else (a FIFO or a
/// device is never read, so it cannot block or feed endless bytes).
std::optional<std::string> readBounded(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once. The type is then checked
    // on the descriptor, not the path, so the file checked is the file read.
    const ScopedFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (!fd) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 8192> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return text;
        }
        const auto size = static_cast<std::size_t>(count);
        // Counts the bytes actually read instead of trusting st_size, which is 0 for files under
        // /proc. Exactly `limit` bytes pass; one more gives nothing.
        if (text.size() + size > limit) {
            return std::nullopt;
        }
        text.append(buffer.data(), size);
    }
}

FolderStamp stampOf(const std::filesystem::path& folder) {
    FolderStamp stamp;
    stamp.path = folder;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.modified = info.st_mtim;
    }
    return stamp;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Two missing folders are equal whatever their other fields. Device and inode reveal a folder
// replaced by another with the same time.
bool sameState(const FolderStamp& a, const FolderStamp& b) {
    return a.exists == b.exists && (!a.exists || (a.device == b.device && a.inode == b.inode &&
                                                  sameTime(a.modified, b.modified)));
}

struct Walk {
    std::vector<LinuxAppIds::DesktopEntry>& entries;
    /// Every folder looked into, as it was before it was listed.
    std::vector<FolderStamp>* stamps = nullptr;
    /// The ids a file has decided, in this folder or an earlier one.
    std::unordered_set<std::string> decided;
    std::size_t files = 0;
    /// Names of files and folders seen, of any kind.
    std::size_t names = 0;
};

/// Reads the entries of `folder`, whose path under its applications folder is `relative`.
void walk(const std::filesystem::path& folder, const std::string& relative, int depth,
          Walk& state) {
    // Stamped before the listing, so a name added while the folder is being read makes a later
    // stamp differ.
    if (state.stamps != nullptr) {
        state.stamps->push_back(stampOf(folder));
    }
    std::error_code error;
    std::vector<std::filesystem::directory_entry> children;
    for (std::filesystem::directory_iterator it{folder, error}, end;
         !error && it != end && state.names < maxNames; it.increment(error)) {
        children.push_back(*it);
        ++state.names;
    }
    // Directory order is unspecified, and the first file of an id wins. Sorting settles clashes
    // the same way each time: folder "a" sorts before "a-b.desktop", so a/b.desktop decides the id
    // both share.
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& child : children) {
        const std::string name = child.path().filename().string();
        if (name.starts_with('.')) {
            continue;
        }
        std::string path = relative;
        if (!path.empty()) {
            path += '/';
        }
        path += name;
        std::error_code ignored;
        // is_directory follows links, so a linked folder lands here too and is then refused, which
        // keeps link cycles out of the walk.
        if (child.is_directory(ignored)) {
            if (depth < maxDepth && !child.is_symlink(ignored)) {
                walk(child.path(), path, depth + 1, state);
            }
            continue;
        }
        const auto id = LinuxAppIds::desktopFileId(path);
        if (!id || state.decided.contains(*id)) {
            continue;
        }
        // Leaves this folder only, but the count is shared, so folders walked afterwards read no
        // further file either.
        if (state.files == maxFiles) {
            return;
        }
        ++state.files;
        const auto text = readBounded(child.path(), maxFileBytes);
        if (!text) {
            continue;  // as if absent: a later folder's file of the id may still decide it
        }
        // Decided before the keys are looked at: a hidden entry in an earlier folder must also
        // block the same id in later ones.
        state.decided.insert(*id);
        const auto keys = LinuxAppIds::readEntryKeys(*text);
        if (keys.application && !keys.hidden) {
            state.entries.push_back({*id, keys.startupWMClass});
        }
    }
}

}  // namespace

std::vector<std::filesystem::path> applicationFolders() {
    const auto home = UserFolders::home();
    return LinuxAppIds::applicationFolders(
        environment("XDG_DATA_HOME"), home ? std::optional<std::string_view>{*home} : std::nullopt,
        environment("XDG_DATA_DIRS"));
}

std::vector<LinuxAppIds::DesktopEntry> readEntries(
    const std::vector<std::filesystem::path>& folders) {
    std::vector<LinuxAppIds::DesktopEntry> entries;
    Walk state{entries, nullptr, {}, 0, 0};
    for (const auto& folder : folders) {
        walk(folder, "", 0, state);
    }
    return entries;
}

std::optional<std::string> cgroupAppId(pid_t pid, const std::filesystem::path& procRoot) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto text = readBounded(procRoot / std::to_string(pid) / "cgroup", maxFileBytes);
    return text ? LinuxAppIds::fromCgroup(*text) : std::nullopt;
}

Resolver::Resolver() : Resolver(Sources{}) {}

Resolver::Resolver(Sources sources) : sources_(std::move(sources)) {}

// The reference stays valid, but a later call may replace the contents, so callers should not keep
// pointers to single entries.
const std::vector<LinuxAppIds::DesktopEntry>& Resolver::entries() {
    if (loaded_ && !racy_ && !foldersChanged()) {
        return entries_;
    }
    // Taken before the walk, so a folder changed during it also counts as racy. With now at 100 s,
    // a folder modified at 99 s is racy and one at 98 s is not.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::vector<LinuxAppIds::DesktopEntry> entries;
    std::vector<FolderStamp> stamps;
    Walk state{entries, &stamps, {}, 0, 0};
    for (const auto& folder : sources_.applicationFolders) {
        walk(folder, "", 0, state);
    }
    entries_ = std::move(entries);
    stamps_ = std::move(stamps);
    // A change in the second before the reading may have left the times as they were.
    racy_ = std::any_of(stamps_.begin(), stamps_.end(), [&now](const FolderStamp& stamp) {
        return stamp.exists && stamp.modified.tv_sec + 1 >= now.tv_sec;
    });
    loaded_ = true;
    return entries_;
}

bool Resolver::foldersChanged() const {
    return std::any_of(stamps_.begin(), stamps_.end(), [](const FolderStamp& stamp) {
        return !sameState(stamp, stampOf(stamp.path));
    });
}

std::optional<std::string> Resolver::appIdOf(pid_t pid, std::string_view wmClassInstance,
                                             std::string_view wmClassClass,
                                             std::string_view gtkApplicationId) {
    // A unit's answer returns before entries() is called, so such windows cost no folder checks.
    if (auto id = cgroupAppId(pid, sources_.procRoot)) {
        return id;
    }
    return LinuxAppIds::fromDesktopEntries(wmClassInstance, wmClassClass, gtkApplicationId,
                                           entries());
}

}  // namespace torva::AppIds
