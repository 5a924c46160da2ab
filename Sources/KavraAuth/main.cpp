// kavra-auth: checks the password of the user who runs it with PAM, service "kavra", carries PAM's
// own conversation (its messages, its further questions) to the caller, and answers with its exit
// status. The lock's password check runs it once per check, so that PAM and its modules live in a
// process of their own that cannot take the app down, and that the app kills when it takes too
// long.
//
// Protocol. No arguments (any is refused). Standard input (a pipe or a socket, never a terminal)
// and standard output carry records [1 byte type][4 bytes length, big-endian][payload of at most
// SecretText::maxBytes] (TorvaSystem/PasswordHelperRecords.hpp). In: `P` the typed password,
// first and required; `A` the answer to the latest question, read only when one was asked. Out:
// `I`/`E` PAM's info and error messages; `H`/`V` a hidden or visible question with PAM's prompt,
// after which an `A` is awaited; `U` why the check cannot be made, just before exit status 2.
//
// The first hidden prompt of the run is answered with the password, without a question; every
// later prompt, hidden or visible, is asked. The end of the input when an answer is needed fails
// PAM's conversation (status 2, "PAM asked a question the cover cannot show."), and so does a
// prompt of a kind the protocol does not carry. A caller that writes only `P` and closes its end
// thus gets exactly what the password alone decides: 0, 1 or 2.
//
// Exit status: 0 accepted (pam_authenticate, then pam_acct_mgmt); 1 rejected; 2 the check could
// not be made. Nothing but records is ever written, and never the password or an answer.
//
// A password or answer longer than SecretText::maxBytes (refused from its header, never read), or
// with a zero byte in it (PAM takes C strings and would check only what comes before it), is
// rejected without being handed to PAM. The account is always the one of the real user id
// (getpwuid(getuid())), never one named by the input; PAM_RUSER names it too, and PAM_TTY is the X
// display (DISPLAY, when it has the form of a display name), as screen lockers set them.
//
// The password and every answer are read into pages of their own, locked against swapping, left
// out of core dumps and wiped; PAM gets a copy of its own to free, as its conversation requires.

#include <TorvaSystem/PasswordHelperRecords.hpp>
#include <TorvaSystem/SecretText.hpp>

#include <security/pam_appl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace Records = torva::PasswordHelperRecords;

constexpr int accepted = 0;
constexpr int rejected = 1;
constexpr int unavailable = 2;

constexpr const char* service = "kavra";

/// The longest DISPLAY taken for PAM_TTY.
constexpr std::size_t displayLimit = 64;

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

/// One record on standard output, its text cut to the longest payload. False when it could not
/// be written (the caller has stopped reading).
bool send(char type, std::string_view text) {
    text = text.substr(0, Records::maxPayload);
    const auto header = Records::header(type, text.size());
    std::string record(header.begin(), header.end());
    record.append(text);
    return writeAll(STDOUT_FILENO, record);
}

int cannotCheck(const std::string& reason) {
    send(Records::unavailable, reason);
    return unavailable;
}

/// Reads up to `size` bytes, fewer only at the end of the input; nothing on a read error.
std::optional<std::size_t> readUpTo(int fd, void* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t part = ::read(fd, static_cast<char*>(into) + got, size - got);
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part < 0) {
            return std::nullopt;
        }
        if (part == 0) {
            break;
        }
        got += static_cast<std::size_t>(part);
    }
    return got;
}

/// One record's payload from the input: in a page of its own, locked, out of core dumps, and
/// wiped when it is read again, cleared or destroyed.
class LockedRecord {
  public:
    enum class Read { record, end, tooLong, broken };

    static constexpr std::size_t capacity = 4096;
    static_assert(capacity > Records::maxPayload + 1);

