#pragma once
// The one way this system writes a file: whole and atomically.
//
// `writeFileAtomically(path, bytes)`:
// 1. creates the folder of `path` with its missing parents (default permissions);
// 2. writes the bytes to a new temporary file in that same folder (".NAME.PID.XXXXXX", mode 0600);
// 3. flushes it to disk, renames it over `path`, and flushes the folder.
// A reader in another process sees the old file or the new one, never a partial one; a crash or
// power loss at any point leaves the old file or the new one. A writer killed between steps 2 and
// 3 leaves its temporary file behind; the next successful write to the same path removes such
// leftovers of writers that are no longer running, so no stray temporary file survives it.
//
// Fails by throwing the error of the failing call unchanged: std::filesystem::filesystem_error
// from creating the folder, std::system_error (errno, system category) from open, write, fsync
// or rename. On failure the temporary file is removed and `path` is untouched.
// Thread-safe; several processes may write the same path (the last rename wins).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torva {

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

/// Reads at most `limit` bytes of a regular file. Gives nothing when the file is missing,
/// unreadable, not a regular file, or larger than `limit`. Never throws.
std::optional<std::string> readFileBounded(const std::filesystem::path& path, std::size_t limit);

}  // namespace torva
