// The app ids of windows from the files: the desktop entries of a temporary XDG tree, the cgroup
// of a fake /proc, and of a real child process.

#include <TorvaCore/settings/LinuxAppIds.hpp>
#include <TorvaSystem/AppIds.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <Support/RunProcess.hpp>
#include <Support/TempFolder.hpp>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace torva {
namespace {

using Entries = std::vector<LinuxAppIds::DesktopEntry>;
namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream{path, std::ios::binary} << text;
}

std::string app(const std::string& startupWMClass = {}, const std::string& more = {}) {
    return "[Desktop Entry]\nType=Application\nName=App\nExec=app\n" +
           (startupWMClass.empty() ? "" : "StartupWMClass=" + startupWMClass + "\n") + more;
}

// Three folders as XDG_DATA_HOME and XDG_DATA_DIRS give them, with what users, packages and
// Flatpak leave in them.
class AppIdsTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // The user's folder.
        write(home / "org.signal.Signal.desktop", app("", "Hidden=true\n"));
        write(home / "thunderbird.desktop", app("MyThunderbird"));
        write(home / "kde4/konsole.desktop", app("konsole"));
        write(home / "a/b/c/d/e/f/g/h/eight.desktop", app());
        write(home / "a/b/c/d/e/f/g/h/i/nine.desktop", app());
        write(home / ".hidden/secret.desktop", app());
        write(home / "notes.txt", app());
        write(elsewhere / "real.desktop", app("Exported"));
        fs::create_symlink(elsewhere / "real.desktop", home / "org.example.Exported.desktop");
        fs::create_directory_symlink(elsewhere, home / "linked");
        fs::create_directory_symlink(".", home / "loop");
        fs::create_symlink(elsewhere / "gone.desktop", home / "dangling.desktop");
        // Neither blocks nor shadows the same id further on.
        ASSERT_EQ(::mkfifo((home / "fifo.desktop").c_str(), 0600), 0);
        write(home / "big.desktop", app("Big") + std::string((1 << 20) + 1, '#'));
        // The system's folders.
        write(system / "org.signal.Signal.desktop", app("signal"));
        write(system / "thunderbird.desktop", app("thunderbird"));
        write(system / "fifo.desktop", app("FromSystem"));
        write(system / "big.desktop", app("SmallEnough"));
        write(system / "org.gnome.Evolution.desktop", app());
        write(system / "web-link.desktop", "[Desktop Entry]\nType=Link\nURL=https://example.org\n");
        write(system / "broken.desktop",
              "\x7f"
              "ELF" +
                  std::string(64, '\0'));
        write(flatpak / "org.gnome.Evolution.desktop", app("ShadowedByTheSystem"));
        write(flatpak / "com.slack.Slack.desktop", app("Slack"));
    }

    test::TempFolder folder;
    fs::path home = folder / "home/applications";
    fs::path system = folder / "usr/share/applications";
    fs::path flatpak = folder / "flatpak/exports/share/applications";
    fs::path elsewhere = folder / "elsewhere";
    std::vector<fs::path> folders{home, system, flatpak};
};

TEST_F(AppIdsTree, TheFirstFileOfAnIdDecidesIt) {
    const Entries expected{
        {"a-b-c-d-e-f-g-h-eight", ""},
        {"kde4-konsole", "konsole"},
        {"org.example.Exported", "Exported"},
        {"thunderbird", "MyThunderbird"},
        {"big", "SmallEnough"},
        {"fifo", "FromSystem"},
        {"org.gnome.Evolution", ""},
        {"com.slack.Slack", "Slack"},
    };
    EXPECT_EQ(AppIds::readEntries(folders), expected);
}

TEST_F(AppIdsTree, FoldersThatAreMissingOrFilesAreNothing) {
    write(folder / "plain-file", "not a folder");
    EXPECT_EQ(AppIds::readEntries({folder / "missing", folder / "plain-file"}), Entries{});
    EXPECT_EQ(AppIds::readEntries({}), Entries{});
}

