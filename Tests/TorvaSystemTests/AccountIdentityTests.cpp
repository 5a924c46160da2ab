// The account's name and picture: the decisions with an account held in memory and picture files
// in a temporary home and icons folder; the Linux backend against the real account database and a
// stand-in account service on a private system bus.

#include <TorvaSystem/AccountIdentity.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/BusLink.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <Support/AccountServiceStandIn.hpp>
#include <Support/FakeAccount.hpp>
#include <Support/SessionWorld.hpp>
#include <Support/StandaloneBackends.hpp>
#include <Support/TempFolder.hpp>

namespace torva::test {
namespace {

using namespace std::string_literals;

// The s suffix on these literals keeps the embedded NUL bytes; converted from a plain C string,
// the PNG sample would end after its 8-byte signature.
const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string jpeg = "\xff\xd8\xff\xe0\0\x10JFIF\0"s;
const std::string gif = "GIF89a\1\0\1\0"s;

// Creates the parent folders first, so a case can name a nested path without preparing it. An
// existing file is replaced, and binary mode writes the bytes unchanged.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream{path, std::ios::binary} << bytes;
}

TEST(AccountIdentityTest, FullNameIsTheGecosNameElseTheLoginName) {
    struct Case {
        std::string name;
        std::optional<AccountRecord> record;
        std::string expected;
    };
    auto account = [](std::string gecos) {
        return AccountRecord{"ada", std::move(gecos), "/home/ada"};
    };
    // The last resort when neither a full name nor a login name is known: the numeric user id as
    // text.
    const std::string uid = std::to_string(::getuid());
    // The name is the part of the gecos field before the first comma, with blanks trimmed at both
    // ends. If nothing is left, as with "   ,Room 12", the login name takes over, and if that is
    // empty or there is no record, the user id does.
    const Case cases[] = {
        {"plain name", account("Ada Lovelace"), "Ada Lovelace"},
        {"name with details", account("Ada Lovelace,Room 12,555-1234,555-9876,other"),
         "Ada Lovelace"},
        {"empty details", account("Ada Lovelace,,,"), "Ada Lovelace"},
        {"empty", account(""), "ada"},
        {"details only", account(",Room 12,555-1234"), "ada"},
        {"blank name", account("   ,Room 12"), "ada"},
        {"surrounding blanks", account("  Ada Lovelace \t,x"), "Ada Lovelace"},
        {"non-ASCII", account("Zoë Ünal-Çelik,,,"), "Zoë Ünal-Çelik"},
        {"unreadable account", std::nullopt, uid},
        {"no name at all", AccountRecord{"", "", "/"}, uid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAccount port;
        port.record = c.record;
        EXPECT_EQ(AccountIdentity::fullName(port), c.expected);
    }
}

TEST(AccountIdentityTest, ImageTypeComesFromTheFirstBytes) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<ImageType> expected;
    };
    // The type depends on the content alone, and a short match is not enough. Seven of the eight
    // PNG signature bytes fail, as does text that merely starts with BM. RIFF and ftyp are
    // containers shared with sound and video, so the format name that follows decides: WEBP is
    // accepted and WAVE is not, avif is accepted and isom is not.
    const Case cases[] = {
        {"PNG", png, ImageType::png},
        {"JPEG", jpeg, ImageType::jpeg},
        {"GIF87a", "GIF87a.."s, ImageType::gif},
        {"GIF89a", gif, ImageType::gif},
        {"TIFF little-endian", "II*\0...."s, ImageType::tiff},
        {"TIFF big-endian", "MM\0*...."s, ImageType::tiff},
        {"BMP", "BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s, ImageType::bmp},
        {"WebP", "RIFF\0\0\0\0WEBPVP8 "s, ImageType::webp},
        {"HEIC",
         "\0\0\0\x18"
         "ftypheic\0\0\0\0"s,
         ImageType::heic},
        {"HEIF (mif1)",
         "\0\0\0\x18"
         "ftypmif1\0\0\0\0"s,
         ImageType::heic},
        {"AVIF",
         "\0\0\0\x1c"
         "ftypavif\0\0\0\0"s,
         ImageType::avif},
        {"empty", "", std::nullopt},
        {"text", "hello, world", std::nullopt},
        {"PNG cut short", png.substr(0, 7), std::nullopt},
        {"BM text", "BM is not a bitmap header", std::nullopt},
        {"RIFF WAVE", "RIFF\0\0\0\0WAVEfmt "s, std::nullopt},
        {"MP4 video",
         "\0\0\0\x18"
         "ftypisom\0\0\0\0"s,
         std::nullopt},
        {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AccountIdentity::imageType(c.bytes), c.expected);
    }
}

// The three places, in order, with a temporary home and icons folder.
TEST(AccountIdentityTest, PictureIsTheFirstPlaceThatHoldsAnImage) {
    struct Case {
        std::string name;
        // Sets up the files and the service's answer for one case; it runs after the default
        // account record is in place, so it can also change that record.
        std::function<void(const std::filesystem::path& root, FakeAccount& port)> prepare;
        // Which file wins ("service", "folder", "face"), or empty for no picture.
        std::string expected;
        std::optional<ImageType> type;
    };
    // The order is the account service's icon, then the file named after the login in the icons
    // folder, then .face in the home folder. A place whose file is missing or is not an image is
    // passed over, and the search goes on to the next.
    const Case cases[] = {
        {"service icon",
         [](const auto& root, FakeAccount& port) {
             // All three places hold a valid image, each of another type, so both the bytes and
             // the type show which one was taken.
             writeFile(root / "service", png);
             writeFile(root / "icons/ada", jpeg);
             writeFile(root / "home/.face", gif);
             port.serviceIcons["ada"] = root / "service";
         },
         "service", ImageType::png},
        {"service icon not an image: the icons folder",
         [](const auto& root, FakeAccount& port) {
             writeFile(root / "service", "not an image");
             writeFile(root / "icons/ada", jpeg);
             port.serviceIcons["ada"] = root / "service";
         },
         "icons/ada", ImageType::jpeg},
        {"service icon missing: ~/.face",
         [](const auto& root, FakeAccount& port) {
             writeFile(root / "home/.face", gif);
             port.serviceIcons["ada"] = root / "service";
         },
         "home/.face", ImageType::gif},
        {"no service answer: the icons folder",
         [](const auto& root, FakeAccount&) { writeFile(root / "icons/ada", png); }, "icons/ada",
         ImageType::png},
        {"another user's icon is not taken",
         [](const auto& root, FakeAccount&) { writeFile(root / "icons/bob", png); },
         "",
         {}},
        {"~/.face not an image",
         [](const auto& root, FakeAccount&) { writeFile(root / "home/.face", "#!/bin/sh\n"); },
         "",
         {}},
        {"~/.face empty",
         [](const auto& root, FakeAccount&) { writeFile(root / "home/.face", ""); },
         "",
         {}},
        {"~/.face a folder",
         [](const auto& root, FakeAccount&) {
             std::filesystem::create_directories(root / "home/.face");
         },
         "",
         {}},
        {"~/.face a FIFO is refused without waiting",
         [](const auto& root, FakeAccount&) {
             // mkfifo does not create parent folders, so the home folder has to exist first.
             // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would
             // hang the test instead of failing it.
             std::filesystem::create_directories(root / "home");
             ASSERT_EQ(::mkfifo((root / "home/.face").c_str(), 0600), 0);
         },
         "",
         {}},
        {"~/.face a link to an image",
         [](const auto& root, FakeAccount&) {
             writeFile(root / "home/.face.icon", png);
             // The link target is relative and resolves against the folder that holds the link.
             // The expected source is the path of the link, not of the file it points to.
             std::filesystem::create_symlink(".face.icon", root / "home/.face");
         },
         "home/.face", ImageType::png},
        {"~/.face at the size cap",
         [](const auto& root, FakeAccount&) {
             // The PNG bytes plus filler come to exactly maxPictureSize, which is still accepted;
             // the next case adds a single byte and is refused. The filler does no harm because
             // the type is read from the first bytes.
             writeFile(root / "home/.face",
                       png + std::string(AccountIdentity::maxPictureSize - png.size(), 'x'));
         },
         "home/.face", ImageType::png},
        {"~/.face over the size cap",
         [](const auto& root, FakeAccount&) {
             writeFile(root / "home/.face",
                       png + std::string(AccountIdentity::maxPictureSize - png.size() + 1, 'x'));
         },
         "",
         {}},
        {"nothing anywhere", [](const auto&, FakeAccount&) {}, "", {}},
        {"login name that is not a file name",
         [](const auto& root, FakeAccount& port) {
             // The icon's file name is built from the login name, and ".." would lead out of the
             // icons folder, so such a name must give no picture.
             port.record->loginName = "..";
             writeFile(root / "icons/..", png);
         },
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        FakeAccount port;
        // Home points into the temporary folder, which keeps the real user's .face out of the
        // result.
        port.record = AccountRecord{"ada", "Ada Lovelace", root / "home"};
        c.prepare(root.path(), port);
        const auto picture = AccountIdentity::picture(port, root / "icons");
        if (c.expected.empty()) {
            EXPECT_EQ(picture, std::nullopt);
            continue;
        }
        // Stops the test before the optional is dereferenced below.
        ASSERT_TRUE(picture.has_value());
        const auto file = root / c.expected;
        // The winning file is read back from disk, so the comparison covers its full content,
        // including the large file at the size cap.
        std::ifstream in{file, std::ios::binary};
        const std::string bytes{std::istreambuf_iterator<char>{in},
                                std::istreambuf_iterator<char>{}};
        EXPECT_EQ(picture->bytes, bytes);
        EXPECT_EQ(picture->type, c.type);
        EXPECT_EQ(picture->source, file);
    }
}

TEST(AccountIdentityTest, WithoutAnAccountThereIsNoPicture) {
    TempFolder root;
    writeFile(root / "icons/ada", png);
    FakeAccount port;
    // No record is set on the port, so there is no login name to look up. The image in the icons
    // folder must not be picked up, and the service must not even be asked.
    EXPECT_EQ(AccountIdentity::picture(port, root / "icons"), std::nullopt);
    EXPECT_TRUE(port.serviceQueries.empty());
}

// --- the Linux backend ------------------------------------------------------------------------

// Sets an environment variable for the test's duration.
class ScopedVariable {
  public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not stay valid once the variable changes. The environment belongs to the whole process,
    // so the new value is seen by all code that runs while this object lives.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            previous_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    // A copy would restore the variable a second time, possibly after someone else had set it
    // anew.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        // A variable that was not set before is removed again rather than left empty, since the
        // two can mean different things to its readers.
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty means that the variable did not exist, as opposed to an empty string.
    std::optional<std::string> previous_;
};

TEST(LinuxAccountTest, RecordIsTheAccountDatabasesWithHomeFromTheEnvironment) {
    // The entry belongs to the C library and must not be freed. It supplies the expected values,
    // so the test works under whichever account runs it.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // The port is made once, before HOME is changed, so the two blocks below also show that HOME
    // is read at each call and not remembered from construction.
    const auto port = makeAccountPort();
    {
        ScopedVariable home{"HOME", "/tmp/kavra-home"};
        const auto record = port->currentAccount();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->loginName, entry->pw_name);
        EXPECT_EQ(record->gecos, entry->pw_gecos);
        EXPECT_EQ(record->home, "/tmp/kavra-home");
    }
    {
        // A relative HOME is not usable as a home folder, so the record falls back to the one in
        // the account database.
        ScopedVariable home{"HOME", "relative/home"};
        const auto record = port->currentAccount();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->home, entry->pw_dir);
    }
    EXPECT_EQ(AccountIdentity::loginName(*port), entry->pw_name);
}

