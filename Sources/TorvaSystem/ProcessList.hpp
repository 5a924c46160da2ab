#pragma once
// Whether some process runs a given executable: the main app uses it to see whether its crash
// guard is up; kavractl reports it.
//
// Both sides are resolved (symbolic links and relative parts removed; a path that cannot be
// resolved is compared as it stands) and compared exactly. A process whose executable has been
// removed from disk (Linux reports " (deleted)" after its path) does not run the file now at
// that path. Processes whose executable cannot be read (other users', kernel threads, ones that
// just ended) are skipped. Never fails: when nothing can be listed the answer is false.
// Synchronous; any thread.

#include <TorvaSystem/ports/ProcessTablePort.hpp>

#include <filesystem>

namespace torva::ProcessList {

bool isRunning(const std::filesystem::path& executable, ProcessTablePort& port);

}  // namespace torva::ProcessList
