/*
 * Works out the folder for the user's data as a path only, creating nothing on disk. The
 * environment and account lookups feed a resolver that depends on its arguments alone.
 */
#include <TorvaCore/Brand.hpp>
#include <TorvaCore/DataFolder.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace torva::DataFolder {

std::filesystem::path resolve(std::optional<std::string_view> xdgDataHome,
                              std::optional<std::string_view> home) {
    // A relative value such as "data" is ignored like an empty one, and the home folder decides.
    if (xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/') {
        return std::filesystem::path{*xdgDataHome} / Brand::name;
    }
    std::filesystem::path base{home.value_or("")};
    return base / ".local" / "share" / Brand::name;
}

namespace {
// A variable set to nothing comes back as an empty view, not as absent. The view points into the
// environment itself.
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
    // A missing account also returns 0, so `found` must be tested too. Its strings live in
    // `buffer`, hence the copy returned below.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string{found->pw_dir};
}
}  // namespace

std::optional<std::string> homeFolder() {
    const auto home = environment("HOME");
    if (home && !home->empty()) {
        return std::string{*home};
    }
    return accountHome();
}

std::filesystem::path current() {
    // Kept in a local because `resolve` gets only a view of it.
    const auto home = homeFolder();
    return resolve(environment("XDG_DATA_HOME"),
                   home ? std::optional<std::string_view>{*home} : std::nullopt);
}

}  // namespace torva::DataFolder
