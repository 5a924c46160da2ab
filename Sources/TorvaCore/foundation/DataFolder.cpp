#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/foundation/DataFolder.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace torva::DataFolder {

namespace {
constexpr std::string_view dataFallback = ".local/share";
}

std::filesystem::path perUserFolder(std::optional<std::string_view> xdgValue,
                                    std::optional<std::string_view> home,
                                    std::string_view fallback) {
    if (xdgValue && !xdgValue->empty() && xdgValue->front() == '/') {
        return std::filesystem::path{*xdgValue} / Brand::name;
    }
    return std::filesystem::path{home.value_or("")} / fallback / Brand::name;
}

std::filesystem::path resolve(std::optional<std::string_view> xdgDataHome,
                              std::optional<std::string_view> home) {
    return perUserFolder(xdgDataHome, home, dataFallback);
}

namespace {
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

std::filesystem::path perUserFolderFromEnvironment(const char* variable,
                                                   std::string_view fallback) {
    const auto home = homeFolder();
    return perUserFolder(environment(variable),
                         home ? std::optional<std::string_view>{*home} : std::nullopt, fallback);
}

std::filesystem::path current() {
    return perUserFolderFromEnvironment("XDG_DATA_HOME", dataFallback);
}

}  // namespace torva::DataFolder
