#pragma once
// The user-defaults store on disk: one property-list file per domain, "DOMAIN.plist", in the
// settings folder `$XDG_CONFIG_HOME/Kavra/` (when that variable holds an absolute path), else
// `$HOME/.config/Kavra/`, else the same under the account's home folder. This is the platform's
// user-defaults service for Linux; the settings of TorvaCore see it only as a `UserDefaults`.
// It lives here rather than in TorvaCore because it is an operating-system service with files of
// its own (TorvaCore's files are the lock marker and the attempt log); the property-list format
// itself is TorvaCore's (PropertyList.hpp).
//
// Reading: a store reads its file when it is made and on `synchronize()`. Files in XML and in
// binary form are read; a missing file is an empty domain; a damaged or foreign file (not a
// property list, not a dictionary at the top, larger than PropertyList::maxSize, unreadable)
// reads as an empty domain too. Reading never fails.
//
// Writing: the writers change the domain in memory and remember the keys they changed;
// `synchronize()` saves them: it reads the file again, applies the remembered changes over what
// it finds (so keys another process wrote meanwhile survive), and writes the whole domain in the
// binary form with `writeFileAtomically`, so no crash leaves a half-written domain. A file in the
// way that cannot be read as a domain is never overwritten: it is first renamed to
// "DOMAIN.plist.corrupt" (or ".corrupt.1", ".corrupt.2", ... when that name is taken). Changes
// not yet saved when the store is destroyed are saved then, and errors of that last save are
// dropped; callers that need to know call `synchronize()` themselves.
//
// Domain names: a domain name becomes a file name, so it must be a single path component that
// cannot point elsewhere: not empty, at most `maxDomainNameLength` bytes, no '/', no NUL, not
// starting with '.' (which also rules out "." and ".."). Other names are refused with
// std::invalid_argument by the constructor, and give none from `persistentDomainForName`.
//
// One thread at a time per store. Several processes may use one domain: a save holds an
// exclusive lock (flock) on the settings folder from reading the file to replacing it, so
// concurrent saves of different keys all survive, and the last save of a key wins.

#include <TorvaCore/settings/UserDefaults.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace torva {

namespace SettingsFolder {

/// The pure rule: `$XDG_CONFIG_HOME/Kavra` when absolute, else `HOME/.config/Kavra`.
std::filesystem::path resolve(std::optional<std::string_view> xdgConfigHome,
                              std::optional<std::string_view> home);

/// The folder for the current process's user.
std::filesystem::path current();

}  // namespace SettingsFolder

class PersistentUserDefaults final : public UserDefaults {
  public:
    static constexpr std::size_t maxDomainNameLength = 200;

    /// The domain `domain` in `folder`. Throws std::invalid_argument for a name that is not a
    /// valid domain name. The folder is created on the first save.
    PersistentUserDefaults(std::filesystem::path folder, std::string domain);
    /// The domain `domain` in the settings folder of the current user.
    explicit PersistentUserDefaults(std::string domain);
    ~PersistentUserDefaults() override;

    static bool isValidDomainName(std::string_view name);

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& domain() const { return domain_; }
    /// "DOMAIN.plist" in the folder.
    std::filesystem::path url() const;

    std::optional<PropertyValue> objectForKey(std::string_view key) const override;
    void setObject(std::string_view key, PropertyValue value) override;
    void removeObjectForKey(std::string_view key) override;
    PropertyValue::Dictionary dictionaryRepresentation() const override { return values_; }
    /// The domain "NAME.plist" in this store's folder, read now; none when the name is not a
    /// valid domain name or the file is missing, damaged or foreign.
    std::optional<PropertyValue::Dictionary> persistentDomainForName(
        std::string_view name) const override;

    /// Saves the changes made since the last save (when there are any) and reads the file again.
    /// Throws the error of the failing step unchanged: std::filesystem::filesystem_error (the
    /// folder, moving a damaged file aside), std::system_error (writing),
    /// std::invalid_argument (a value the file format cannot hold; PropertyList.hpp). After a
    /// failure the changes stay pending and the file is as it was.
    void synchronize();

    /// Whether changes are waiting for `synchronize()`.
    bool hasUnsavedChanges() const { return !pending_.empty(); }

  private:
    std::optional<PropertyValue::Dictionary> readDomain(const std::filesystem::path& path) const;
    void moveAside(const std::filesystem::path& path) const;

    std::filesystem::path folder_;
    std::string domain_;
    PropertyValue::Dictionary values_;
    // Keys changed since the last save: the new value, or none for a removal.
    std::map<std::string, std::optional<PropertyValue>, std::less<>> pending_;
};

}  // namespace torva
