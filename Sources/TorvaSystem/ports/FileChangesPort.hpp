#pragma once
// Port: changes to one file, as the kernel reports them: written and closed, replaced by a
// rename (how settings are saved), created or removed. The watch is on the file's folder, so a
// file that does not exist yet, or is replaced, is still followed; a folder that does not exist
// yet is followed from the nearest folder above it that does.
//
// `watch` calls `onChanged` on the loop, once for each batch of changes the kernel hands over
// (a save's several events come as one call or a few). Nothing is reported for other files of
// the folder. A watch that cannot be set (no inotify) reports nothing. Destroying the
// subscription ends the watch. One thread: the loop's.

#include <TorvaSystem/ports/PortSubscription.hpp>

#include <filesystem>
#include <functional>
#include <memory>

namespace torva {

class FileChangesPort {
  public:
    using Subscription = PortSubscription;

    FileChangesPort() = default;
    FileChangesPort(const FileChangesPort&) = delete;
    FileChangesPort& operator=(const FileChangesPort&) = delete;
    virtual ~FileChangesPort() = default;

    virtual std::unique_ptr<Subscription> watch(const std::filesystem::path& file,
                                                std::function<void()> onChanged) = 0;
};

}  // namespace torva