    LockedRecord() {
        void* memory =
            ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) {
            bytes_ = static_cast<char*>(memory);
            ::madvise(bytes_, capacity, MADV_DONTDUMP);
            locked_ = ::mlock(bytes_, capacity) == 0;
        }
    }
    LockedRecord(const LockedRecord&) = delete;
    LockedRecord& operator=(const LockedRecord&) = delete;
    ~LockedRecord() {
        if (bytes_ != nullptr) {
            clear();
            if (locked_) {
                ::munlock(bytes_, capacity);
            }
            ::munmap(bytes_, capacity);
        }
    }

    bool valid() const { return bytes_ != nullptr; }

    /// The next record: `end` when the input ends before it starts, `broken` when it ends inside
    /// it or cannot be read, `tooLong` (payload left unread) when its header announces more than
    /// maxPayload bytes.
    Read read(int fd) {
        clear();
        Records::Header header{};
        const auto got = readUpTo(fd, header.data(), header.size());
        if (!got || (*got > 0 && *got < header.size())) {
            return Read::broken;
        }
        if (*got == 0) {
            return Read::end;
        }
        type_ = static_cast<char>(header[0]);
        const std::uint32_t length = Records::announcedLength(header);
        if (length > Records::maxPayload) {
            return Read::tooLong;
        }
        const auto payload = readUpTo(fd, bytes_, length);
        if (!payload || *payload < length) {
            clear();
            return Read::broken;
        }
        size_ = length;
        return Read::record;
    }

    void clear() {
        ::explicit_bzero(bytes_, capacity);
        size_ = 0;
    }

    char type() const { return type_; }
    bool hasZeroByte() const { return std::memchr(bytes_, '\0', size_) != nullptr; }
    /// A copy for PAM, which frees it; nothing when memory runs out.
    char* copyForPam() const {
        auto* copy = static_cast<char*>(std::malloc(size_ + 1));
        if (copy != nullptr) {
            std::memcpy(copy, bytes_, size_);
            copy[size_] = '\0';
        }
        return copy;
    }

  private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    char type_ = 0;
    bool locked_ = false;
};

/// What went wrong in PAM's conversation, the first time something did.
enum class Failure {
    none,
    /// A question nobody answers: the input ended, the output is gone, or a prompt of a kind the
    /// protocol does not carry.
    unanswerable,
    /// An answer PAM must not see: too long, or with a zero byte.
    refusedAnswer,
    /// Input that is not an answer record.
    unreadableAnswer,
};

struct Conversation {
    const LockedRecord* password = nullptr;
    LockedRecord* answer = nullptr;
    bool passwordGiven = false;
    Failure failure = Failure::none;

