// Which PAM stacks lock the account after failed passwords, and after how many.

#include <TorvaSystem/AccountLockout.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "TempFolder.hpp"

namespace torva::test {
namespace {

TEST(AccountLockoutTest, FaillockInTheAuthStackGivesItsDenyCount) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> pam;  // file name -> contents; "kavra" is the service
        std::optional<std::string> conf;
        // Empty means that failed passwords do not lock the account through faillock.
        std::optional<std::int64_t> deny;
    };
    // A typical stack with two faillock lines, neither of which has a deny argument, so the count
    // has to come from the conf file or from the default.
    const std::string commonAuth =
        "auth required pam_faillock.so preauth\n"
        "auth [success=1 default=ignore] pam_unix.so nullok\n"
        "auth [default=die] pam_faillock.so authfail\n";
    // The count comes from a deny argument on the module's line, else from the conf file, else it
    // is 3. With "deny=4" on the line and "deny=5" in the conf, the result is 4. The conf matters
    // only if an auth line, reached directly or through includes, names the module; a conf with
    // deny 5 alone gives nothing. If several lines carry a count, the lowest wins because it locks
    // first: 6 and 4 give 4.
    const Case cases[] = {
        {"no faillock",
         {{"kavra", "@include common-auth\n"}, {"common-auth", "auth required pam_unix.so\n"}},
         "deny = 5\n",
         std::nullopt},
        {"through @include, deny from the conf",
         {{"kavra", "@include common-auth\n"}, {"common-auth", commonAuth}},
         "# deny = 9\ndeny = 5\n",
         5},
        {"no conf: the module's default",
         {{"kavra", "@include common-auth\n"}, {"common-auth", commonAuth}},
         std::nullopt,
         3},
        {"the module's argument wins",
         {{"kavra", "auth required pam_faillock.so preauth deny=4\n"}},
         "deny=5\n",
         4},
        {"a bracketed control with spaces",
         {{"kavra", "auth [success=1 default=die] pam_faillock.so authfail deny=6\n"}},
         std::nullopt,
         6},
        {"include and substack",
         {{"kavra", "auth substack system-auth\n"},
          {"system-auth", "auth include more\n"},
          {"more", "-auth required /usr/lib/security/pam_faillock.so\n"}},
         std::nullopt,
         3},
        {"commented out",
         {{"kavra",
           "#auth required pam_faillock.so\nauth required pam_unix.so # pam_faillock.so\n"}},
         std::nullopt,
         std::nullopt},
        {"only in the account stack",
         {{"kavra", "account required pam_faillock.so\n"}},
         std::nullopt,
         std::nullopt},
        {"deny 0 turns it off",
         {{"kavra", "auth required pam_faillock.so\n"}},
         "deny = 0\n",
         std::nullopt},
        {"a damaged deny: the default",
         {{"kavra", "auth required pam_faillock.so\n"}},
         "deny = lots\n",
         3},
        {"an include loop ends", {{"kavra", "@include kavra\n"}}, std::nullopt, std::nullopt},
        {"no service file", {}, "deny = 5\n", std::nullopt},
        {"an include out of the folder is not read",
         {{"kavra", "@include ../outside\n"}},
         std::nullopt,
         std::nullopt},
        // As PAM reads its files: types and controls in any case, lines continued with '\',
        // a bracketed control that ends right at the module.
        {"types in any case",
         {{"kavra", "AUTH Required pam_faillock.so deny=4\n"}},
         std::nullopt,
         4},
        {"an include in any case",
         {{"kavra", "auth Include more\n"}, {"more", "auth required pam_faillock.so deny=4\n"}},
         std::nullopt,
         4},
        {"a continued line",
         {{"kavra", "auth required \\\n    pam_faillock.so deny=4\n"}},
         std::nullopt,
         4},
        {"a bracket against the module",
         {{"kavra", "auth [default=die]pam_faillock.so deny=4\n"}},
         std::nullopt,
         4},
        {"the lowest deny of several lines",
         {{"kavra",
           "auth required pam_faillock.so preauth deny=6\nauth [default=die] pam_faillock.so "
           "authfail deny=4\n"}},
         std::nullopt,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto pam = folder / "pam.d";
        // The streams below do not create folders, so without this step the files would silently
        // not be written.
        std::filesystem::create_directories(pam);
        for (const auto& [name, text] : c.pam) {
            std::ofstream{pam / name} << text;
        }
        // A file beside the folder that would turn faillock on, were the include followed.
        std::ofstream{folder / "outside"} << "auth required pam_faillock.so\n";
        // Without a conf text no file is created, so those cases test a missing file and not an
        // empty one.
        if (c.conf) {
            std::ofstream{folder / "faillock.conf"} << *c.conf;
        }
        // The last member, the vendor folder, is left empty here, so the temporary pam.d folder is
        // the only source of stacks; the next test covers the vendor folder.
        EXPECT_EQ(AccountLockout::faillockDeny({pam, "kavra", folder / "faillock.conf", {}}),
                  c.deny);
    }
}

TEST(AccountLockoutTest, TheVendorFolderServesWhatTheAdministratorsLacks) {
    TempFolder folder;
    const auto etc = folder / "etc";
    const auto vendor = folder / "usr";
    std::filesystem::create_directories(etc);
    std::filesystem::create_directories(vendor);
    std::ofstream{vendor / "kavra"} << "@include common-auth\n";
    std::ofstream{vendor / "common-auth"} << "auth required pam_faillock.so deny=4\n";
    // The administrator's folder comes first and the vendor's last. Nothing is in the first one
    // yet, so both the service file and its include are found in the vendor folder, giving 4. No
    // conf file is written.
    AccountLockout::Files files{etc, "kavra", folder / "faillock.conf", vendor};
    EXPECT_EQ(AccountLockout::faillockDeny(files), 4);
    // The administrator's own file wins over the vendor's, include by include.
    std::ofstream{etc / "common-auth"} << "auth required pam_unix.so\n";
    // The service file still comes from the vendor folder, but its include is looked up afresh and
    // now finds the administrator's common-auth, which has no faillock line. The same Files value
    // gives a new answer, so the files are read again on each call.
    EXPECT_EQ(AccountLockout::faillockDeny(files), std::nullopt);
}

TEST(AccountLockoutTest, TheLimitIsOneBelowDeny) {
    // With deny at 5 the fifth failure locks the account, so 4 failures are the most that stay
    // below the lock. Without a deny count there is no limit to derive, and the result stays empty
    // instead of becoming a number.
    EXPECT_EQ(AccountLockout::accountLimit(5), 4);
    EXPECT_EQ(AccountLockout::accountLimit(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace torva::test
