#include <TorvaSystem/PersistentUserDefaults.hpp>
#include <TorvaSystem/UserFolders.hpp>

#include <TorvaCore/foundation/AtomicFile.hpp>
#include <TorvaCore/foundation/DataFolder.hpp>
#include <TorvaCore/settings/PropertyList.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace torva {

namespace SettingsFolder {

namespace {
constexpr std::string_view configFallback = ".config";
}

std::filesystem::path resolve(std::optional<std::string_view> xdgConfigHome,
                              std::optional<std::string_view> home) {
    return DataFolder::perUserFolder(xdgConfigHome, home, configFallback);
}

std::filesystem::path current() {
    return UserFolders::fromEnvironment("XDG_CONFIG_HOME", configFallback);
}

}  // namespace SettingsFolder

namespace {
constexpr std::string_view extension = ".plist";
constexpr int maxAsideNames = 100;

// An exclusive lock on the settings folder while a save reads, merges and replaces a domain, so
// that saves of several processes never lose each other's keys. No file is created for it. When
// the folder cannot be locked, the save goes ahead unlocked (the old file or the new one is
// still all a reader can see).
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (fd_ >= 0) {
            ::close(fd_);  // releases the lock
        }
    }

  private:
    int fd_;
};
}  // namespace

bool PersistentUserDefaults::isValidDomainName(std::string_view name) {
    return !name.empty() && name.size() <= maxDomainNameLength && name.front() != '.' &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

PersistentUserDefaults::PersistentUserDefaults(std::filesystem::path folder, std::string domain)
    : folder_(std::move(folder)), domain_(std::move(domain)) {
    if (!isValidDomainName(domain_)) {
        throw std::invalid_argument("not a valid domain name: \"" + domain_ + "\"");
    }
    values_ = readDomain(url()).value_or(PropertyValue::Dictionary{});
}

PersistentUserDefaults::PersistentUserDefaults(std::string domain)
    : PersistentUserDefaults(SettingsFolder::current(), std::move(domain)) {}

PersistentUserDefaults::~PersistentUserDefaults() {
    if (pending_.empty()) {
        return;
    }
    try {
        synchronize();
    } catch (...) {
        // A destructor cannot report; callers that need to know call synchronize() first.
    }
}

std::filesystem::path PersistentUserDefaults::url() const {
    return folder_ / (domain_ + std::string{extension});
}

std::optional<PropertyValue::Dictionary> PersistentUserDefaults::readDomain(
    const std::filesystem::path& path) const {
    const auto bytes = readFileBounded(path, PropertyList::maxSize);
    if (!bytes) {
        return std::nullopt;
    }
    auto root = PropertyList::decode(*bytes);
    if (!root || !root->isDictionary()) {
        return std::nullopt;
    }
    return *root->dictionary();
}

std::optional<PropertyValue> PersistentUserDefaults::objectForKey(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void PersistentUserDefaults::setObject(std::string_view key, PropertyValue value) {
    pending_.insert_or_assign(std::string{key}, value);
    values_.insert_or_assign(std::string{key}, std::move(value));
}

void PersistentUserDefaults::removeObjectForKey(std::string_view key) {
    pending_.insert_or_assign(std::string{key}, std::nullopt);
    const auto it = values_.find(key);
    if (it != values_.end()) {
        values_.erase(it);
    }
}

std::optional<PropertyValue::Dictionary> PersistentUserDefaults::persistentDomainForName(
    std::string_view name) const {
    if (!isValidDomainName(name)) {
        return std::nullopt;
    }
    return readDomain(folder_ / (std::string{name} + std::string{extension}));
}

void PersistentUserDefaults::moveAside(const std::filesystem::path& path) const {
    for (int i = 0; i < maxAsideNames; ++i) {
        std::filesystem::path aside = path;
        aside += i == 0 ? ".corrupt" : ".corrupt." + std::to_string(i);
        std::error_code error;  // set for a missing file too: the type tells
        if (std::filesystem::symlink_status(aside, error).type() ==
            std::filesystem::file_type::not_found) {
            std::filesystem::rename(path, aside);
            return;
        }
    }
    throw std::filesystem::filesystem_error("cannot keep the damaged domain file aside", path,
                                            std::make_error_code(std::errc::file_exists));
}

void PersistentUserDefaults::synchronize() {
    const auto path = url();
    if (pending_.empty()) {
        values_ = readDomain(path).value_or(PropertyValue::Dictionary{});
        return;
    }
    std::filesystem::create_directories(folder_);
    const FolderLock lock{folder_};
    auto onDisk = readDomain(path);
    auto merged = onDisk.value_or(PropertyValue::Dictionary{});
    for (const auto& [key, value] : pending_) {
        if (value) {
            merged.insert_or_assign(key, *value);
        } else if (const auto it = merged.find(key); it != merged.end()) {
            merged.erase(it);
        }
    }
    // Encode first: a value the format cannot hold must not cost the damaged file its name.
    const std::string bytes = PropertyList::encode(PropertyValue{merged});
    if (!onDisk) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(path, error);
        if (status.type() != std::filesystem::file_type::not_found) {
            // Something is there that is not a readable domain: keep it, never overwrite it.
            moveAside(path);
        }
    }
    writeFileAtomically(path, bytes);
    pending_.clear();
    values_ = std::move(merged);
}

}  // namespace torva
