// The password check: the real backend running the real kavra-auth against the real PAM library
// (pam_wrapper points it at a service folder of the test's, where pam_matrix checks a password
// file), and the backend alone with stand-in helpers that crash, hang, are killed, or tell what
// they were given.

#include <gtest/gtest.h>
#include <TorvaSystem/MainLoop.hpp>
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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace torva {
namespace {

using namespace std::chrono_literals;
using Verdict = PasswordResult::Verdict;

// An absolute path for a 64-bit x86 system with Debian's library layout. SetUp fails the test when
// no file is there, so a missing module is not mistaken for a refused password.
constexpr const char* pamMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

// The name is looked up from the real user id, not from the environment. A user id without an
// account entry gives an empty string, which SetUp refuses.
std::string currentUser() {
    const passwd* account = ::getpwuid(::getuid());
    return account != nullptr ? account->pw_name : "";
}

// Replaces what the file held, so a test can store a new password for each case. The stream closes
// on return, so a program started afterwards finds the whole text.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    file << text;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file{path, std::ios::binary};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

/// A stand-in helper: a shell script.
std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    // The stream made the file without execute permission, and the helper is started as a program,
    // so the owner needs that right.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

/// The first line a process wrote into `fifo` (blocks until it does: the barrier that the
/// helper runs).
std::string readLineFrom(const std::filesystem::path& fifo) {
    // Opening a FIFO for reading waits until some process opens it for writing, which is what
    // makes this a barrier.
    std::ifstream file{fifo};
    std::string line;
    std::getline(file, line);
    return line;
}

/// Gone and reaped: a zombie would still take signal 0.
bool processGone(pid_t pid) {
    // Signal 0 delivers nothing and just looks the process up. Checking for ESRCH matters because
    // a failure for lack of permission would mean that the process still exists.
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
        // Gives this folder a service of another name, so what the checks using it lack is the
        // "kavra" service, not the folder.
        writeFile(noServices / "other-service", "");
        // The module's argument names the password file, so a later store() changes what PAM
        // accepts without the service being written again.
        const std::string module = std::string{pamMatrix} + " passdb=" + passdb.string();
        writeFile(services / "kavra",
                  "auth required " + module + "\naccount required " + module + "\n");
        store("s3cret");
        // The dynamic loader reads LD_PRELOAD when a program starts, so setting it here leaves the
        // running test process as it is and takes effect in the helpers started from it.
        setEnvironment({{"LD_PRELOAD", "libpam_wrapper.so"},
                        {"PAM_WRAPPER", "1"},
                        {"PAM_WRAPPER_SERVICE_DIR", services.string()}});
    }

    // Puts back each variable the test changed. An entry without a value stands for a variable
    // that was not set before, which has to be removed rather than set to an empty string.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    void setEnvironment(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            // Only the first change of a variable records its old value. ThePamServiceDecides sets
            // PAM_WRAPPER_SERVICE_DIR again for each case; saving every time would make TearDown
            // restore a test folder instead of the original value.
            if (saved_.count(name) == 0) {
                const char* old = std::getenv(name.c_str());
                // The text is copied because the pointer from getenv may no longer be valid once
                // setenv has changed the variable.
                saved_[name] = old != nullptr ? std::optional<std::string>{old} : std::nullopt;
            }
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

    // Writes a single line of user, password and service, such as "name:s3cret:kavra", and drops
    // the password stored before. The service field has to match the name of the file in the
    // service folder.
    void store(const std::string& password) {
        writeFile(passdb, user + ":" + password + ":kavra\n");
    }

    /// One check to its end, with the checks every result must pass: it does not run inside
    /// `check`, the port is busy until it runs, and it runs once.
    PasswordResult checkOnce(PasswordCheckPort& port, std::string_view typed) {
        SecretText password;
        EXPECT_TRUE(password.append(typed));
        std::optional<PasswordResult> result;
        int calls = 0;
        // The callback refers to locals of this function, which works because loop.run() below
        // returns only after the callback has asked the loop to exit.
        port.check(password, [&](const PasswordResult& r) {
            result = r;
            ++calls;
            loop.exit();
        });
        password.clear();  // the port keeps no copy
        EXPECT_FALSE(result.has_value()) << "the result ran inside check";
        EXPECT_TRUE(port.busy());
        loop.run();
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(port.busy());
        // The fallback pairs "accepted" with a reason, so a missing result cannot equal the plain
        // rejection that the caller expects.
        return result.value_or(PasswordResult{Verdict::accepted, "no result"});
    }

    // Members are built in this order: the three paths below are made from `folder`, so it has to
    // stay above them. A port that a test makes on this loop is a local of the test body and is
    // gone before the loop is destroyed.
    MainLoop loop;
    test::TempFolder folder;
    const std::string user = currentUser();
    const std::filesystem::path services = folder / "services";
    const std::filesystem::path noServices = folder / "no-services";
    const std::filesystem::path passdb = folder / "passdb";

  private:
    // Old values by variable name; an empty optional means that the variable was not set.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Runs the whole chain for each case: the stored password and the service folder are set first,
// then the port starts kavra-auth, which inherits that environment. A service that is not
// installed must give "unavailable" and not "rejected", even with the right password.
TEST_F(LinuxPasswordCheckTest, ThePamServiceDecides) {
    struct Case {
        const char* name;
        std::string stored;
        std::string typed;
        bool serviceInstalled;
        Verdict verdict;
    };
    const std::string longest(SecretText::maxBytes, 'k');
    // The non-ASCII password is split before its last letter because a hex escape takes every hex
    // digit that follows: "\x9F" directly followed by "e" would be read as one escape.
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
            // A rejection carries no reason, just like an acceptance; text is expected only when
            // no verdict could be reached.
            EXPECT_EQ(result->reason, "");
        }
    }
}

