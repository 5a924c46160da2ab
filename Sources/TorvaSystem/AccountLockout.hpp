#pragma once
// Whether the system locks the account after failed passwords, and after how many: pam_faillock
// in the PAM stack the password check uses, with its `deny` count (an argument on the module's
// line, else `deny` in faillock.conf, else the module's default of 3; 0 turns it off). The lock
// stops taking passwords before that count, so that nobody at the keyboard can lock the owner
// out of the account.
//
// Reads the files each call (world-readable ones); a file that cannot be read counts as empty.
// Never throws; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace torva::AccountLockout {

struct Files {
    /// The PAM configuration folder.
    std::filesystem::path pamFolder = "/etc/pam.d";
    /// The password check's PAM service.
    std::string service = "kavra";
    std::filesystem::path faillockConf = "/etc/security/faillock.conf";
    /// The distribution's PAM folder, read for a file the administrator's folder lacks.
    std::filesystem::path vendorFolder = "/usr/lib/pam.d";
};

/// pam_faillock's `deny` when the service's `auth` stack (followed through `@include`,
/// `include` and `substack`, to a depth of 8) runs pam_faillock; nothing when it does not, or
/// when `deny` is 0. Read as PAM reads its files: types and controls in any case, a line ending
/// in '\' continued on the next, a bracketed control ending at its first ']'. Several faillock
/// lines: the lowest `deny` among them.
std::optional<std::int64_t> faillockDeny(const Files& files = {});

/// The back-off's account limit for a `deny` count: one below it (the failures the account
/// takes without being locked), or nothing for no faillock.
std::optional<std::int64_t> accountLimit(std::optional<std::int64_t> deny);

}  // namespace torva::AccountLockout
