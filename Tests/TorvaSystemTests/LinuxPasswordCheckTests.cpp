// The password check: the real backend running the real kavra-auth against the real PAM library
// (pam_wrapper points it at a service folder of the test's, where pam_matrix checks a password
// file and the tests' own module, pam_kavra_test, asks and tells what its arguments say);
// kavra-auth alone, as a caller that writes only the password sees it; and the backend alone with
// stand-in helpers that crash, hang, are killed, talk out of turn, or tell what they were given.

#include <gtest/gtest.h>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/PasswordHelperRecords.hpp>
#include <TorvaSystem/SecretText.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <Support/RunProcess.hpp>
#include <Support/TempFolder.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace torva {

// Readable failures: gtest finds these by the types' namespace.
void PrintTo(const PasswordResult& result, std::ostream* out) {
    // The text is looked up by the verdict's numeric value, so the array must keep the order of
    // the enumerators and have an entry for each; a value past the third would read beyond its
    // end.
    constexpr const char* verdicts[] = {"accepted", "rejected", "unavailable"};
    *out << verdicts[static_cast<int>(result.verdict)] << " \"" << result.reason << '"';
}
void PrintTo(const PasswordMessage& message, std::ostream* out) {
    *out << (message.kind == PasswordMessage::Kind::info ? "info" : "error") << " \""
         << message.text << '"';
}
void PrintTo(const PasswordQuestion& question, std::ostream* out) {
    *out << (question.echo == PasswordQuestion::Echo::hidden ? "hidden" : "visible") << " \""
         << question.text << '"';
}

namespace {

using namespace std::chrono_literals;
using Verdict = PasswordResult::Verdict;
using Kind = PasswordMessage::Kind;
using Echo = PasswordQuestion::Echo;
namespace Records = PasswordHelperRecords;
using Records::Record;

// The folder is the multiarch one for x86-64. SetUp checks that the file exists, so a machine
// without it fails there with a plain message instead of with odd verdicts from PAM.
constexpr const char* pamMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
// Expected in two places: as the payload of kavra-auth's own `U` record, and as the reason in the
// port's result when nobody can show a question.
const std::string unanswerable = Records::unanswerableReason;

// Asks the account database for the real user id and does not read USER, which a build environment
// may leave out or set differently. An id without an entry gives an empty name, and SetUp stops
// the test on that. The name is copied because getpwuid's record may be overwritten by a later
// call.
std::string currentUser() {
    const passwd* account = ::getpwuid(::getuid());
    return account != nullptr ? account->pw_name : "";
}

// The stream closes on return, so a process started next reads the whole text, and a script just
// written is no longer open for writing when it is executed. Truncating lets each case of a test
// rewrite the same path.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    file << text;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file{path, std::ios::binary};
    std::ostringstream text;
    // A missing file and an empty one both come back as an empty string: inserting a buffer that
    // yields nothing only sets the fail bit of `text`.
    text << file.rdbuf();
    return text.str();
}

/// A stand-in helper: a shell script.
std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    // Comes after the write because the file must exist first, and a newly created file has no
    // execute bit, without which the port could not start it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

/// The first line a process wrote into `fifo` (blocks until it does: the barrier that the
/// helper runs).
std::string readLineFrom(const std::filesystem::path& fifo) {
    // Opening a FIFO for reading waits until a writer opens it, and getline then waits for the
    // newline. Scripts that `echo $$` into it thus hand over their process id and the fact that
    // they have started in one step.
    std::ifstream file{fifo};
    std::string line;
    std::getline(file, line);
    return line;
}

/// One record as the helper and its caller write it.
std::string frame(char type, std::string_view payload) {
    // A header is 5 bytes, the type and then four of length, so frame('P', "s3cret") is 5 + 6 = 11
    // bytes. No limit is checked here, which lets the tests build records that the reader must
    // refuse.
    const auto header = Records::header(type, payload.size());
    return std::string(header.begin(), header.end()) + std::string{payload};
}

/// A shell command that writes `bytes` exactly (every byte as an octal escape of printf).
std::string printfBytes(std::string_view bytes) {
    std::string escaped;
    for (const char c : bytes) {
        char octal[8];
        // The cast keeps bytes from 0x80 up from being sign-extended into a long octal number.
        // Exactly three digits are written, so a digit that follows is not taken into the escape:
        // 'P' becomes \120 and the escape character \033. A single quote becomes \047 and cannot
        // end the shell's quoting.
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
        escaped += octal;
    }
    return "printf '" + escaped + "'";
}

std::string printfRecord(char type, std::string_view payload) {
    return printfBytes(frame(type, payload));
}

/// kavra-auth's output as records; a test fails when it is not whole records of its types.
std::vector<Record> recordsOf(const std::string& output) {
    // The reader gives out whole records until it has no more; what it then still holds, or has
    // refused, shows in `broken` and `midRecord`. Empty output is valid and gives an empty list.
    // The check is an EXPECT because a fatal assertion cannot be used in a function that returns a
    // value.
    Records::OutputReader reader;
    reader.feed(output);
    std::vector<Record> records;
    while (auto record = reader.next()) {
        records.push_back(*record);
    }
    EXPECT_FALSE(reader.broken() || reader.midRecord()) << "not whole records: " << output;
    return records;
}

