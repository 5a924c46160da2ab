// Changes to one file through inotify, on the loop: what a settings save does (written aside,
// renamed into place), a plain write, a removal, other files of the folder, and a folder that
// appears only later.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempFolder.hpp"

namespace torva::test {
namespace {

struct LinuxFileChangesTest : ::testing::Test {
    TempFolder folder;
    MainLoop loop;
    std::unique_ptr<FileChangesPort> port = makeFileChangesPort(loop);
    int changes = 0;

    /// Runs the loop until a change is reported (false after five seconds).
    bool changed() {
        const int before = changes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (changes == before && std::chrono::steady_clock::now() < deadline) {
            sd_event_run(loop.native(), 50'000);
        }
        return changes > before;
    }
    /// Runs what is due on the loop now, reports included: the kernel queues an event before
    /// the write or rename that causes it returns.
    void settle() {
        while (sd_event_run(loop.native(), 0) > 0) {
        }
    }
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream{path} << text;
    }
};

TEST_F(LinuxFileChangesTest, ASaveAWriteAndARemovalAreReportedOtherFilesAreNot) {
    const auto settings = folder / "Kavra" / "net.kavralabs.Kavra.plist";
    std::filesystem::create_directories(settings.parent_path());
    const auto watch = port->watch(settings, [&] { ++changes; });

    // Saved as the settings store saves: aside, then renamed into place.
    write(settings.parent_path() / "net.kavralabs.Kavra.plist.tmp", "<plist/>");
    settle();
    EXPECT_EQ(changes, 0) << "the file aside is another file";
    std::filesystem::rename(settings.parent_path() / "net.kavralabs.Kavra.plist.tmp", settings);
    EXPECT_TRUE(changed());

    write(settings, "<plist></plist>");
    EXPECT_TRUE(changed());
    write(settings.parent_path() / "other.plist", "x");
    settle();
    const int now = changes;
    std::filesystem::remove(settings);
    EXPECT_TRUE(changed());
    EXPECT_EQ(changes, now + 1);
}

TEST_F(LinuxFileChangesTest, AFolderThatAppearsLaterIsFollowed) {
    const auto settings = folder / "config" / "Kavra" / "net.kavralabs.Kavra.plist";
    const auto watch = port->watch(settings, [&] { ++changes; });
    std::filesystem::create_directories(settings.parent_path());
    settle();
    write(settings, "<plist/>");
    EXPECT_TRUE(changed());

    // The folder removed and made again: still followed.
    std::filesystem::remove_all(folder / "config");
    settle();
    std::filesystem::create_directories(settings.parent_path());
    settle();
    write(settings, "<plist/>");
    EXPECT_TRUE(changed());
}

TEST_F(LinuxFileChangesTest, AFolderSwappedALinkedFolderAndAnOverflowAreFollowed) {
    const auto settings = folder / "config" / "Kavra" / "settings.plist";
    std::filesystem::create_directories(settings.parent_path());
    const auto watch = port->watch(settings, [&] { ++changes; });

    // The folder swapped for another that holds the file already: a change.
    std::filesystem::create_directories(folder / "next");
    write(folder / "next" / "settings.plist", "<plist/>");
    std::filesystem::rename(settings.parent_path(), folder / "old");
    std::filesystem::rename(folder / "next", settings.parent_path());
    EXPECT_TRUE(changed());
    write(settings, "<plist></plist>");
    EXPECT_TRUE(changed());

    // The folder replaced by a link to a folder elsewhere.
    std::filesystem::remove_all(settings.parent_path());
    settle();
    std::filesystem::create_directories(folder / "elsewhere");
    std::filesystem::create_directory_symlink(folder / "elsewhere", settings.parent_path());
    settle();
    write(folder / "elsewhere" / "settings.plist", "<plist/>");
    EXPECT_TRUE(changed());

    // More events than the kernel queues (distinct ones: it merges repeats): lost ones may have
    // been the file's, so a change.
    std::ifstream limit{"/proc/sys/fs/inotify/max_queued_events"};
    int queued = 16'384;
    limit >> queued;
    for (int i = 0; i <= queued; ++i) {
        write(folder / "elsewhere" / ("other-" + std::to_string(i)), "");
    }
    EXPECT_TRUE(changed());
}

TEST_F(LinuxFileChangesTest, AnEndedWatchReportsNothing) {
    const auto settings = folder / "settings.plist";
    auto watch = port->watch(settings, [&] { ++changes; });
    // A second watch, kept, is the barrier: its report shows the kernel's events were read.
    int others = 0;
    const auto kept = port->watch(settings, [&] { ++others; });
    watch.reset();
    write(settings, "x");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (others == 0 && std::chrono::steady_clock::now() < deadline) {
        sd_event_run(loop.native(), 50'000);
    }
    EXPECT_EQ(others, 1);
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace torva::test