// Starts kavra-auth directly, without the port, to see its raw exit status: 0 for accepted, 1 for
// rejected, and 2 for a check that could not be made, with the reason on its standard output.
TEST_F(LinuxPasswordCheckTest, TheHelperRefusesWhatPamMustNotSee) {
    // Each stored password is what PAM would accept if the input reached it: only a refusal
    // before PAM gives the status expected.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string stored;
        std::string input;
        int status;
        std::string output;
    };
    const std::string longest(SecretText::maxBytes, 'p');
    // The control shows that maxBytes bytes still pass, so the next case fails for its one extra
    // byte. The zero-byte input is built with an explicit length of 3, since a plain literal would
    // end at "a", which is the stored password.
    const Case cases[] = {
        {"the longest password (the control)", {}, longest, longest, 0, ""},
        {"one byte longer", {}, longest + "q", longest + "q", 1, ""},
        {"far longer", {}, std::string(3000, 'r'), std::string(3000, 'r'), 1, ""},
        {"a zero byte, where PAM would stop reading", {}, "a", std::string{"a\0b", 3}, 1, ""},
        {"an argument",
         {"--user=root"},
         "s3cret",
         "s3cret",
         2,
         "kavra-auth takes no arguments: it reads the password from its input.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.stored);
        const auto run = test::runProcess(KAVRA_AUTH_PATH, c.arguments, c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.output);
    }
}

// Covers the ways a helper can end without a verdict: status 2, an unknown status, a signal, the
// time limit and a failed start. Each must come back as "unavailable" with its own reason, even
// where the helper printed "accepted".
TEST_F(LinuxPasswordCheckTest, AHelperThatFailsNeverAccepts) {
    struct Case {
        const char* name;
        std::string body;  // empty: no helper at that path
        std::chrono::milliseconds limit;
        PasswordResult expected;
    };
    // In the second case the tab becomes a space and the second line is dropped, so
    // "first\tline\nsecond line\n" is reported as "first line". The two 200 ms cases use exec, so
    // the process that has to be ended keeps the pid the shell wrote down.
    const Case cases[] = {
        {"the helper's reason line",
         "echo 'The PAM service \"kavra\" is not installed.'; exit 2",
         10s,
         {Verdict::unavailable, "The PAM service \"kavra\" is not installed."}},
        {"only the first line, without control characters",
         "printf 'first\\tline\\nsecond line\\n'; exit 2",
         10s,
         {Verdict::unavailable, "first line"}},
        {"no reason given",
         "exit 2",
         10s,
         {Verdict::unavailable, "The password could not be checked."}},
        {"a status of no meaning",
         "echo accepted; exit 3",
         10s,
         {Verdict::unavailable, "The password check's helper ended with status 3."}},
        {"a crash",
         "kill -SEGV $$",
         10s,
         {Verdict::unavailable, "The password check's helper was ended by signal SIGSEGV."}},
        {"no answer in time",
         "exec sleep 600",
         200ms,
         {Verdict::unavailable, "The password check did not answer within 200 milliseconds."}},
        {"output that never ends",
         "exec yes accepted",
         200ms,
         {Verdict::unavailable, "The password check did not answer within 200 milliseconds."}},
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
        // The path is the same for all cases, so the script of the case before must go, or the
        // last case would find a helper to start. The old pid file goes too, so that no earlier
        // pid is checked.
        std::filesystem::remove(helper);
        std::filesystem::remove(pidFile);
        if (!c.body.empty()) {
            writeScript(helper, "echo $$ > '" + pidFile.string() + "'\n" + c.body);
        }
        MainLoop caseLoop;
        auto port = makePasswordCheckPort(caseLoop, helper, c.limit);
        SecretText password;
        ASSERT_TRUE(password.append("s3cret"));
        std::optional<PasswordResult> result;
        port->check(password, [&](const PasswordResult& r) {
            result = r;
            caseLoop.exit();
        });
        // This holds for a helper that cannot be started as well: that failure also arrives
        // through the loop, not from inside check().
        EXPECT_FALSE(result.has_value());
        caseLoop.run();
        EXPECT_EQ(result, c.expected);
        if (!c.body.empty()) {
            const pid_t pid = std::stoi(readFile(pidFile));
            // By the time the result has been delivered the helper must be ended and reaped,
            // including one that was stopped for exceeding the limit.
            EXPECT_TRUE(processGone(pid)) << "helper " << pid << " was left behind";
        }
    }
}