TEST(LinuxAccountTest, IconFileComesFromTheAccountService) {
    TempFolder folder;
    AccountServiceStandIn service{folder.path()};
    writeFile(folder / "ada.png", png);
    service.addUser("ada", (folder / "ada.png").string());
    service.addUser("bob", "");
    ScopedVariable bus{"DBUS_SYSTEM_BUS_ADDRESS", service.address()};
    const auto port = makeAccountPort();

    EXPECT_EQ(port->serviceIconFile("ada"), folder / "ada.png");
    EXPECT_EQ(port->serviceIconFile("bob"), std::nullopt);    // no picture
    EXPECT_EQ(port->serviceIconFile("carol"), std::nullopt);  // no such user
}

TEST(LinuxAccountTest, PictureThroughTheServiceForTheCurrentUser) {
    TempFolder folder;
    AccountServiceStandIn service{folder.path()};
    // The port is made, and asked for the login name, before the bus address is set further down.
    // That works only as long as it connects no earlier than its first query to the service.
    const auto port = makeAccountPort();
    const auto login = AccountIdentity::loginName(*port);
    writeFile(folder / "face.png", png);
    service.addUser(login, (folder / "face.png").string());
    ScopedVariable bus{"DBUS_SYSTEM_BUS_ADDRESS", service.address()};
    // Neither this home folder nor the icons folder is ever created, so the service is the one
    // place the picture can come from.
    ScopedVariable home{"HOME", (folder / "home").string()};

    const auto picture = AccountIdentity::picture(*port, folder / "icons");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->bytes, png);
    EXPECT_EQ(picture->type, ImageType::png);
}

