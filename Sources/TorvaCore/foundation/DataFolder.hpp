#pragma once
// Where the system keeps its files for the current user: the folder "Kavra" in the user's data
// folder, `$XDG_DATA_HOME/Kavra` (when that variable holds an absolute path), else
// `$HOME/.local/share/Kavra`, else the same under the account's home folder from the user
// database. The lock marker and the attempt log live here.
//
// Only the rules live here, as pure functions of the values; TorvaSystem's UserFolders reads the
// environment and applies them. Never fails: with no usable home at all the folder is relative
// (".local/share/Kavra"), which keeps every caller working.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torva::DataFolder {

std::filesystem::path resolve(std::optional<std::string_view> xdgDataHome,
                              std::optional<std::string_view> home);

/// The rule of every per-user folder of the system: `XDG/Kavra` when the XDG variable's value is
/// an absolute path, else `HOME/fallback/Kavra` (the data folder's fallback is ".local/share",
/// the settings folder's ".config").
std::filesystem::path perUserFolder(std::optional<std::string_view> xdgValue,
                                    std::optional<std::string_view> home,
                                    std::string_view fallback);

}  // namespace torva::DataFolder