/// Gone and reaped: a zombie would still take signal 0.
bool processGone(pid_t pid) {
    // ESRCH is asked for explicitly because kill also fails with EPERM, and that means the process
    // exists.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

/// A service folder for pam_wrapper with the "kavra" service over pam_matrix, a password file of
/// the current user, and the environment that kavra-auth inherits to use them.
class LinuxPasswordCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(user.empty());
        ASSERT_TRUE(std::filesystem::exists(pamMatrix)) << "libpam-wrapper is not installed";
        std::filesystem::create_directories(services);
        std::filesystem::create_directories(noServices);
        // An unrelated, empty service makes this a usable service folder in which only "kavra" is
        // missing, which is the situation the "without the service" case needs.
        writeFile(noServices / "other-service", "");
        writeService("auth required " + matrix + "\naccount required " + matrix + "\n");
        store("s3cret");
        // The variables act on programs started from here on: the dynamic loader reads LD_PRELOAD
        // when a program starts, so this test process itself is not wrapped. Tests that switch
        // folders set only PAM_WRAPPER_SERVICE_DIR again and inherit the rest.
        setEnvironment({{"LD_PRELOAD", "libpam_wrapper.so"},
                        {"PAM_WRAPPER", "1"},
                        {"PAM_WRAPPER_SERVICE_DIR", services.string()}});
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            // An empty optional means the variable did not exist before the test. It is removed
            // again, not set to an empty string, since the two are different to the programs that
            // read them.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    void setEnvironment(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            // Only the first call for a name saves the old value. ThePamServiceDecides sets
            // PAM_WRAPPER_SERVICE_DIR once per case, and without this test the value to restore
            // would become one of the test's own folders.
            if (saved_.count(name) == 0) {
                const char* old = std::getenv(name.c_str());
                saved_[name] = old != nullptr ? std::optional<std::string>{old} : std::nullopt;
            }
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

    void store(const std::string& password) {
        // The fields are user, password and service. The file is replaced whole, so there is just
        // one account and a password stored by an earlier case no longer matches. A colon or
        // newline in `password` would shift the fields.
        writeFile(passdb, user + ":" + password + ":kavra\n");
    }

    // Replaces the whole service; the next kavra-auth reads it when it starts its PAM transaction,
    // so a test can change the rules between cases without touching the environment.
    void writeService(const std::string& text) { writeFile(services / "kavra", text); }

    /// What one check through the port saw of PAM's conversation, and its result.
    struct Conversed {
        std::vector<PasswordMessage> messages;
        std::vector<PasswordQuestion> questions;
        PasswordResult result;
    };

    /// One check to its end on `loop` (which runs once) with a conversation: each question is
    /// answered with the next of `answers` from the loop; a question beyond them cancels the check
    /// (the result then says so). Without `questionSink` no question can be shown.
    static Conversed converse(MainLoop& loop, PasswordCheckPort& port, std::string_view typed,
                              const std::vector<std::string>& answers, bool questionSink = true) {
        Conversed seen;
        // Starts as a pair that no case expects, accepted with a reason, so a loop that ends
        // without a result fails the comparison and cannot pass for an acceptance.
        seen.result = {Verdict::accepted, "no result"};
        std::size_t next = 0;
        // Held outside the sink because the timer has to outlive the sink call that sets it. Each
        // new question replaces it, which is enough as only one question can wait at a time.
        MainLoop::Source answering;
        PasswordCheckPort::Conversation conversation;
        conversation.message = [&](const PasswordMessage& m) { seen.messages.push_back(m); };
        if (questionSink) {
            conversation.question = [&](const PasswordQuestion& q) {
                seen.questions.push_back(q);
                // Answering from the loop means the sink has already returned to the port. The
                // inner function runs later, so it must not use `q`, which may be gone by then.
                answering = loop.after(0us, [&] {
                    if (next == answers.size()) {
                        // A cancelled check does not call its `done`, so the result has to be set
                        // and the loop ended here; otherwise `loop.run` would not return.
                        port.cancel();
                        seen.result = {Verdict::unavailable, "more questions than answers"};
                        loop.exit();
                        return;
                    }
                    SecretText answer;
                    EXPECT_TRUE(answer.append(answers[next++]));
                    // The first answer settles the waiting question, so the second call, made with
                    // no question open, must be turned down with false and must not be sent to the
                    // helper as a stray record.
                    EXPECT_TRUE(port.answerQuestion(answer));
                    EXPECT_FALSE(port.answerQuestion(answer)) << "answered twice";
                });
            };
        }
        SecretText password;
        EXPECT_TRUE(password.append(typed));
        port.check(password, std::move(conversation), [&](const PasswordResult& r) {
            seen.result = r;
            loop.exit();
        });
        // The caller's text is wiped before the loop has run at all, so a port that still needed
        // it afterwards would send the wrong password and fail the cases that expect acceptance.
        password.clear();
        loop.run();
        // Catches a question that PAM was expected to ask but did not. With `questionSink` false
        // nothing is consumed, so such a caller must pass no answers.
        EXPECT_EQ(next, answers.size()) << "answers left over";
        return seen;
    }

    /// One check to its end, with the checks every result must pass: it does not run inside
    /// `check`, the port is busy until it runs, and it runs once.
    PasswordResult checkOnce(PasswordCheckPort& port, std::string_view typed) {
        SecretText password;
        EXPECT_TRUE(password.append(typed));
        std::optional<PasswordResult> result;
        int calls = 0;
        port.check(password, [&](const PasswordResult& r) {
            result = r;
            ++calls;
            loop.exit();
        });
        password.clear();  // the port keeps no copy
        // A result delivered inside `check` would reach callers before they have finished setting
        // up, and here it would also call `loop.exit` before `loop.run`.
        EXPECT_FALSE(result.has_value()) << "the result ran inside check";
        EXPECT_TRUE(port.busy());
        loop.run();
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(port.busy());
        // If `done` did not run, the caller gets accepted with a reason, which equals no expected
        // result, so the failure shows there too.
        return result.value_or(PasswordResult{Verdict::accepted, "no result"});
    }

    MainLoop loop;
    // Members are initialised in the order they are declared: `folder` has to come before the
    // paths made from it, and `passdb` before `matrix`, which puts its path into the module's
    // arguments.
    test::TempFolder folder;
    const std::string user = currentUser();
    const std::filesystem::path services = folder / "services";
    const std::filesystem::path noServices = folder / "no-services";
    const std::filesystem::path passdb = folder / "passdb";
    const std::string matrix = std::string{pamMatrix} + " passdb=" + passdb.string();
    const std::string module = KAVRA_TEST_PAM_MODULE;

  private:
    // What each changed variable held before the test, with an empty optional for one that was not
    // set. TearDown puts back exactly these names.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Goes the whole way for each case: password file, real PAM, kavra-auth, its exit status, and the
// port's verdict. An accepted or rejected password carries no reason, while an unavailable check
// has to explain itself.
TEST_F(LinuxPasswordCheckTest, ThePamServiceDecides) {
    struct Case {
        const char* name;
        std::string stored;
        std::string typed;
        bool serviceInstalled;
        Verdict verdict;
    };
    const std::string longest(SecretText::maxBytes, 'k');
    // The cut-short and newline cases show that the password is compared whole and nothing is
    // trimmed. The non-ASCII one is 7 bytes of UTF-8 for 5 letters; its literal is split before
    // the final `e` because that letter is a hex digit and would otherwise be read as part of the
    // escape \x9F.
    const Case cases[] = {
        {"the right password", "s3cret", "s3cret", true, Verdict::accepted},
        {"a wrong password", "s3cret", "s3cre7", true, Verdict::rejected},
        {"the right one cut short", "s3cret", "s3cre", true, Verdict::rejected},
        {"the right one with a newline", "s3cret", "s3cret\n", true, Verdict::rejected},
        {"nothing typed", "s3cret", "", true, Verdict::rejected},
        {"letters beyond ASCII",
         "gr\xC3\xBC\xC3\x9F"
         "e",
         "gr\xC3\xBC\xC3\x9F"
         "e",
         true, Verdict::accepted},
        {"the longest password taken", longest, longest, true, Verdict::accepted},
        {"the right password without the service", "s3cret", "s3cret", false, Verdict::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.stored);
        setEnvironment(
            {{"PAM_WRAPPER_SERVICE_DIR", (c.serviceInstalled ? services : noServices).string()}});
        // A loop runs once and is then ended by `exit`, so every case has its own, and a port that
        // is bound to it.
        MainLoop caseLoop;
        auto port = makePasswordCheckPort(caseLoop, KAVRA_AUTH_PATH, 20s);
        SecretText password;
        ASSERT_TRUE(password.append(c.typed));
        std::optional<PasswordResult> result;
        port->check(password, [&](const PasswordResult& r) {
            result = r;
            caseLoop.exit();
        });
        caseLoop.run();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->verdict, c.verdict) << result->reason;
        if (c.verdict == Verdict::unavailable) {
            EXPECT_EQ(result->reason, "The PAM service \"kavra\" is not installed.");
        } else {
            EXPECT_EQ(result->reason, "");
        }
    }
}