TEST(LinuxAccountTest, TheServicesChangeNoticeIsHeardOnTheLoop) {
    TempFolder folder;
    AccountServiceStandIn service{folder.path()};
    service.addUser("ada", "");
    ScopedVariable bus{"DBUS_SYSTEM_BUS_ADDRESS", service.address()};
    // Declared before the port and the watch, so it is destroyed after both of them.
    MainLoop loop;
    const auto port =
        makeAccountPort(std::make_shared<sdbus::BusLink>(loop, sdbus::BusLink::Kind::system));
    int heard = 0;
    // The returned handle keeps the subscription alive. The callback captures the counter by
    // reference, so the counter has to outlive the handle.
    auto watch = port->watchChanges([&] { ++heard; });
    service.changed("ada");
    // The notice arrives through the loop, so the loop has to run before the counter can change.
    EXPECT_TRUE(runUntil(loop, [&] { return heard == 1; }));
    // Dropping the handle ends the subscription; the second notice below must not raise the
    // counter.
    watch.reset();
    service.changed("ada");
    // A round trip to the service after its second notice: had the notice been for us, it is
    // here now, and dispatched below.
    EXPECT_EQ(port->serviceIconFile("ada"), std::nullopt);
    // A timeout of 0 handles what is already pending without waiting. One call dispatches at most
    // one event source, so a few rounds are made to let a late notice through before the count is
    // checked.
    for (int round = 0; round < 3; ++round) {
        sd_event_run(loop.native(), 0);
    }
    EXPECT_EQ(heard, 1);
}

TEST(LinuxAccountTest, NoAccountServiceMeansNoServiceIcon) {
    TempFolder folder;
    // A bus address where nothing listens, then a bus where nobody serves the accounts.
    {
        // The socket path lies in the temporary folder and is never created, so connecting fails.
        // The failure must show as a missing icon, not as an error.
        ScopedVariable bus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "none").string()};
        EXPECT_EQ(makeAccountPort()->serviceIconFile("root"), std::nullopt);
    }
    // Here the connection itself succeeds and the query is what fails, since no one on this bus
    // owns the service's name. Each check makes a new port, so no connection from the first part
    // is carried over.
    harness::PrivateBus empty{folder / "empty-bus"};
    ScopedVariable bus{"DBUS_SYSTEM_BUS_ADDRESS", empty.address()};
    EXPECT_EQ(makeAccountPort()->serviceIconFile("root"), std::nullopt);
}

}  // namespace
}  // namespace torva::test