    void fail(Failure reason) {
        if (failure == Failure::none) {
            failure = reason;
        }
    }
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

/// Sends the question and reads its answer into a copy for PAM; PAM_SUCCESS, or the reason why
/// there is no answer (also noted in the conversation).
int ask(Conversation& conversation, char type, const char* prompt, char** reply) {
    if (!send(type, prompt)) {
        conversation.fail(Failure::unanswerable);
        return PAM_CONV_ERR;
    }
    LockedRecord& answer = *conversation.answer;
    switch (answer.read(STDIN_FILENO)) {
        case LockedRecord::Read::end:
            conversation.fail(Failure::unanswerable);
            return PAM_CONV_ERR;
        case LockedRecord::Read::tooLong:
            conversation.fail(Failure::refusedAnswer);
            return PAM_CONV_ERR;
        case LockedRecord::Read::broken:
            conversation.fail(Failure::unreadableAnswer);
            return PAM_CONV_ERR;
        case LockedRecord::Read::record:
            break;
    }
    if (answer.type() != Records::answer) {
        answer.clear();
        conversation.fail(Failure::unreadableAnswer);
        return PAM_CONV_ERR;
    }
    if (answer.hasZeroByte()) {
        answer.clear();
        conversation.fail(Failure::refusedAnswer);
        return PAM_CONV_ERR;
    }
    *reply = answer.copyForPam();
    answer.clear();
    return *reply != nullptr ? PAM_SUCCESS : PAM_BUF_ERR;
}

/// Answers the first hidden prompt with the password (a copy PAM frees) and asks the caller every
/// later one; passes messages on.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || responses == nullptr) {
        return PAM_CONV_ERR;
    }
    auto& conversation = *static_cast<Conversation*>(data);
    auto* replies = static_cast<pam_response*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        const char* text = messages[i]->msg != nullptr ? messages[i]->msg : "";
        int result = PAM_SUCCESS;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                if (!conversation.passwordGiven) {
                    conversation.passwordGiven = true;
                    replies[i].resp = conversation.password->copyForPam();
                    result = replies[i].resp != nullptr ? PAM_SUCCESS : PAM_BUF_ERR;
                } else {
                    result = ask(conversation, Records::hiddenQuestion, text, &replies[i].resp);
                }
                break;
            case PAM_PROMPT_ECHO_ON:
                result = ask(conversation, Records::visibleQuestion, text, &replies[i].resp);
                break;
            case PAM_ERROR_MSG:
                send(Records::error, text);  // a caller that does not read loses only the text
                break;
            case PAM_TEXT_INFO:
                send(Records::info, text);
                break;
            default:
                conversation.fail(Failure::unanswerable);
                result = PAM_CONV_ERR;
                break;
        }
        if (result != PAM_SUCCESS) {
            freeResponses(replies, count);
            return result;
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

/// DISPLAY when it has the form of an X display name, [HOST]:NUMBER[.SCREEN], in printable
/// characters without spaces and at most displayLimit bytes (HOST may hold slashes: a socket's
/// path); nothing otherwise.
std::optional<std::string> displayName() {
    const char* value = std::getenv("DISPLAY");
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string_view name{value};
    const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    const std::size_t colon = name.rfind(':');
    if (name.size() > displayLimit || colon == std::string_view::npos ||
        !std::all_of(name.begin(), name.end(), printable)) {
        return std::nullopt;
    }
    const std::string_view number = name.substr(colon + 1);
    const std::size_t dot = number.find('.');
    const std::string_view display = number.substr(0, dot);
    const std::string_view screen =
        dot == std::string_view::npos ? std::string_view{"0"} : number.substr(dot + 1);
    if (display.empty() || screen.empty() || !std::all_of(display.begin(), display.end(), digit) ||
        !std::all_of(screen.begin(), screen.end(), digit)) {
        return std::nullopt;
    }
    return std::string{name};
}

/// The answer when PAM said no: what the conversation's failure means, else what PAM's result
/// does.
int refused(const Conversation& conversation, pam_handle_t* handle, int result, bool account) {
    switch (conversation.failure) {
        case Failure::unanswerable:
            return cannotCheck(Records::unanswerableReason);
        case Failure::refusedAnswer:
            return rejected;
        case Failure::unreadableAnswer:
            return cannotCheck("kavra-auth could not read the answer to PAM's question.");
        case Failure::none:
            break;
    }
    if (!account) {
        if (result == PAM_AUTH_ERR || result == PAM_MAXTRIES) {
            return rejected;
        }
        return cannotCheck(std::string{"PAM could not check the password: "} +
                           ::pam_strerror(handle, result) + ".");
    }
    if (result == PAM_NEW_AUTHTOK_REQD) {
        return cannotCheck("The password is right but has expired: change it, then unlock.");
    }
    return cannotCheck(std::string{"The account may not log in now: "} +
                       ::pam_strerror(handle, result) + ".");
}

int check(const char* user, const LockedRecord& password, LockedRecord& answer) {
    Conversation conversation{&password, &answer};
    const pam_conv conv{converse, &conversation};
    pam_handle_t* handle = nullptr;
    int result = ::pam_start(service, user, &conv, &handle);
    if (result != PAM_SUCCESS) {
        return cannotCheck(std::string{"PAM could not start the service \""} + service + "\".");
    }
    // As screen lockers tell PAM: who asks, and at which display.
    ::pam_set_item(handle, PAM_RUSER, user);
    if (const auto display = displayName()) {
        ::pam_set_item(handle, PAM_TTY, display->c_str());
    }
    int answerStatus = accepted;
    result = ::pam_authenticate(handle, 0);
    if (result != PAM_SUCCESS) {
        answerStatus = refused(conversation, handle, result, false);
    } else {
        result = ::pam_acct_mgmt(handle, 0);
        if (result != PAM_SUCCESS) {
            answerStatus = refused(conversation, handle, result, true);
        }
    }
    ::pam_end(handle, result);
    return answerStatus;
}

}  // namespace

int main(int argc, char**) {
    // No core dumps, and no tracing by the user's other processes.
    ::prctl(PR_SET_DUMPABLE, 0);
    // A caller that stops reading fails the conversation; it must not kill the helper.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 1) {
        return cannotCheck("kavra-auth takes no arguments: it reads the password from its input.");
    }
    if (::isatty(STDIN_FILENO) == 1) {
        return cannotCheck("kavra-auth reads the password from a pipe, not from a terminal.");
    }
    LockedRecord password;
    LockedRecord answer;
    if (!password.valid() || !answer.valid()) {
        return cannotCheck("kavra-auth could not read the password.");
    }
    const LockedRecord::Read read = password.read(STDIN_FILENO);
    if ((read != LockedRecord::Read::record && read != LockedRecord::Read::tooLong) ||
        password.type() != Records::password) {
        return cannotCheck("kavra-auth could not read the password.");
    }
    if (!serviceInstalled()) {
        return cannotCheck(std::string{"The PAM service \""} + service + "\" is not installed.");
    }
    if (read == LockedRecord::Read::tooLong || password.hasZeroByte()) {
        return rejected;
    }
    const passwd* account = ::getpwuid(::getuid());
    if (account == nullptr || account->pw_name == nullptr) {
        return cannotCheck("The user database has no account for user id " +
                           std::to_string(::getuid()) + ".");
    }
    return check(account->pw_name, password, answer);
}
