// The per-user folders as this process's environment gives them: the lock marker's store and the
// attempt log beside it in the data folder.

#include <gtest/gtest.h>
#include <TorvaSystem/UserFolders.hpp>

#include <cstdlib>
#include <string>

namespace torva {
namespace {

namespace fs = std::filesystem;

TEST(UserFolders, TheMarkerStoreIsInTheDataFolder) {
    EXPECT_EQ(UserFolders::markerStore().url().filename(), "state.json");
    EXPECT_EQ(UserFolders::markerStore().url().parent_path().filename(), "Kavra");
}

TEST(UserFolders, TheAttemptLogIsBesideTheLockMarker) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/tmp/kavra-attempts-test", 1);
    EXPECT_EQ(UserFolders::attemptLog(),
              std::filesystem::path{"/tmp/kavra-attempts-test/Kavra/attempts.json"});
    if (saved) {
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace torva
