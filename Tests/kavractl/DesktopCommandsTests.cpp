// Black-box tests of `kavractl windows`, `hotkey listen` and `shortcut doctor` on a private Xvfb
// with openbox, and without any X display.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Support/TempFolder.hpp>
#include <TorvaCore/foundation/Brand.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "RunProcess.hpp"
#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

// One X server serves the whole suite, while the settings folder belongs to the fixture object,
// which GoogleTest makes anew for each test. Settings therefore never pass from one test to the
// next, but windows and key grabs on the server can, so a test has to release what it takes.
class KavractlDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new harness::XServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // The child gets the private display and the temporary settings folder, so a run neither shows
    // the desktop of whoever runs the tests nor changes their settings.
    ProcessResult kavractl(const std::vector<std::string>& args) {
        return runKavractl(
            args, {},
            {{"DISPLAY", server_->display()}, {"XDG_CONFIG_HOME", config_.path().string()}});
    }

    static harness::XServer* server_;
    TempFolder config_;
};

harness::XServer* KavractlDesktop::server_ = nullptr;

TEST_F(KavractlDesktop, WindowsListsWhatThePlannersSee) {
    XTestClient client{server_->display()};
    const xcb_window_t window = client.createWindow(50, 60, 320, 240);
    nlohmann::json out;
    // The window may take a moment to appear in the list, so the command is run again until it
    // does, for at most five seconds. Each run must still succeed, including those that come too
    // early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool listed = false;
    while (!listed && std::chrono::steady_clock::now() < deadline) {
        const auto run = kavractl({"--json", "windows"});
        ASSERT_EQ(run.status, 0) << run.err;
        out = nlohmann::json::parse(run.out);
        for (const auto& w : out["windows"]) {
            // The owner is this test process, because it is the client that created the window.
            listed = listed || (w["number"] == window && w["ownerPID"] == getpid() &&
                                w["layer"] == 0 && w["bounds"].size() == 4);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(listed) << out.dump();
    // The only display starts at 0, 0 and measures 1280 by 800.
    EXPECT_EQ(out["displays"], nlohmann::json::parse("[[0.0, 0.0, 1280.0, 800.0]]"));
    EXPECT_EQ(out["pointer"]["buttonDown"], false);

    // The expected numbers come from the last full listing, in its order, so `--numbers` must keep
    // the stacking order as well as the members.
    std::vector<std::int64_t> expected;
    for (const auto& w : out["windows"]) {
        expected.push_back(w["number"]);
    }
    const auto numbers = kavractl({"--json", "windows", "--numbers"});
    ASSERT_EQ(numbers.status, 0) << numbers.err;
    EXPECT_EQ(nlohmann::json::parse(numbers.out), nlohmann::json(expected));

    const auto text = kavractl({"windows"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Windows, front-most first"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(std::to_string(window)), std::string::npos) << text.out;
    // The server outlives this test, so the window is removed before the next one runs.
    client.destroy(window);
}

// The exit status sums up the verdicts: a warning or an unset shortcut leaves it 0, while one
// shortcut that is taken or refused makes it 1.
TEST_F(KavractlDesktop, DoctorJudgesAndTriesEachShortcut) {
    const auto healthy = kavractl({"shortcut", "doctor"});
    EXPECT_EQ(healthy.status, 0) << healthy.err;
    // Nothing is stored yet, so these are the defaults. The middle number of a shortcut is a sum
    // of modifiers: 1 is Super, 2 Alt, 4 Ctrl and 8 Shift, so 3 reads as Alt+Super.
    EXPECT_EQ(healthy.out,
              "lockMac    Super+L (37:1:L)  warning: GNOME and others use this to lock the screen "
              "with their own locker.\n"
              "lockApp    Alt+Super+L (37:3:L)  ok\n"
              "quickBlur  none\n"
              "focusBlur  none\n");

    // Another program holds ⌥⌘L (Super+Alt+L) with Caps Lock on.
    XTestClient other{server_->display()};
    // An X key grab covers exactly the modifier state it names. This one collides only with a grab
    // that includes Lock too, so a doctor that tried the bare Super+Alt+L would find it free.
    const std::uint16_t superAlt = XCB_MOD_MASK_4 | XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK;
    ASSERT_TRUE(other.grabKey(xkeys::l, superAlt));
    const auto taken = kavractl({"--json", "shortcut", "doctor"});
    EXPECT_EQ(taken.status, 1);
    const auto json = nlohmann::json::parse(taken.out);
    EXPECT_EQ(json["lockApp"]["verdict"], "taken");
    EXPECT_EQ(json["lockApp"]["message"], "Another program holds this combination.");
    EXPECT_EQ(json["lockMac"]["verdict"], "warning");
    EXPECT_EQ(json["quickBlur"]["verdict"], "none");
    // Released here so that the status 1 expected below can come only from the refused shortcut.
    other.ungrabKey(xkeys::l, superAlt);

    // A stored shortcut the rules refuse: Shift alone.
    const auto write = kavractl(
        {"defaults", "write", "kavra.doctor.test", "shortcut.quickBlur", "-string", "11:8:B"});
    ASSERT_EQ(write.status, 0) << write.err;
    // The bad shortcut sits in a domain of its own, which the doctor reads only when `--domain`
    // names it.
    const auto refused = kavractl({"shortcut", "doctor", "--domain", "kavra.doctor.test"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("quickBlur  Shift+B (11:8:B)  refused: Add Super, Ctrl or Alt, "
                               "so the shortcut never takes a key from your typing.\n"),
              std::string::npos)
        << refused.out;
}

TEST(KavractlCorner, DoctorNamesADesktopThatUsesTheCornerItself) {
    TempFolder config;
    TempFolder tools;
    // A gsettings of the test's own: GNOME's hot corner is on.
    {
        // The stream lives in its own block so that it is flushed and closed before the script is
        // run; Linux refuses to execute a file that is still open for writing.
        std::ofstream script{tools / "gsettings"};
        script << "#!/bin/sh\necho true\n";
    }
    // A new file has no execute permission, and without it the search along PATH would pass over
    // the script.
    std::filesystem::permissions(tools / "gsettings", std::filesystem::perms::owner_all);
    // The folder with the script comes first in PATH, so it is found before a gsettings installed
    // on the machine.
    const EnvironmentChanges env{{"XDG_CONFIG_HOME", config.path().string()},
                                 {"PATH", tools.path().string() + ":/usr/bin:/bin"}};
    // With no corner chosen there is nothing to clash with, whatever the desktop answers.
    const auto none = runKavractl({"corner", "doctor"}, {}, env);
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "hotCorner  none\n");
    const auto write =
        runKavractl({"defaults", "write", std::string{torva::Brand::bundleIdentifier}, "hotCorner",
                     "-string", "topLeft"},
                    {}, env);
    ASSERT_EQ(write.status, 0) << write.err;
    const auto taken = runKavractl({"corner", "doctor"}, {}, env);
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.out,
              "hotCorner  topLeft (lock)  taken: GNOME uses this corner itself (the Activities "
              "overview).\n");
    ASSERT_EQ(runKavractl({"defaults", "write", std::string{torva::Brand::bundleIdentifier},
                           "hotCorner", "-string", "bottomRight"},
                          {}, env)
                  .status,
              0);
    // The script still says that GNOME's corner is on, but that is the top left one, so
    // bottomRight is free.
    const auto free = runKavractl({"--json", "corner", "doctor"}, {}, env);
    EXPECT_EQ(free.status, 0) << free.err;
    const auto json = nlohmann::json::parse(free.out);
    EXPECT_EQ(json["hotCorner"], "bottomRight");
    EXPECT_EQ(json["verdict"], "ok");
}

/// The text of `file` once it contains `expected`; what it holds after ten seconds otherwise.
std::string waitForText(const std::filesystem::path& file, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        // The file is opened anew in each round and read from its start, so a line caught half
        // written is simply read whole the next time.
        std::ifstream in{file};
        text.assign(std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{});
        if (text.find(expected) != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return text;
}

TEST_F(KavractlDesktop, HotkeyListenPrintsEachPressUntilInterrupted) {
    // Another program holds ⌃⌥J (Control+Alt+J, no lock key on); ⌃⌥K is free.
    XTestClient other{server_->display()};
    const std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    ASSERT_TRUE(other.grabKey(xkeys::j, controlAlt));
    // The second round repeats the first with the other signal. It can register Ctrl+Alt+K again
    // only if the first listener gave it up. Each round writes to its own file, named after the
    // signal number, so old lines cannot satisfy a wait.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        const auto output = config_.path() / ("listen-" + std::to_string(signal));
        ChildProcess listener{
            {KAVRACTL_PATH, "hotkey", "listen", "38:6:J", "40:6:K"},
            {"DISPLAY=" + server_->display(), "XDG_CONFIG_HOME=" + config_.path().string()},
            output};
        // Ctrl+Alt+K is number 2, its place among the arguments, although the shortcut before it
        // was refused. One refusal does not stop the listener.
        const std::string started =
            "refused Ctrl+Alt+J (38:6:J): taken by another program\n"
            "registered 2: Ctrl+Alt+K (40:6:K)\n"
            "listening\n";
        // The keys are typed only after "listening", since a press before the grab is in place
        // would be lost.
        ASSERT_EQ(waitForText(output, "listening\n"), started);

        // Each press of ⌃⌥K is one line with its number; ⌃⌥J goes to the program that holds it
        // (the second ⌃⌥K line comes after it, so a line of it would show before).
        other.type({xkeys::control, xkeys::alt, xkeys::k});
        const std::string pressedOnce = started + "2: Ctrl+Alt+K (40:6:K)\n";
        EXPECT_EQ(waitForText(output, pressedOnce), pressedOnce);
        other.type({xkeys::control, xkeys::alt, xkeys::j});
        other.type({xkeys::control, xkeys::alt, xkeys::k});
        const std::string pressed = started + "2: Ctrl+Alt+K (40:6:K)\n2: Ctrl+Alt+K (40:6:K)\n";
        EXPECT_EQ(waitForText(output, pressed), pressed);

        listener.signal(signal);
        const auto status = listener.waitForExit(10'000);
        ASSERT_TRUE(status.has_value()) << "still listening";
        // A process killed by the signal would not count as exited, so this tells an orderly end
        // from a default one.
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        // Read once more after the exit, so that output written while shutting down is caught too.
        std::ifstream in{output};
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}),
                  pressed)
            << "nothing more on either output";
        // Its combination is free again.
        EXPECT_TRUE(other.grabKey(xkeys::k, controlAlt));
        // This client has just taken the combination, and the next round's listener needs it free.
        other.ungrabKey(xkeys::k, controlAlt);
    }
    other.ungrabKey(xkeys::j, controlAlt);
}

TEST(KavractlWithoutDisplay, SaysSoInOneLine) {
    // The first element spells out its type because the loop's list type is deduced from it; the
    // nested braces alone could not give one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"windows"}, {"windows", "--numbers"}, {"shortcut", "doctor"}}) {
        // An empty optional removes DISPLAY from the child's environment instead of setting it to
        // something.
        const auto run = runKavractl(args, {}, {{"DISPLAY", std::nullopt}});
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "kavractl: no X display: DISPLAY is unset or its server cannot be reached\n");
    }
}

}  // namespace
}  // namespace torva::test
