#pragma once
// Which app a window belongs to on Linux, as a desktop-file id (TorvaCore's LinuxAppIds.hpp has
// the rules): the process's systemd unit, read from /proc/PID/cgroup, first; else the window's
// `_GTK_APPLICATION_ID` and WM_CLASS against the installed desktop entries.
//
// The entries are read from the `applications` folders of the XDG data folders
// (`LinuxAppIds::applicationFolders`, from the environment), in their order: the first file of an
// id decides it (a later folder's file of the same id is not looked at), an entry with
// `Hidden=true` removes its id, and only `Type=Application` entries count. Files in subfolders
// give `-`-joined ids; subfolders are followed 8 deep, never through a symbolic link (a link to a
// file, as Flatpak exports its entries, is followed). A file that is not a regular file, cannot
// be read or holds more than 1 MiB counts as absent; at most 20000 files are read, and 200000
// names looked at.
//
// Synchronous file reads; never throws. One thread: the owner's.

#include <TorvaCore/settings/LinuxAppIds.hpp>

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torva::AppIds {

/// The `applications` folders the environment names (`XDG_DATA_HOME`, `HOME`, `XDG_DATA_DIRS`).
std::vector<std::filesystem::path> applicationFolders();

/// The desktop entries installed in `folders`, the folders in precedence order; within a folder,
/// by path.
std::vector<LinuxAppIds::DesktopEntry> readEntries(
    const std::vector<std::filesystem::path>& folders);

/// The app id `pid`'s cgroup gives (`procRoot`/PID/cgroup, read at most 1 MiB); nothing when the
/// process is gone, `pid` is not positive or its unit is not an app's.
std::optional<std::string> cgroupAppId(pid_t pid, const std::filesystem::path& procRoot = "/proc");

/// A folder's state as `stat` gives it, to tell whether its names have changed since.
struct FolderStamp {
    std::filesystem::path path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    /// Its modification time: a name added, removed or renamed in it.
    timespec modified{};
};

/// The app ids of windows, with the desktop entries read once and kept until a folder they were
/// read from changes.
class Resolver {
  public:
    struct Sources {
        std::vector<std::filesystem::path> applicationFolders = AppIds::applicationFolders();
        std::filesystem::path procRoot = "/proc";
    };

    /// Over the folders the environment names and the real /proc.
    Resolver();
    explicit Resolver(Sources sources);

    /// The app of a window whose client is `pid` (as the X server knows it): the process's unit
    /// first, else `LinuxAppIds::fromDesktopEntries` over the entries (read now if not yet read).
    /// An empty property is an absent one.
    std::optional<std::string> appIdOf(pid_t pid, std::string_view wmClassInstance,
                                       std::string_view wmClassClass,
                                       std::string_view gtkApplicationId);

    /// The entries, read at the first call and again when needed after a change: `entriesChanged`,
    /// or one of the folders read (the applications folders and their subfolders, also those
    /// missing then) found changed at the call (created, removed, replaced, or a name in it added,
    /// removed or renamed, as its modification time shows; a file rewritten in place does not
    /// change its folder). A folder modified within a second of its reading is read again at the
    /// next call too, as its time may not show a change made in the same clock tick.
    const std::vector<LinuxAppIds::DesktopEntry>& entries();
    /// The folders' contents have changed: the entries are read again when next needed.
    void entriesChanged() { loaded_ = false; }
    /// The folders the entries are read from, in precedence order.
    const std::vector<std::filesystem::path>& folders() const {
        return sources_.applicationFolders;
    }

  private:
    bool foldersChanged() const;

    Sources sources_;
    bool loaded_ = false;
    /// The folders as they were when the entries were read; `racy_`: one changed just before.
    std::vector<FolderStamp> stamps_;
    bool racy_ = false;
    std::vector<LinuxAppIds::DesktopEntry> entries_;
};

}  // namespace torva::AppIds
