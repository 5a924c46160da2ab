/*
 * Reads the environment and the user database and passes the values to `DataFolder`, which picks
 * the folder. `home()` is worked out afresh on each call, so a changed `HOME` moves later answers.
 * Both file functions build on `data()`, which keeps their files together.
 */
#include <TorvaCore/foundation/DataFolder.hpp>
#include <TorvaSystem/UserFolders.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace torva::UserFolders {

namespace {

// An unset variable gives nothing, but one set to empty gives an empty view. The view points into
// the environment, so changing the variable may invalidate it.
std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string_view{value};
}

std::optional<std::string> accountHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with `found` null, so both are checked. `pw_dir` points into
    // `buffer`, hence the copy returned below.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string{found->pw_dir};
}

}  // namespace

std::optional<std::string> home() {
    // Only an absolute path: a relative one names a different folder in every working folder.
    const auto value = environment("HOME");
    if (value && value->starts_with('/')) {
        return std::string{*value};
    }
    return accountHome();
}

std::filesystem::path fromEnvironment(const char* variable, std::string_view fallback) {
    const auto folder = home();
    return DataFolder::perUserFolder(
        environment(variable), folder ? std::optional<std::string_view>{*folder} : std::nullopt,
        fallback);
}

std::filesystem::path data() {
    const auto folder = home();
    return DataFolder::resolve(environment("XDG_DATA_HOME"),
                               folder ? std::optional<std::string_view>{*folder} : std::nullopt);
}

LockMarkerStore markerStore() {
    return LockMarkerStore{data() / "state.json"};
}

std::filesystem::path attemptLog() {
    return data() / "attempts.json";
}

}  // namespace torva::UserFolders
