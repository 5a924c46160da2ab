// The per-user folders as this process's environment gives them: the lock marker's store and the
// attempt log beside it in the data folder.

#include <gtest/gtest.h>
#include <TorvaSystem/UserFolders.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace torva {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable (or unsets it, for nothing) for one scope.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* saved = std::getenv(name)) {
            saved_ = saved;
        }
        set(value);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { set(saved_); }

  private:
    void set(const std::optional<std::string>& value) const {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> saved_;
};

std::string accountHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// A relative or empty HOME would put the lock marker and the attempt log wherever the process
// happens to run: only an absolute one is taken, else the account's home.
TEST(UserFolders, TakesOnlyAnAbsoluteHome) {
    const ScopedVariable noDataHome{"XDG_DATA_HOME", std::nullopt};
    struct Case {
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {"/tmp/kavra-home", "/tmp/kavra-home"},
        {"relative/home", accountHome()},
        {".", accountHome()},
        {"", accountHome()},
        {std::nullopt, accountHome()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)"));
        const ScopedVariable home{"HOME", c.home};
        EXPECT_EQ(UserFolders::home().value_or(""), c.expected);
        EXPECT_TRUE(UserFolders::attemptLog().is_absolute()) << UserFolders::attemptLog();
    }
}

TEST(UserFolders, TheMarkerStoreIsInTheDataFolder) {
    EXPECT_EQ(UserFolders::markerStore().url().filename(), "state.json");
    EXPECT_EQ(UserFolders::markerStore().url().parent_path().filename(), "Kavra");
}

TEST(UserFolders, TheAttemptLogIsBesideTheLockMarker) {
    const ScopedVariable dataHome{"XDG_DATA_HOME", "/tmp/kavra-attempts-test"};
    EXPECT_EQ(UserFolders::attemptLog(),
              std::filesystem::path{"/tmp/kavra-attempts-test/Kavra/attempts.json"});
}

}  // namespace
}  // namespace torva