// The unit first, even where the window's class names another installed app; else the window's
// properties.
TEST_F(AppIdsTree, TheUnitBeforeTheWindowsProperties) {
    const fs::path proc = folder / "proc";
    const std::string apps = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    write(proc / "4242/cgroup", apps + "app-gnome-org.gnome.Evolution-4242.scope\n");
    write(proc / "4343/cgroup", "0::/user.slice/user-1000.slice/session-2.scope\n");
    write(proc / "4444/cgroup", apps + "app-gnome-..\\x2f..\\x2fetc-4444.scope\n");
    fs::create_directories(proc / "4545");
    ASSERT_EQ(::mkfifo((proc / "4545/cgroup").c_str(), 0600), 0);
    AppIds::Resolver resolver{{folders, proc}};
    struct Case {
        const char* name;
        pid_t pid;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"an app's unit", 4242, "org.gnome.Evolution"},
        {"a terminal's session", 4343, "com.slack.Slack"},
        {"a unit that makes no id", 4444, "com.slack.Slack"},
        {"a cgroup that is a FIFO", 4545, "com.slack.Slack"},
        {"a process that has gone", 4646, "com.slack.Slack"},
        {"no pid", 0, "com.slack.Slack"},
        {"a negative pid", -1, "com.slack.Slack"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolver.appIdOf(c.pid, "slack", "Slack", ""), c.id);
    }
    EXPECT_EQ(resolver.appIdOf(4343, "xterm", "XTerm", ""), std::nullopt);
}

/// Sets the times of `path` and every folder under it (not through links) to long ago, as of a
/// tree installed before the resolver started.
void settle(const fs::path& path) {
    const timespec longAgo[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    std::vector<fs::path> folders{path};
    for (const auto& entry : fs::recursive_directory_iterator{path}) {
        if (entry.is_directory() && !entry.is_symlink()) {
            folders.push_back(entry.path());
        }
    }
    for (const auto& folder : folders) {
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), longAgo, AT_SYMLINK_NOFOLLOW), 0) << folder;
    }
}

// An app installed while Kavra runs is named by its entry: a folder that changed (a file added,
// removed or renamed in it, a folder created) is read again at the next question, the others
// are not read again. Nobody need say so.
TEST_F(AppIdsTree, EntriesAreReadAgainWhenTheirFoldersChanged) {
    const fs::path created = folder / "later/applications";
    std::vector<fs::path> watched = folders;
    watched.push_back(created);
    settle(folder.path());
    AppIds::Resolver resolver{{watched, folder / "proc"}};
    EXPECT_EQ(resolver.appIdOf(1, "", "Zulip", ""), std::nullopt);

    // A file changed in place leaves its folder as it was: not read again.
    write(system / "org.gnome.Evolution.desktop", app("Zulip"));
    settle(system);
    EXPECT_EQ(resolver.appIdOf(1, "", "Zulip", ""), std::nullopt);

    struct Case {
        const char* name;
        std::function<void()> change;
        std::string windowClass;
        std::optional<std::string> id;
    };
    const std::vector<Case> cases{
        {"an entry installed", [&] { write(home / "org.zulip.Zulip.desktop", app("Zulip")); },
         "Zulip", "org.zulip.Zulip"},
        {"an entry removed", [&] { fs::remove(home / "org.zulip.Zulip.desktop"); }, "Zulip",
         "org.gnome.Evolution"},
        {"in a subfolder", [&] { write(home / "kde4/okular.desktop", app("Okular")); }, "Okular",
         "kde4-okular"},
        {"a folder that was missing",
         [&] { write(created / "org.example.New.desktop", app("New")); }, "New", "org.example.New"},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(resolver.appIdOf(1, "", c.windowClass, ""), c.id) << c.name;
        settle(folder.path());
    }
    EXPECT_EQ(resolver.folders(), watched);
}

// The cgroup of a process we start, read by the resolver from the real /proc, says what the pure
// rules make of that same file: an app id when this test runs in an app's unit, else nothing,
// and then the window's properties decide.
TEST_F(AppIdsTree, ARealChildProcess) {
    test::ChildProcess child{{"/bin/sleep", "30"}, {}};
    std::ifstream in{"/proc/" + std::to_string(child.pid()) + "/cgroup"};
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    const auto fromUnit = LinuxAppIds::fromCgroup(text.str());
    EXPECT_EQ(AppIds::cgroupAppId(child.pid()), fromUnit);
    AppIds::Resolver resolver{{folders, "/proc"}};
    EXPECT_EQ(resolver.appIdOf(child.pid(), "slack", "Slack", ""),
              fromUnit.value_or("com.slack.Slack"));
}

TEST(AppIdsTest, FoldersFromTheEnvironment) {
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>{value} : std::nullopt;
    };
    const auto dataHome = keep("XDG_DATA_HOME");
    const auto dataDirs = keep("XDG_DATA_DIRS");
    ::setenv("XDG_DATA_HOME", "/x", 1);
    ::setenv("XDG_DATA_DIRS", "/a:relative:/b", 1);
    EXPECT_EQ(AppIds::applicationFolders(),
              (std::vector<fs::path>{"/x/applications", "/a/applications", "/b/applications"}));
    for (const auto& [name, value] :
         {std::pair{"XDG_DATA_HOME", dataHome}, std::pair{"XDG_DATA_DIRS", dataDirs}}) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
}

}  // namespace
}  // namespace torva
