#include <TorvaSystem/ports/FileChangesPort.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

// One inotify descriptor per watch, on the loop. The watch is on the file's folder (or, while
// that does not exist, the nearest folder above it, moved down as the folders appear).
class LinuxFileChanges final : public FileChangesPort {
  public:
    explicit LinuxFileChanges(MainLoop& loop) : loop_(loop) {}

    std::unique_ptr<Subscription> watch(const std::filesystem::path& file,
                                        std::function<void()> onChanged) override {
        auto watch = std::make_unique<Watch>(file.lexically_normal(), std::move(onChanged));
        watch->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch->fd < 0) {
            return watch;
        }
        watch->arm();
        Watch* raw = watch.get();
        watch->source = loop_.watchFd(watch->fd, MainLoop::readable,
                                      [raw](std::uint32_t) { raw->readEvents(); });
        return watch;
    }

  private:
    struct Watch final : Subscription {
        Watch(std::filesystem::path file, std::function<void()> onChanged)
            : file(std::move(file)), onChanged(std::move(onChanged)) {}
        ~Watch() override {
            source.cancel();
            if (fd >= 0) {
                ::close(fd);
            }
        }

        // Watches the file's folder, else the nearest existing folder above it.
        void arm() {
            if (descriptor >= 0) {
                (void)::inotify_rm_watch(fd, descriptor);
                descriptor = -1;
            }
            constexpr std::uint32_t fileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE |
                                                 IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                                                 IN_MOVE_SELF | IN_ONLYDIR;
            for (std::filesystem::path folder = file.parent_path(); !folder.empty();
                 folder = folder.parent_path()) {
                descriptor = ::inotify_add_watch(fd, folder.c_str(), fileEvents);
                if (descriptor >= 0) {
                    watched = folder;
                    return;
                }
                if (folder == folder.root_path()) {
                    return;
                }
            }
        }

        // The name under the watched folder on the way to the file.
        std::string nextComponent() const {
            const auto rest = file.parent_path().lexically_relative(watched);
            return rest.empty() || rest == "." ? std::string{} : rest.begin()->string();
        }

        void readEvents() {
            alignas(inotify_event) char buffer[4096];
            bool changed = false;
            bool rearm = false;
            for (;;) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                    inotify_event event{};
                    std::memcpy(&event, buffer + at, sizeof event);
                    const char* name = buffer + at + sizeof(inotify_event);
                    const std::string entry =
                        event.len > 0 ? std::string{name, ::strnlen(name, event.len)} : "";
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
                    if ((event.mask & IN_Q_OVERFLOW) != 0) {
                        // Events were lost, the file's among them perhaps.
                        changed = true;
                        rearm = true;
                        continue;
                    }
                    if (event.wd != descriptor) {
                        continue;  // a watch removed earlier
                    }
                    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                        rearm = true;  // the watched folder went away
                        continue;
                    }
                    if (watched == file.parent_path()) {
                        changed = changed || entry == file.filename().string();
                    } else if (entry == nextComponent()) {
                        // The next folder on the way down appeared (made, moved in, or a link
                        // to a folder, which carries no IN_ISDIR).
                        rearm = true;
                    }
                }
            }
            if (rearm) {
                arm();
                // The file's folder was replaced or has just appeared: what it holds now may be
                // another file.
                changed = changed || watched == file.parent_path();
            }
            if (changed) {
                onChanged();
            }
        }

        std::filesystem::path file;
        std::function<void()> onChanged;
        std::filesystem::path watched;
        int fd = -1;
        int descriptor = -1;
        MainLoop::Source source;
    };

    MainLoop& loop_;
};

}  // namespace

std::unique_ptr<FileChangesPort> makeFileChangesPort(MainLoop& loop) {
    return std::make_unique<LinuxFileChanges>(loop);
}

}  // namespace torva