TEST_F(LinuxPasswordCheckTest, TheHelperRefusesWhatPamMustNotSee) {
    // Each stored password is what PAM would accept if the input reached it: only a refusal
    // before PAM gives the status expected.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string stored;
        std::string input;
        // Status 0 accepts and 1 rejects, both without a reason; 2 means the password could not be
        // checked, and a `U` record then says why.
        int status;
        std::vector<Record> output;
    };
    const std::string longest(SecretText::maxBytes, 'p');
    const Record unread{'U', "kavra-auth could not read the password."};
    // A well-formed `P` record whose content is too long or holds a zero byte is a rejection,
    // status 1 with no output. Input that is not a whole `P` record is status 2 with a reason:
    // "s3cret" as plain text starts with the wrong type, and cutting the 11-byte record to 8
    // leaves the header and "s3c". The zero-byte case stores "a" because that is all a C string
    // would show PAM of "a\0b".
    const Case cases[] = {
        {"the longest password (the control)", {}, longest, frame('P', longest), 0, {}},
        {"one byte longer", {}, longest + "q", frame('P', longest + "q"), 1, {}},
        {"far longer", {}, std::string(3000, 'r'), frame('P', std::string(3000, 'r')), 1, {}},
        {"a length of four gigabytes", {}, "s3cret", "P\xFF\xFF\xFF\xFFs3cret", 1, {}},
        {"a zero byte, where PAM would stop reading",
         {},
         "a",
         frame('P', std::string{"a\0b", 3}),
         1,
         {}},
        {"an argument",
         {"--user=root"},
         "s3cret",
         frame('P', "s3cret"),
         2,
         {{'U', "kavra-auth takes no arguments: it reads the password from its input."}}},
        {"no input", {}, "", "", 2, {unread}},
        {"the password as plain text", {}, "s3cret", "s3cret", 2, {unread}},
        {"an answer first", {}, "s3cret", frame('A', "s3cret"), 2, {unread}},
        {"a record cut short", {}, "s3cret", frame('P', "s3cret").substr(0, 8), 2, {unread}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.stored);
        // The bytes go straight to kavra-auth, without the port and SecretText, since input over
        // SecretText::maxBytes or with a false length has to be written by hand.
        const auto run = test::runProcess(KAVRA_AUTH_PATH, c.arguments, c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(recordsOf(run.out), c.output);
    }
}

