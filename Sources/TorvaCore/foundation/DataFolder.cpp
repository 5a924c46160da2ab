/*
 * Composes per-user folder paths as plain values, touching neither the environment nor the file
 * system.
 */
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/foundation/DataFolder.hpp>

#include <string>

namespace torva::DataFolder {

namespace {
constexpr std::string_view dataFallback = ".local/share";
}

std::filesystem::path perUserFolder(std::optional<std::string_view> xdgValue,
                                    std::optional<std::string_view> home,
                                    std::string_view fallback) {
    // An empty or relative value counts as unset. The empty test must come before front(), which
    // is undefined on an empty view.
    if (xdgValue && !xdgValue->empty() && xdgValue->front() == '/') {
        return std::filesystem::path{*xdgValue} / Brand::name;
    }
    // fallback must be relative, since appending an absolute path would discard the home folder.
    return std::filesystem::path{home.value_or("")} / fallback / Brand::name;
}

std::filesystem::path resolve(std::optional<std::string_view> xdgDataHome,
                              std::optional<std::string_view> home) {
    return perUserFolder(xdgDataHome, home, dataFallback);
}

}  // namespace torva::DataFolder
