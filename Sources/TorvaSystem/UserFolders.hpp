#pragma once
// The per-user folders of this process's user, from its environment: the one place where the
// system reads `HOME` and the XDG variables, in the role the platform's file manager plays for
// the Application Support folder. The rules themselves are TorvaCore's (DataFolder.hpp); this
// only supplies the values. Never fails; any thread.

#include <TorvaCore/guard/LockMarker.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torva::UserFolders {

/// The user's home folder: `$HOME` when it is an absolute path (as a shell's `~` takes it), else
/// the account's home from the user database, else nothing.
std::optional<std::string> home();

/// `DataFolder::perUserFolder` with the XDG variable `variable` and `home()`.
std::filesystem::path fromEnvironment(const char* variable, std::string_view fallback);

/// The data folder (`DataFolder::resolve` with `$XDG_DATA_HOME` and `home()`).
std::filesystem::path data();

/// The lock marker's store: "state.json" in the data folder. The folder is not created here.
LockMarkerStore markerStore();

/// The attempt log's file: "attempts.json" in the data folder, beside the lock marker.
std::filesystem::path attemptLog();

}  // namespace torva::UserFolders