TEST_F(LinuxPasswordCheckTest, ACallerThatWritesOnlyThePasswordGetsItsStatus) {
    // What a caller that cannot show PAM's questions sees: the `P` record, then the end of the
    // input. PAM's messages may come; a question of PAM's fails the check, never accepts it.
    struct Case {
        const char* name;
        std::string service;  // empty: no service installed
        std::string typed;
        int status;
        std::vector<Record> output;
    };
    const std::string matrixOnly = "auth required " + matrix + "\naccount required " + matrix;
    // In a PAM service file, square brackets make one module argument out of text with spaces.
    // Neither service text ends in a newline here; it is added when the case writes the file.
    const std::string withCode = "auth required " + module +
                                 " [info=Place your finger on the reader] password=s3cret"
                                 " code=123456\naccount required " +
                                 module;
    // With the code required, the right and the wrong password give the same three records and the
    // same status 2: the question comes before any verdict, so a caller that cannot answer learns
    // nothing about the password. The question's trailing space is still there because this is the
    // raw record.
    const Case cases[] = {
        {"the right password", matrixOnly, "s3cret", 0, {}},
        {"a wrong password", matrixOnly, "s3cre7", 1, {}},
        {"no service", "", "s3cret", 2, {{'U', "The PAM service \"kavra\" is not installed."}}},
        {"a question after the password",
         withCode,
         "s3cret",
         2,
         {{'I', "Place your finger on the reader"}, {'V', "One-time code: "}, {'U', unanswerable}}},
        {"a question after a wrong password",
         withCode,
         "s3cre7",
         2,
         {{'I', "Place your finger on the reader"}, {'V', "One-time code: "}, {'U', unanswerable}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the service of the case before, so "no service" really finds none. Removing a
        // file that is not there is no error, which covers the first case.
        std::filesystem::remove(services / "kavra");
        if (!c.service.empty()) {
            writeService(c.service + "\n");
        }
        const auto run = test::runProcess(KAVRA_AUTH_PATH, {}, frame('P', c.typed));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(recordsOf(run.out), c.output);
    }
}

TEST_F(LinuxPasswordCheckTest, PamKnowsTheDisplayAndWhoAsks) {
    // With `items` the module reports the PAM items it finds as an info message, so the `I` record
    // shows what kavra-auth set before PAM ran.
    writeService("auth required " + module + " items password=s3cret\naccount required " + module +
                 "\n");
    struct Case {
        const char* name;
        // An empty optional takes DISPLAY out of the helper's environment, which is not the same
        // as setting it to an empty string.
        std::optional<std::string> display;
        std::string tty;
    };
    // A display is passed on unchanged or not at all, never repaired. The last case is 63 letters
    // and ":0", 65 bytes, one more than the limit of 64.
    const Case cases[] = {
        {"a local display", ":7", ":7"},
        {"a host, a display and a screen", "host.example:10.1", "host.example:10.1"},
        {"a socket's path", "/tmp/launch-x/org.x:0", "/tmp/launch-x/org.x:0"},
        {"no DISPLAY", std::nullopt, "(unset)"},
        {"no display number", "host.example", "(unset)"},
        {"a display number that is not one", ":7x", "(unset)"},
        {"a space", ":7 .0", "(unset)"},
        {"a control character", "\x1B]0;x:0", "(unset)"},
        {"over 64 bytes", std::string(63, 'h') + ":0", "(unset)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run =
            test::runProcess(KAVRA_AUTH_PATH, {}, frame('P', "s3cret"), {{"DISPLAY", c.display}});
        // A DISPLAY that cannot be used only leaves PAM_TTY unset; the check goes on and accepts,
        // so a strange environment does not lock the user out.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(recordsOf(run.out),
                  (std::vector<Record>{{'I', "PAM_TTY=" + c.tty + " PAM_RUSER=" + user}}));
    }
}

TEST_F(LinuxPasswordCheckTest, PamsConversationReachesTheCaller) {
    struct Case {
        const char* name;
        std::string service;
        std::string typed;
        std::vector<std::string> answers;
        std::vector<PasswordMessage> messages;
        std::vector<PasswordQuestion> questions;
        PasswordResult result;
    };
    const std::string codeAuth = "auth required " + module +
                                 " [info=Place your finger on the reader] password=s3cret"
                                 " code=123456 [error=That is not the code.]\n";
    // Has no newline at the end so that cases can append arguments such as " account=expired" to
    // this last line; the newline is added when the service is written.
    const std::string account = "account required " + module;
    const PasswordMessage finger{Kind::info, "Place your finger on the reader"};
    const PasswordMessage wrong{Kind::error, "That is not the code."};
    // The module asks "One-time code: " with a space at the end, and the port hands questions on
    // without it. Comparing with the raw text would fail.
    const PasswordQuestion code{Echo::visible, "One-time code:"};
    const PasswordQuestion pin{Echo::hidden, "Password:"};
    // The first hidden prompt gets the typed password and does not reach the sink; only a second
    // one becomes a question. A wrong password with the right code shows the same error as a wrong
    // code, so the messages do not tell which was wrong. The code with a zero byte is 7 bytes long
    // and gives no error message, as the module did not get to judge it. The two expiry cases pass
    // authentication and fail in the account step, hence unavailable and not rejected.
    const Case cases[] = {
        {"the password and the right code",
         codeAuth + account,
         "s3cret",
         {"123456"},
         {finger},
         {code},
         {Verdict::accepted, {}}},
        {"the right password and a wrong code",
         codeAuth + account,
         "s3cret",
         {"654321"},
         {finger, wrong},
         {code},
         {Verdict::rejected, {}}},
        {"a wrong password and the right code",
         codeAuth + account,
         "s3cre7",
         {"123456"},
         {finger, wrong},
         {code},
         {Verdict::rejected, {}}},
        {"a code with a zero byte, never shown to PAM",
         codeAuth + account,
         "s3cret",
         {std::string{"123456\0", 7}},
         {finger},
         {code},
         {Verdict::rejected, {}}},
        {"a second hidden prompt is a question",
         "auth required " + matrix + "\nauth required " + module + " password=PIN-42\n" + account,
         "s3cret",
         {"PIN-42"},
         {},
         {pin},
         {Verdict::accepted, {}}},
        {"a wrong answer to the second hidden prompt",
         "auth required " + matrix + "\nauth required " + module + " password=PIN-42\n" + account,
         "s3cret",
         {"s3cret"},
         {},
         {pin},
         {Verdict::rejected, {}}},
        {"the account expired",
         codeAuth + account + " account=expired",
         "s3cret",
         {"123456"},
         {finger},
         {code},
         {Verdict::unavailable, "The account may not log in now: User account has expired."}},
        {"the password expired",
         codeAuth + account + " account=newtok",
         "s3cret",
         {"123456"},
         {finger},
         {code},
         {Verdict::unavailable, "The password is right but has expired: change it, then unlock."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeService(c.service + "\n");
        MainLoop caseLoop;
        auto port = makePasswordCheckPort(caseLoop, KAVRA_AUTH_PATH, 20s);
        const Conversed seen = converse(caseLoop, *port, c.typed, c.answers);
        EXPECT_EQ(seen.messages, c.messages);
        EXPECT_EQ(seen.questions, c.questions);
        EXPECT_EQ(seen.result, c.result);
    }
}

// The password is right in both halves, so anything but unavailable would mean that the unanswered
// code had been skipped. A conversation with just a message sink still gets the messages sent
// before the question.
TEST_F(LinuxPasswordCheckTest, AQuestionNobodyCanShowFailsClosed) {
    writeService("auth required " + module +
                 " [info=Place your finger on the reader] password=s3cret code=123456\n"
                 "account required " +
                 module + "\n");
    const PasswordMessage finger{Kind::info, "Place your finger on the reader"};
    {
        SCOPED_TRACE("only a message sink");
        MainLoop caseLoop;
        auto port = makePasswordCheckPort(caseLoop, KAVRA_AUTH_PATH, 20s);
        const Conversed seen = converse(caseLoop, *port, "s3cret", {}, false);
        EXPECT_EQ(seen.messages, (std::vector<PasswordMessage>{finger}));
        EXPECT_EQ(seen.result, (PasswordResult{Verdict::unavailable, unanswerable}));
    }
    {
        SCOPED_TRACE("no conversation");
        auto port = makePasswordCheckPort(loop, KAVRA_AUTH_PATH, 20s);
        EXPECT_EQ(checkOnce(*port, "s3cret"), (PasswordResult{Verdict::unavailable, unanswerable}));
    }
}

TEST_F(LinuxPasswordCheckTest, AHelperThatFailsNeverAccepts) {
    // The check has both sinks; questions are never answered. Output that breaks the protocol
    // ends the check whatever status the helper would give: most cases here would accept.
    struct Case {
        const char* name;
        std::string body;  // empty: no helper at that path
        std::chrono::milliseconds limit;
        // Compared whole, so a case fixes the exact text a user would read as well as the verdict.
        PasswordResult expected;
        std::vector<PasswordMessage> messages = {};
    };
    const std::string hostile = "The password check's helper sent output it should not.";
    // The longest payload a record may have. It arrives as a message in the flood case, and the
    // same text with one byte more is refused as hostile output.
    const std::string longest(Records::maxPayload, 'x');
    // Control characters become spaces and those at the end are dropped: "first\tline\nsecond
    // line\n" turns into "first line second line", and "a\x1B[2Jb\r\n\x07" into "a [2Jb", whose
    // rest is harmless as plain text. The record cut short is 7 bytes of 13, the header and "ac".
    // Scripts use `exec` so that the long-running program keeps the shell's process id, the one
    // written to the pid file.
    const Case cases[] = {
        {"the helper's reason",
         printfRecord('U', "The PAM service \"kavra\" is not installed.") + "; exit 2",
         10s,
         {Verdict::unavailable, "The PAM service \"kavra\" is not installed."}},
        {"the reason without control characters",
         printfRecord('U', "first\tline\nsecond line\n") + "; exit 2",
         10s,
         {Verdict::unavailable, "first line second line"}},
        {"no reason given",
         "exit 2",
         10s,
         {Verdict::unavailable, "The password could not be checked."}},
        {"a status of no meaning",
         printfRecord('I', "accepted") + "; exit 3",
         10s,
         {Verdict::unavailable, "The password check's helper ended with status 3."},
         {{Kind::info, "accepted"}}},
        {"a crash",
         "kill -SEGV $$",
         10s,
         {Verdict::unavailable, "The password check's helper was ended by signal SIGSEGV."}},
        {"no answer in time",
         "exec sleep 600",
         200ms,
         {Verdict::unavailable, "The password check did not answer within 200 milliseconds."}},
        {"messages that never end",
         "while :; do " + printfRecord('I', longest) + "; done",
         200ms,
         {Verdict::unavailable, "The password check did not answer within 200 milliseconds."},
         std::vector<PasswordMessage>(4, {Kind::info, longest})},
        {"plain text that never ends", "exec yes accepted", 10s, {Verdict::unavailable, hostile}},
        {"control characters in a message",
         printfRecord('E', "a\x1B[2Jb\r\n\x07") + "; exit 1",
         10s,
         {Verdict::rejected, {}},
         {{Kind::error, "a [2Jb"}}},
        {"a record over the limit",
         printfRecord('I', longest + "y") + "; exit 0",
         10s,
         {Verdict::unavailable, hostile}},
        {"a type of no meaning",
         printfRecord('Z', "accepted") + "; exit 0",
         10s,
         {Verdict::unavailable, hostile}},
        {"the caller's own type",
         printfRecord('A', "accepted") + "; exit 0",
         10s,
         {Verdict::unavailable, hostile}},
        {"a record cut short",
         printfBytes(frame('I', "accepted").substr(0, 7)) + "; exit 0",
         10s,
         {Verdict::unavailable, hostile}},
        {"a second question before the answer",
         printfRecord('V', "Code:") + "; " + printfRecord('H', "PIN:") + "; exec sleep 600",
         10s,
         {Verdict::unavailable, hostile}},
        {"acceptance while a question waits",
         printfRecord('V', "Code:") + "; exit 0",
         10s,
         {Verdict::unavailable, hostile}},
        {"no helper",
         "",
         10s,
         {Verdict::unavailable, "The password check's helper " + (folder / "helper").string() +
                                    " could not be started: No such file or directory."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto helper = folder / "helper";
        const auto pidFile = folder / "pid";
        // Both files are left from the case before. An old helper would be started in the "no
        // helper" case, and an old pid would make the check for a left-over process pass without
        // looking at the right one.
        std::filesystem::remove(helper);
        std::filesystem::remove(pidFile);
        if (!c.body.empty()) {
            // The pid is written before the body runs, so it is on disk however early the helper
            // crashes or is killed.
            writeScript(helper, "echo $$ > '" + pidFile.string() + "'\n" + c.body);
        }
        MainLoop caseLoop;
        auto port = makePasswordCheckPort(caseLoop, helper, c.limit);
        SecretText password;
        ASSERT_TRUE(password.append("s3cret"));
        std::optional<PasswordResult> result;
        std::vector<PasswordMessage> messages;
        PasswordCheckPort::Conversation conversation;
        conversation.message = [&](const PasswordMessage& m) {
            // How many messages a flood delivers before the time limit depends on the machine's
            // speed, so only the first four are kept and compared. No other case sends that many.
            if (messages.size() < 4) {  // the first few of a flood
                messages.push_back(m);
            }
        };
        // Being set but empty matters: the question counts as shown and stays open, which the last
        // protocol cases need. Without the sink the check would end for another reason, that the
        // question cannot be answered.
        conversation.question = [](const PasswordQuestion&) {};
        port->check(password, std::move(conversation), [&](const PasswordResult& r) {
            result = r;
            caseLoop.exit();
        });
        // Holds even when the helper cannot be started: that failure, too, is reported from the
        // loop and not from inside `check`.
        EXPECT_FALSE(result.has_value());
        caseLoop.run();
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(messages, c.messages);
        if (!c.body.empty()) {
            const pid_t pid = std::stoi(readFile(pidFile));
            EXPECT_TRUE(processGone(pid)) << "helper " << pid << " was left behind";
        }
    }
}

TEST_F(LinuxPasswordCheckTest, AQuestionHasItsOwnTimeLimit) {
    // The stand-in asks for a code, reads the answer's record and accepts "123456". The helper's
    // own limit runs from its start and anew from the answer; while the question waits, only the
    // answer limit does. Waiting past a limit is a loop timer due after it: timers run in order,
    // so an expiry would have come first.
    struct Case {
        const char* name;
        std::chrono::milliseconds timeLimit;
        std::chrono::milliseconds answerLimit;
        std::optional<std::chrono::milliseconds> answerAfter;  // nothing: never answered
        std::string afterAnswer;
        PasswordResult expected;
    };
    // The first case answers at 600 ms, past the helper's 300 ms limit, so it is accepted only if
    // that limit stands still while the question waits. The third answers at once and then hangs,
    // so the 300 ms must be running again. In the first script, `tail -c +6` skips the record's
    // 5-byte header and leaves 123456.
    const Case cases[] = {
        {"answered after the helper's own limit",
         300ms,
         20s,
         600ms,
         "[ \"$(tail -c +6 '" + (folder / "answer").string() + "')\" = 123456 ] && exit 0; exit 1",
         {Verdict::accepted, {}}},
        {"never answered",
         20s,
         200ms,
         std::nullopt,
         "exit 0",
         {Verdict::unavailable, "PAM's question was not answered within 200 milliseconds."}},
        {"answered, then the helper's limit again",
         300ms,
         20s,
         0ms,
         "exec sleep 600",
         {Verdict::unavailable, "The password check did not answer within 300 milliseconds."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = folder / "answer";
        const auto pidFile = folder / "pid";
        std::filesystem::remove(answer);
        // The input stays open during a conversation, so the script cannot read to its end and
        // takes each record by size instead, 5 + 6 = 11 bytes for both. The second `head` blocks
        // until the answer is written.
        const auto helper = writeScript(
            folder / "helper", "echo $$ > '" + pidFile.string() + "'\nhead -c " +
                                   std::to_string(frame('P', "s3cret").size()) + " > /dev/null\n" +
                                   printfRecord('V', "One-time code: ") + "\nhead -c " +
                                   std::to_string(frame('A', "123456").size()) + " > '" +
                                   answer.string() + "'\n" + c.afterAnswer);
        MainLoop caseLoop;
        auto port = makePasswordCheckPort(caseLoop, helper, c.timeLimit, c.answerLimit);
        std::vector<PasswordQuestion> questions;
        MainLoop::Source answering;
        PasswordCheckPort::Conversation conversation;
        conversation.question = [&](const PasswordQuestion& q) {
            questions.push_back(q);
            // With no `answerAfter` nothing is scheduled and the question stays open until the
            // answer limit ends the check.
            if (c.answerAfter) {
                answering = caseLoop.after(*c.answerAfter, [&] {
                    SecretText code;
                    EXPECT_TRUE(code.append("123456"));
                    EXPECT_TRUE(port->answerQuestion(code));
                });
            }
        };
        SecretText password;
        ASSERT_TRUE(password.append("s3cret"));
        std::optional<PasswordResult> result;
        port->check(password, std::move(conversation), [&](const PasswordResult& r) {
            result = r;
            caseLoop.exit();
        });
        caseLoop.run();
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(questions, (std::vector<PasswordQuestion>{{Echo::visible, "One-time code:"}}));
        // The shell creates the file for the redirection before `head` gets any input, so an
        // unanswered question leaves it empty. An answered one leaves exactly one `A` record.
        EXPECT_EQ(readFile(answer), c.answerAfter ? frame('A', "123456") : "");
        EXPECT_TRUE(processGone(std::stoi(readFile(pidFile))));
    }
}

TEST_F(LinuxPasswordCheckTest, ASinkMayEndItsCheck) {
    // The stand-in tells two things, asks, and waits. A sink that cancels the check hears nothing
    // more of it: no later record reaches a sink, `done` never runs, the helper is gone.
    struct Case {
        const char* name;
        std::size_t cancelAt;  // the sink call (0-based) that cancels
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"the first message", 0, {"I first"}},
        {"the second message", 1, {"I first", "E second"}},
        {"the question", 2, {"I first", "E second", "V Code:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pidFile = folder / "pid";
        // One printf writes all four records, so the ones after the cancelling call may already
        // have been read by the port. They have to be thrown away there, not merely left unread.
        const auto helper = writeScript(folder / "helper",
                                        "echo $$ > '" + pidFile.string() + "'\n" +
                                            printfBytes(frame('I', "first") + frame('E', "second") +
                                                        frame('V', "Code:") + frame('I', "after")) +
                                            "\nexec sleep 600");
        MainLoop caseLoop;
        auto port = makePasswordCheckPort(caseLoop, helper);
        std::vector<std::string> heard;
        const auto hear = [&](std::string what) {
            heard.push_back(std::move(what));
            // The entry is added before the count is compared, so cancelAt 1 cancels in the second
            // call, when `heard` holds 2. A call after that would not cancel again, but its entry
            // would make the comparison with `c.heard` fail.
            if (heard.size() == c.cancelAt + 1) {
                port->cancel();
                EXPECT_FALSE(port->busy());
                // `done` will not run, so the sink has to see to it that the loop ends. Posting
                // the exit lets the sink return first to the port, which is still in the middle of
                // delivering records and must cope with its check being gone.
                caseLoop.post([&] { caseLoop.exit(); });
            }
        };
        PasswordCheckPort::Conversation conversation;
        conversation.message = [&](const PasswordMessage& m) {
            hear((m.kind == Kind::info ? "I " : "E ") + m.text);
        };
        conversation.question = [&](const PasswordQuestion& q) { hear("V " + q.text); };
        SecretText password;
        ASSERT_TRUE(password.append("s3cret"));
        int calls = 0;
        port->check(password, std::move(conversation), [&](const PasswordResult&) { ++calls; });
        caseLoop.run();
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(processGone(std::stoi(readFile(pidFile))));
    }
}

TEST_F(LinuxPasswordCheckTest, AHelperKilledWhileItChecksIsUnavailable) {
    const auto fifo = folder / "started";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Because of `exec`, sleep takes over the shell's process id, so the signal hits the very
    // process the port started and not a child of it.
    const auto helper =
        writeScript(folder / "helper", "echo $$ > '" + fifo.string() + "'\nexec sleep 600");
    auto port = makePasswordCheckPort(loop, helper);
    SecretText password;
    ASSERT_TRUE(password.append("s3cret"));
    std::optional<PasswordResult> result;
    port->check(password, [&](const PasswordResult& r) {
        result = r;
        loop.exit();
    });
    // Waiting for the line makes sure that the helper is running before it is killed. The loop has
    // not run yet, so the port finds the helper already dead on its first turn and must still
    // report it.
    const pid_t pid = std::stoi(readLineFrom(fifo));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    loop.run();
    EXPECT_EQ(result, (PasswordResult{Verdict::unavailable,
                                      "The password check's helper was ended by signal SIGKILL."}));
}

TEST_F(LinuxPasswordCheckTest, AnAbandonedCheckNeverAnswersAndItsHelperIsGone) {
    // The first check's helper waits; what ends it comes before it could answer. A second check's
    // helper accepts "second" at once (the checks have no conversation: the input ends after the
    // password's record, whose 5-byte header `tail` skips). The barrier is a timer due after the
    // first check's time limit: timers run in order, so a result of the first would have run before
    // it.
    struct Case {
        const char* name;
        // Takes the owning pointer by reference so that a case can destroy the port; the other two
        // only call it. The new `done` is used just by the case that starts a second check.
        std::function<void(std::unique_ptr<PasswordCheckPort>&, const SecretText& second,
                           PasswordCheckPort::Done)>
            end;
        bool secondAnswers;
    };
    const Case cases[] = {
        {"replaced by a second check",
         [](auto& port, const SecretText& second, auto done) { port->check(second, done); }, true},
        {"cancelled", [](auto& port, const SecretText&, auto) { port->cancel(); }, false},
        {"its port destroyed", [](auto& port, const SecretText&, auto) { port.reset(); }, false},
    };
    constexpr auto limit = 300ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fifo = folder / "started";
        // mkfifo fails when the path exists, so the FIFO of the case before has to go first.
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The script reads its whole input before it writes its pid, so once the pid is here the
        // password has arrived too. "first" does not match and leads to the long sleep, "second"
        // exits with 0.
        const auto helper = writeScript(folder / "helper",
                                        "typed=$(tail -c +6)\necho $$ > '" + fifo.string() +
                                            "'\n[ \"$typed\" = second ] && exit 0\nexec sleep 600");
        MainLoop caseLoop;
        auto port = makePasswordCheckPort(caseLoop, helper, limit);
        SecretText first;
        SecretText second;
        ASSERT_TRUE(first.append("first"));
        ASSERT_TRUE(second.append("second"));
        int firstCalls = 0;
        std::vector<PasswordResult> secondResults;
        port->check(first, [&](const PasswordResult&) { ++firstCalls; });
        const pid_t firstHelper = std::stoi(readLineFrom(fifo));

        c.end(port, second, [&](const PasswordResult& r) { secondResults.push_back(r); });
        // Checked before the loop runs: replacing, cancelling and destroying must each end and
        // reap the helper before they return, not at some later turn of the loop.
        EXPECT_TRUE(processGone(firstHelper)) << "the first helper still runs";
        // The pointer is empty after the case that destroys the port.
        if (port) {
            EXPECT_EQ(port->busy(), c.secondAnswers);
        }
        if (c.secondAnswers) {
            // Needed for more than timing: the second helper's `echo` blocks until someone opens
            // the FIFO to read, so without this it would not get to its exit and would run into
            // the time limit.
            readLineFrom(fifo);  // the second helper runs
        }
        // Due 600 ms from here, while the first check's 300 ms began earlier. The second helper
        // has nothing left to wait for and has long answered by then.
        auto barrier = caseLoop.after(2 * limit, [&] { caseLoop.exit(); });
        caseLoop.run();
        EXPECT_EQ(firstCalls, 0);
        if (c.secondAnswers) {
            EXPECT_EQ(secondResults, (std::vector<PasswordResult>{{Verdict::accepted, {}}}));
        } else {
            EXPECT_TRUE(secondResults.empty());
        }
    }
}

TEST_F(LinuxPasswordCheckTest, ThePasswordReachesTheHelperOnlyThroughItsInput) {
    const auto received = folder / "received";
    const auto seen = folder / "seen";
    // `$$` is the shell the port started, not the `cat` that reads the files, so these are the
    // arguments and environment the port itself passed. The first `cat` returns only at the end of
    // the input, so the script also needs the port to close it.
    const auto helper =
        writeScript(folder / "helper", "cat > '" + received.string() +
                                           "'\ncat /proc/$$/cmdline /proc/$$/environ > '" +
                                           seen.string() + "'\nexit 1");
    auto port = makePasswordCheckPort(loop, helper);
    // Distinctive enough that finding it could not be chance, which a short word turning up in a
    // path or variable might be.
    const std::string secret = "Unmistakable-Pa55word";
    EXPECT_EQ(checkOnce(*port, secret), (PasswordResult{Verdict::rejected, {}}));

    // One `P` record and nothing after it: neither a newline nor a second copy of the password.
    EXPECT_EQ(readFile(received), frame('P', secret));
    // Both /proc files separate their entries with zero bytes. They are kept in a std::string, and
    // its `find` searches past those bytes where a C string search would stop at the first.
    const std::string argumentsAndEnvironment = readFile(seen);
    // What the helper was given is there (so the search below can find things)...
    EXPECT_NE(argumentsAndEnvironment.find(helper.string()), std::string::npos);
    EXPECT_NE(argumentsAndEnvironment.find("PAM_WRAPPER_SERVICE_DIR=" + services.string()),
              std::string::npos);
    // ...and the password is not.
    EXPECT_EQ(argumentsAndEnvironment.find(secret), std::string::npos);
}

}  // namespace
}  // namespace torva
