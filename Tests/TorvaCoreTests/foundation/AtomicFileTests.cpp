/*
 * Exercises writing a file by way of a temporary one beside it, and reading with a size limit,
 * against real folders. Each test works in its own TempFolder and checks both the file's content
 * and the folder's listing, since a forgotten temporary file shows up only in the listing.
 * Temporary names carry the writer's process id, which decides whether a later write clears them
 * away.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <TorvaCore/foundation/AtomicFile.hpp>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "TempFolder.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;

// Sorted because directory iteration has no specified order; names starting with a dot are
// included.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, CreatesMissingFoldersAndReplacesWholeFiles) {
    test::TempFolder temp;
    const auto path = temp / "a" / "b" / "file.json";
    writeFileAtomically(path, "first, longer content");
    // Shorter than the first text, so leftover bytes would show if the old file were merely
    // overwritten from its start.
    writeFileAtomically(path, "second");
    EXPECT_EQ(readFileBounded(path, 1024), "second");
    EXPECT_EQ(entries(path.parent_path()), std::vector<std::string>{"file.json"});
}

TEST(AtomicFile, RemovesTemporariesOfWritersThatDied) {
    test::TempFolder temp;
    const auto path = temp / "state.json";
    // A writer killed between writing aside and renaming leaves its temporary file behind.
    const pid_t child = ::fork();
    if (child == 0) {
        // The unnamed stream closes at the end of this statement, which puts the byte on disk
        // before _exit, as that flushes no C++ streams.
        std::ofstream{temp / (".state.json." + std::to_string(::getpid()) + ".AbC123")} << "{";
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // Another writer's live temporary file, and files that only look alike, are left alone.
    const std::string live = ".state.json." + std::to_string(::getppid()) + ".XyZ789";
    std::ofstream{temp / live} << "{";
    std::ofstream{temp / ".state.json.notapid.AbC123"} << "{";
    std::ofstream{temp / ".other.json.1.AbC123"} << "{";
    // Confirms the child really left its file, making four with the three written here.
    ASSERT_EQ(entries(temp.path()).size(), 4u);

    writeFileAtomically(path, "{}");
    EXPECT_EQ(entries(temp.path()),
              (std::vector<std::string>{".other.json.1.AbC123", live, ".state.json.notapid.AbC123",
                                        "state.json"}));
}

TEST(AtomicFile, PassesErrorsOnAndKeepsTheOldFile) {
    test::TempFolder temp;
    // A file where a folder should be: creating the folder fails.
    std::ofstream{temp / "plain"} << "x";
    EXPECT_THROW(writeFileAtomically(temp / "plain" / "file", "data"), fs::filesystem_error);

    // A folder where the file should be: the rename fails, and nothing is left behind.
    fs::create_directories(temp / "taken" / "inner");
    // Caught by hand rather than with EXPECT_THROW, because the error code matters as well as the
    // type.
    try {
        writeFileAtomically(temp / "taken", "data");
        FAIL() << "expected an error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }
    EXPECT_EQ(entries(temp.path()), (std::vector<std::string>{"plain", "taken"}));
    EXPECT_EQ(readFileBounded(temp / "plain", 10), "x");
}

TEST(AtomicFile, BoundedReadsRefuseWhatIsNotASmallRegularFile) {
    test::TempFolder temp;
    writeFileAtomically(temp / "small", std::string(100, 'a'));
    // The limit is inclusive: 100 bytes fit a limit of 100, while a limit of 99 yields nothing
    // rather than a shortened text.
    EXPECT_EQ(readFileBounded(temp / "small", 100)->size(), 100u);
    EXPECT_FALSE(readFileBounded(temp / "small", 99));
    EXPECT_FALSE(readFileBounded(temp / "missing", 100));
    EXPECT_FALSE(readFileBounded(temp.path(), 100));
    // A device that never reaches end of file, so reading it to the end would not finish.
    EXPECT_FALSE(readFileBounded("/dev/zero", 100));
    EXPECT_EQ(readFileBounded(temp / "small", 1000), std::string(100, 'a'));
}

}  // namespace
}  // namespace torva
