// kavractl whoami as a black box: the account database's names, and the picture from a temporary
// home and icons folder, with no account service on the system bus.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include <Support/RunProcess.hpp>
#include <Support/TempFolder.hpp>

namespace torva::test {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// The s suffix makes a std::string that keeps the NUL bytes; a plain literal would end at the
// first one. The constant is 16 bytes long: 8 of signature, 4 of chunk length and 4 of chunk type.
const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;

class WhoamiTest : public ::testing::Test {
  protected:
    // Puts the command first and the icons folder last, around the test's own arguments. Both
    // folders lie inside folder_, so a picture of the account running the tests can't change the
    // result.
    ProcessResult whoami(std::vector<std::string> arguments, const fs::path& home = "home") {
        arguments.insert(arguments.begin(), "whoami");
        arguments.insert(arguments.end(), {"--icons-folder", (folder_ / "icons").string()});
        return runKavractl(
            arguments, {},
            {{"HOME", (folder_ / home).string()},
             {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()}});
    }
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before a test starts kavractl.
    void write(const fs::path& name, const std::string& bytes) {
        fs::create_directories((folder_ / name).parent_path());
        std::ofstream{folder_ / name, std::ios::binary} << bytes;
    }
    // Works out the name from the account entry on its own: the GECOS text up to its first comma,
    // or the login name if that part is empty. "Ann Lee,Room 5" gives "Ann Lee"; ",Room 5" gives
    // the login name. With no comma, find returns npos and substr keeps the whole text.
    static std::string expectedFullName(const passwd& entry) {
        std::string gecos = entry.pw_gecos;
        gecos = gecos.substr(0, gecos.find(','));
        return gecos.empty() ? std::string{entry.pw_name} : gecos;
    }

    TempFolder folder_;
    // Null if the user has no account entry, so tests that read it assert first. It points to
    // storage owned by the C library, which a later getpw call in this process may overwrite.
    const passwd* entry_ = ::getpwuid(::getuid());
};

TEST_F(WhoamiTest, ShowsNamesAndThePictureFromHome) {
    ASSERT_NE(entry_, nullptr);
    write("home/.face", png + "rest of the image");
    const ProcessResult json = whoami({"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto out = nlohmann::json::parse(json.out);
    EXPECT_EQ(out["fullName"], expectedFullName(*entry_));
    EXPECT_EQ(out["loginName"], entry_->pw_name);
    // The text added to the header is 17 bytes long, so the size expected is 16 + 17 = 33.
    EXPECT_EQ(out["picture"], (nlohmann::json{{"type", "png"},
                                              {"size", png.size() + 17},
                                              {"file", (folder_ / "home/.face").string()}}));

    const ProcessResult text = whoami({});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "full name: " + expectedFullName(*entry_) + "\nlogin name: " +
                            entry_->pw_name + "\npicture: png, " + std::to_string(png.size() + 17) +
                            " bytes, " + (folder_ / "home/.face").string() + "\n");
}

TEST_F(WhoamiTest, IconsFolderComesBeforeHome) {
    ASSERT_NE(entry_, nullptr);
    write("home/.face", png);
    // The file in the icons folder is named after the login name, with no extension. Its content
    // is 6 + 4 = 10 bytes, the NULs included, and is a GIF so that the type shows which of the two
    // files was chosen.
    write(fs::path{"icons"} / entry_->pw_name, "GIF89a\1\0\1\0"s);
    const ProcessResult json = whoami({"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto out = nlohmann::json::parse(json.out);
    EXPECT_EQ(out["picture"]["type"], "gif");
    EXPECT_EQ(out["picture"]["size"], 10);
}

TEST_F(WhoamiTest, AFaceThatIsNotAnImageIsNoPicture) {
    write("home/.face", "just some text\n");
    const ProcessResult json = whoami({"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // A file of the wrong kind is no error: the command still exits 0, and the picture key is
    // null.
    EXPECT_TRUE(nlohmann::json::parse(json.out)["picture"].is_null());

    const ProcessResult text = whoami({});
    EXPECT_NE(text.out.find("\npicture: none\n"), std::string::npos) << text.out;
}

TEST_F(WhoamiTest, TextThatIsNotUtf8StillGivesJson) {
    // A home folder named in another encoding (Latin-1 "Zoë"): the picture's file name is not
    // UTF-8, and the JSON shows it with the replacement character instead of failing.
    const fs::path home = "Zo\xeb";
    write(home / ".face", png);
    const ProcessResult json = whoami({"--json"}, home);
    ASSERT_EQ(json.status, 0) << json.err;
    const auto out = nlohmann::json::parse(json.out);
    EXPECT_EQ(out["picture"]["type"], "png");
    // The single byte EB becomes the three bytes EF BF BD, which is U+FFFD in UTF-8; the rest of
    // the path is unchanged.
    EXPECT_EQ(out["picture"]["file"], (folder_ / "Zo\xef\xbf\xbd/.face").string());

    const ProcessResult text = whoami({}, home);
    ASSERT_EQ(text.status, 0) << text.err;
    // Plain text output carries the file name's raw bytes, with no replacement.
    EXPECT_NE(text.out.find((folder_ / home / ".face").string()), std::string::npos) << text.out;
}

}  // namespace
}  // namespace torva::test