TEST_F(LinuxPasswordCheckTest, AHelperKilledWhileItChecksIsUnavailable) {
    const auto fifo = folder / "started";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The shell writes its pid and then becomes sleep through exec, so the pid read from the FIFO
    // stays right whichever of the two is running when the signal arrives.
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
    // The loop has not run yet, so this returns only because check() starts the helper without
    // needing the loop.
    const pid_t pid = std::stoi(readLineFrom(fifo));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    loop.run();
    EXPECT_EQ(result, (PasswordResult{Verdict::unavailable,
                                      "The password check's helper was ended by signal SIGKILL."}));
}

TEST_F(LinuxPasswordCheckTest, AnAbandonedCheckNeverAnswersAndItsHelperIsGone) {
    // The first check's helper waits; what ends it comes before it could answer. A second check's
    // helper accepts "second" at once. The barrier is a timer due after the first check's time
    // limit: timers run in order, so a result of the first would have run before it.
    struct Case {
        const char* name;
        // Takes the port's owning pointer by reference, so that a case can destroy the port as
        // well as call it.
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
    // The barrier below is set to twice this, 600 ms, and starts after the first check did, so the
    // first check's 300 ms have passed when it fires.
    constexpr auto limit = 300ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fifo = folder / "started";
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // cat returns at the end of the input, so a pid in the FIFO also shows that the password
        // was delivered and the input closed. With "first" the comparison fails and the script
        // sleeps; with "second" it exits with status 0, which means accepted.
        const auto helper = writeScript(folder / "helper",
                                        "typed=$(cat)\necho $$ > '" + fifo.string() +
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
        // reap the helper before they return.
        EXPECT_TRUE(processGone(firstHelper)) << "the first helper still runs";
        // The pointer is null in the case that destroys the port. Otherwise the port is busy only
        // if a second check has taken the first one's place.
        if (port) {
            EXPECT_EQ(port->busy(), c.secondAnswers);
        }
        if (c.secondAnswers) {
            // The second helper cannot open the FIFO for writing until someone reads it, so
            // without this read it would hang before it reaches its exit.
            readLineFrom(fifo);  // the second helper runs
        }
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
    const auto helper =
        writeScript(folder / "helper", "cat > '" + received.string() +
                                           "'\ncat /proc/$$/cmdline /proc/$$/environ > '" +
                                           seen.string() + "'\nexit 1");
    auto port = makePasswordCheckPort(loop, helper);
    const std::string secret = "Unmistakable-Pa55word";
    EXPECT_EQ(checkOnce(*port, secret), (PasswordResult{Verdict::rejected, {}}));

    // An exact match: the helper gets the password's bytes with no newline or terminator added.
    EXPECT_EQ(readFile(received), secret);
    const std::string argumentsAndEnvironment = readFile(seen);
    // What the helper was given is there (so the search below can find things)...
    EXPECT_NE(argumentsAndEnvironment.find(helper.string()), std::string::npos);
    // This variable was set by SetUp in the test process, so finding it shows that the inherited
    // environment was captured.
    EXPECT_NE(argumentsAndEnvironment.find("PAM_WRAPPER_SERVICE_DIR=" + services.string()),
              std::string::npos);
    // ...and the password is not.
    EXPECT_EQ(argumentsAndEnvironment.find(secret), std::string::npos);
}

}  // namespace
}  // namespace torva
