// kavra-auth: checks the password of the user who runs it with PAM, service "kavra", and answers
// with its exit status. The lock's password check runs it once per check, so that PAM and its
// modules live in a process of their own that cannot take the app down, and that the app kills
// when it takes too long.
//
// Protocol. No arguments (any is refused). Standard input, a pipe: the password's bytes up to
// end of file, taken exactly (no newline is removed). Exit status: 0 accepted; 1 rejected; 2 the
// check could not be made, with one line on standard output saying why. Nothing else is ever
// printed, and never the password.
//
// A password longer than SecretText::maxBytes, or with a zero byte in it (PAM takes C strings and
// would check only what comes before it), is rejected without asking PAM. The account is always
// the one of the real user id (getpwuid(getuid())), never one named by the input.
//
// The password is read into pages of its own, locked against swapping, left out of core dumps
// and wiped before exit; PAM gets a copy of its own to free, as its conversation requires.

#include <TorvaSystem/SecretText.hpp>

#include <security/pam_appl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int accepted = 0;
constexpr int rejected = 1;
constexpr int unavailable = 2;

constexpr const char* service = "kavra";

int cannotCheck(const std::string& reason) {
    std::fputs(reason.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return unavailable;
}

/// Standard input up to its end, or up to one byte more than a password may have: in a page of
/// its own, locked, out of core dumps, and wiped when this ends.
class LockedInput {
  public:
    static constexpr std::size_t capacity = 4096;
    static_assert(capacity > torva::SecretText::maxBytes + 1);

    LockedInput() {
        void* memory =
            ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) {
            bytes_ = static_cast<char*>(memory);
            ::madvise(bytes_, capacity, MADV_DONTDUMP);
            locked_ = ::mlock(bytes_, capacity) == 0;
        }
    }
    LockedInput(const LockedInput&) = delete;
    LockedInput& operator=(const LockedInput&) = delete;
    ~LockedInput() {
        if (bytes_ != nullptr) {
            ::explicit_bzero(bytes_, capacity);
            if (locked_) {
                ::munlock(bytes_, capacity);
            }
            ::munmap(bytes_, capacity);
        }
    }

    bool valid() const { return bytes_ != nullptr; }

    /// Reads until end of file or until more than maxBytes have come. False on a read error.
    bool read(int fd) {
        const std::size_t limit = torva::SecretText::maxBytes + 1;
        while (size_ < limit) {
            const ssize_t got = ::read(fd, bytes_ + size_, limit - size_);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                break;
            }
            size_ += static_cast<std::size_t>(got);
        }
        bytes_[size_] = '\0';
        return true;
    }

    bool tooLong() const { return size_ > torva::SecretText::maxBytes; }
    bool hasZeroByte() const { return std::memchr(bytes_, '\0', size_) != nullptr; }
    const char* text() const { return bytes_; }
    std::size_t size() const { return size_; }

  private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    bool locked_ = false;
};

struct Conversation {
    const LockedInput* password = nullptr;
};

void freeResponses(pam_response* responses, int count) {
    for (int i = 0; i < count; ++i) {
        if (responses[i].resp != nullptr) {
            ::explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

/// Answers every hidden prompt with the password (a copy PAM frees); messages are taken without
/// an answer; a visible prompt (a question the person would have to see) cannot be answered.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || responses == nullptr) {
        return PAM_CONV_ERR;
    }
    const auto& conversation = *static_cast<const Conversation*>(data);
    auto* replies = static_cast<pam_response*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF: {
                const LockedInput& password = *conversation.password;
                auto* copy = static_cast<char*>(std::malloc(password.size() + 1));
                if (copy == nullptr) {
                    freeResponses(replies, count);
                    return PAM_BUF_ERR;
                }
                std::memcpy(copy, password.text(), password.size() + 1);
                replies[i].resp = copy;
                break;
            }
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                break;
            default:
                freeResponses(replies, count);
                return PAM_CONV_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

/// The folders PAM reads service files from: pam_wrapper's when it is active (the tests), else
/// the system's and the vendor's.
bool serviceInstalled() {
    const char* wrapper = std::getenv("PAM_WRAPPER");
    const char* wrapperFolder = std::getenv("PAM_WRAPPER_SERVICE_DIR");
    const bool wrapped = wrapper != nullptr && std::string_view{wrapper} == "1" &&
                         wrapperFolder != nullptr && *wrapperFolder != '\0';
    const std::string folders[] = {wrapped ? wrapperFolder : "/etc/pam.d",
                                   wrapped ? "" : "/usr/lib/pam.d"};
    for (const auto& folder : folders) {
        struct stat status {};
        if (!folder.empty() && ::stat((folder + "/" + service).c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            return true;
        }
    }
    return false;
}

int check(const char* user, const LockedInput& password) {
    Conversation conversation{&password};
    const pam_conv conv{converse, &conversation};
    pam_handle_t* handle = nullptr;
    int result = ::pam_start(service, user, &conv, &handle);
    if (result != PAM_SUCCESS) {
        return cannotCheck(std::string{"PAM could not start the service \""} + service + "\".");
    }
    int answer = unavailable;
    std::string reason;
    result = ::pam_authenticate(handle, 0);
    if (result == PAM_AUTH_ERR || result == PAM_MAXTRIES) {
        answer = rejected;
    } else if (result != PAM_SUCCESS) {
        reason = std::string{"PAM could not check the password: "} +
                 ::pam_strerror(handle, result) + ".";
    } else {
        result = ::pam_acct_mgmt(handle, 0);
        if (result == PAM_SUCCESS) {
            answer = accepted;
        } else if (result == PAM_NEW_AUTHTOK_REQD) {
            reason = "The password is right but has expired: change it, then unlock.";
        } else {
            reason = std::string{"The account may not log in now: "} +
                     ::pam_strerror(handle, result) + ".";
        }
    }
    ::pam_end(handle, result);
    return answer == unavailable ? cannotCheck(reason) : answer;
}

}  // namespace

int main(int argc, char**) {
    // No core dumps, and no tracing by the user's other processes.
    ::prctl(PR_SET_DUMPABLE, 0);
    if (argc != 1) {
        return cannotCheck("kavra-auth takes no arguments: it reads the password from its input.");
    }
    if (::isatty(STDIN_FILENO) == 1) {
        return cannotCheck("kavra-auth reads the password from a pipe, not from a terminal.");
    }
    LockedInput password;
    if (!password.valid() || !password.read(STDIN_FILENO)) {
        return cannotCheck("kavra-auth could not read the password.");
    }
    if (!serviceInstalled()) {
        return cannotCheck(std::string{"The PAM service \""} + service + "\" is not installed.");
    }
    if (password.tooLong() || password.hasZeroByte()) {
        return rejected;
    }
    const passwd* account = ::getpwuid(::getuid());
    if (account == nullptr || account->pw_name == nullptr) {
        return cannotCheck("The user database has no account for user id " +
                           std::to_string(::getuid()) + ".");
    }
    return check(account->pw_name, password);
}
