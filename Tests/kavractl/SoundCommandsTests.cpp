// kavractl sound write|stats as a black box, and its WAV files read back by sox, a real reader.

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RunProcess.hpp"
#include "TempFolder.hpp"
#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace {

namespace fs = std::filesystem;

using Outcome = torva::test::ProcessResult;

// Reads in binary mode so that the bytes can be compared exactly. A file that cannot be opened
// gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SoundCommandsTest : public ::testing::Test {
  protected:
    /// Runs a program (no shell, found on PATH) and captures its outputs.
    Outcome run(const std::vector<std::string>& args) {
        // args[0] is the program and the rest are its arguments, so args must not be empty.
        return torva::test::runProcess(args[0], {args.begin() + 1, args.end()});
    }
    Outcome kavractl(const std::vector<std::string>& args) {
        return torva::test::runKavractl(args);
    }

    torva::test::TempFolder temp_;
    // Refers to the path held by temp_, so temp_ has to be declared, and thus constructed, before
    // it.
    const fs::path& dir_ = temp_.path();
};

// Goes through the PATH folders in order and returns the first match that may be executed. An
// unset PATH is treated as empty and finds nothing.
std::optional<fs::path> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / program;
        // An empty PATH entry is skipped; joined with the program name it would give a relative
        // path and search the current folder.
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

/// The "name value" lines of `sox FILE -n stats` (names such as "RMS lev dB").
std::map<std::string, double> soxStats(const std::string& text) {
    std::map<std::string, double> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The value is the last word of the line, since the names contain spaces themselves. "RMS
        // lev dB     -24.00" is cut before the number, and the padding left at the end of the name
        // is trimmed below.
        const auto end = line.find_last_of(' ');
        if (end == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, end);
        name.erase(name.find_last_not_of(' ') + 1);
        // Lines whose last word is not a number make std::stod throw and are left out of the map.
        try {
            values[name] = std::stod(line.substr(end + 1));
        } catch (const std::exception&) {
        }
    }
    return values;
}

TEST_F(SoundCommandsTest, WriteToFileAndToStandardOutputGiveTheSameBytes) {
    for (const std::string name : {"lock", "unlock", "failure"}) {
        SCOPED_TRACE(name);
        // The folder "sub" does not exist yet, so the first write also shows that kavractl creates
        // missing parent folders.
        const fs::path file = dir_ / "sub" / (name + ".wav");
        const Outcome written = kavractl({"sound", "write", name, file.string()});
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_TRUE(written.out.empty());
        // "-" as the file name sends the WAV data to stdout.
        const Outcome piped = kavractl({"sound", "write", name, "-"});
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(slurp(file), piped.out);
        EXPECT_EQ(piped.out.substr(0, 4), "RIFF");
    }
}

TEST_F(SoundCommandsTest, Stats) {
    const Outcome text = kavractl({"sound", "stats", "unlock"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The sizes follow from 16-bit mono samples behind a 44-byte header: 5292 * 2 + 44 = 10628. At
    // 44100 Hz that is 0.12 seconds.
    EXPECT_EQ(text.out,
              "sound: unlock\nsamples: 5292\nbytes: 10628\nrmsDB: -24.000\npeakDB: -11.037\n");

    const Outcome json = kavractl({"--json", "sound", "stats", "failure"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["sound"], "failure");
    EXPECT_EQ(parsed["samples"], 7056);
    // 7056 * 2 + 44 = 14156.
    EXPECT_EQ(parsed["bytes"], 14156);
    // JSON carries the level as a number instead of text with three decimals, so it is compared
    // within a tolerance.
    EXPECT_NEAR(parsed["rmsDB"].get<double>(), -24.0, 1e-6);
    EXPECT_NEAR(parsed["peakDB"].get<double>(), -13.0, 0.01);
}

TEST_F(SoundCommandsTest, Errors) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
    };
    // Sound names are case-sensitive, so "Lock" is unknown. Bad arguments give status 2. A good
    // command whose file cannot be made gives 1; /proc serves for that because folders cannot be
    // created in it, not even by root.
    const Case cases[] = {
        {"unknown sound", {"sound", "stats", "Lock"}, 2},
        {"unknown sound to write", {"sound", "write", "beep", (dir_ / "x.wav").string()}, 2},
        {"missing file", {"sound", "write", "lock"}, 2},
        {"unwritable place", {"sound", "write", "lock", "/proc/kavra/x.wav"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = kavractl(c.args);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.out.empty());
        // Exactly one newline means one line of error text.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "x.wav"));
}

// sox reads our files as 16-bit signed PCM, mono, 44100 Hz, of our length, and measures the
// levels we measure (sox scales by 32768 and prints two decimals).
TEST_F(SoundCommandsTest, SoxReadsTheFilesAsWeDo) {
    const auto sox = onPath("sox");
    if (!sox) {
        GTEST_SKIP() << "sox is not installed";
    }
    struct Case {
        std::string name;
        double peakDB;
    };
    for (const Case& c : {Case{"lock", -10.6}, Case{"unlock", -11.0}, Case{"failure", -13.0}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / (c.name + ".wav");
        ASSERT_EQ(kavractl({"sound", "write", c.name, file.string()}).status, 0);
        const Outcome ours = kavractl({"--json", "sound", "stats", c.name});
        ASSERT_EQ(ours.status, 0) << ours.err;
        const auto stats = nlohmann::json::parse(ours.out);
        // Taken as a double so that the division by 44100 below is not an integer division.
        const auto samples = stats["samples"].get<double>();

        const Outcome info = run({sox->string(), "--i", file.string()});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Channels       : 1\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Sample Rate    : 44100\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Precision      : 16-bit\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Sample Encoding: 16-bit Signed Integer PCM\n"), std::string::npos)
            << info.out;
        // The sample count sox derives from the file must equal the one kavractl reports.
        EXPECT_NE(info.out.find(" = " + std::to_string(stats["samples"].get<int>()) + " samples"),
                  std::string::npos)
            << info.out;

        // With -n there is no output file, and the stats effect prints its table to stderr, which
        // is why measured.err is parsed.
        const Outcome measured = run({sox->string(), file.string(), "-n", "stats"});
        ASSERT_EQ(measured.status, 0) << measured.err;
        const auto values = soxStats(measured.err);
        // Checked first because at() below throws when a name is missing.
        ASSERT_TRUE(values.count("RMS lev dB") && values.count("Pk lev dB") &&
                    values.count("Length s"))
            << measured.err;
        EXPECT_NEAR(values.at("Length s"), samples / 44100, 0.0005);
        // sox rounds to two decimals, which alone can shift a level by 0.005. The tolerance leaves
        // room for that and for the different scale.
        EXPECT_NEAR(values.at("RMS lev dB"), stats["rmsDB"].get<double>(), 0.011);
        EXPECT_NEAR(values.at("Pk lev dB"), stats["peakDB"].get<double>(), 0.011);
        // The fixed levels catch a change in the sounds themselves, which the two comparisons
        // above would miss because both sides would move together. The expected peaks have one
        // decimal, hence the wider 0.05: -11.037 passes for -11.0.
        EXPECT_NEAR(values.at("RMS lev dB"), -24.0, 0.011);
        EXPECT_NEAR(values.at("Pk lev dB"), c.peakDB, 0.05);
    }
}

// sound play: the player on ALSA's file device, which writes exactly the frames it is given.
TEST_F(SoundCommandsTest, PlayWritesEachSoundToTheDeviceAndWaitsForItsEnd) {
    for (const std::string name : {"lock", "unlock", "failure"}) {
        SCOPED_TRACE(name);
        const fs::path out = dir_ / (name + ".raw");
        // The path is quoted inside the ALSA device string, and "raw" asks for bare frames, so the
        // file can be compared with the samples alone.
        const Outcome played =
            kavractl({"sound", "play", name, "--device", "file:'" + out.string() + "',raw"});
        EXPECT_EQ(played.status, 0) << played.err;
        EXPECT_EQ(played.out, "");
        const Outcome written = kavractl({"sound", "write", name, "-"});
        ASSERT_EQ(written.status, 0);
        // The command returned only after the whole sound reached the device.
        EXPECT_EQ(slurp(out), written.out.substr(44));
    }
}

TEST_F(SoundCommandsTest, PlayOnADeviceThatDoesNotExistFailsQuietlyForTheSoundItself) {
    const Outcome text = kavractl({"sound", "play", "unlock", "--device", "kavra_no_such_device"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "kavractl: the sound could not be played on kavra_no_such_device\n");

    // With --json the failure is still reported as an object on stdout, with played false, and the
    // status is 1 as in text mode.
    const Outcome json =
        kavractl({"--json", "sound", "play", "failure", "--device", "kavra_no_such_device"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out),
              (nlohmann::json{
                  {"sound", "failure"}, {"device", "kavra_no_such_device"}, {"played", false}}));
}

TEST_F(SoundCommandsTest, PlayReportsInJsonADeviceNameThatIsNotUtf8) {
    // A file named in Latin-1 ("é" as one byte): shown with the replacement character.
    const std::string device = "file:'" + (dir_ / "caf\xe9.raw").string() + "',raw";
    const Outcome json = kavractl({"--json", "sound", "play", "unlock", "--device", device});
    EXPECT_EQ(json.status, 0) << json.err;
    // JSON text has to be UTF-8, so the single byte E9 is reported as U+FFFD, the bytes EF BF BD.
    // Only the report changes: played is true, so the odd name did not stop the sound.
    EXPECT_EQ(
        nlohmann::json::parse(json.out),
        (nlohmann::json{{"sound", "unlock"},
                        {"device", "file:'" + (dir_ / "caf\xef\xbf\xbd.raw").string() + "',raw"},
                        {"played", true}}));
}

TEST_F(SoundCommandsTest, PlayRefusesAnUnknownSound) {
    const Outcome result = kavractl({"sound", "play", "Lock"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("unknown sound: Lock"), std::string::npos) << result.err;
}

// sound setting: the desktop's XSETTINGS manager (xsettingsd on a private X server) decides when
// it runs; without an X display the stored domain in the settings folder does.
TEST_F(SoundCommandsTest, SettingSaysWhetherInterfaceSoundsAreOnAndWhoDecided) {
    // XDG_CONFIG_HOME is set to dir_ in the runs below, so the stored domain belongs in its Kavra
    // subfolder.
    const fs::path settings = dir_ / "Kavra";
    fs::create_directories(settings);
    // The stored domain says off; the desktop will say on.
    {
        // The temporary stream closes at the end of the statement, so the whole file is on disk
        // before kavractl runs.
        std::ofstream{settings / "GlobalPreferences.plist"}
            << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>com.apple.sound.uiaudio.enabled</key><integer>0</integer></dict></plist>
)";
    }
    // std::nullopt removes DISPLAY from the child's environment. Otherwise the desktop of the user
    // running the tests could decide the answer.
    const torva::test::EnvironmentChanges withoutDisplay{{"XDG_CONFIG_HOME", dir_.string()},
                                                         {"DISPLAY", std::nullopt}};
    const Outcome stored = torva::test::runKavractl({"sound", "setting"}, {}, withoutDisplay);
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.out, "interface sounds: off\nsource: storedDomain\n");

    torva::harness::XServer server{{.windowManager = false}};
    {
        // Waits for the manager's announcement to the root, which it sends once it publishes.
        torva::test::XTestClient watcher{server.display()};
        // The MANAGER announcement is a client message sent to the root window for clients that
        // selected StructureNotify there. The selection must be in place before xsettingsd starts,
        // or the message could be missed and the loop below would wait forever.
        const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(watcher.get(), watcher.root(), XCB_CW_EVENT_MASK, &events);
        // Waits until the server has handled the selection; XCB may otherwise still hold the
        // request in its buffer.
        torva::test::roundTrip(watcher.get());
        std::ofstream{dir_ / "xsettingsd.conf"} << "Net/EnableEventSounds 1\n";
        server.startClient({"xsettingsd", "-c", (dir_ / "xsettingsd.conf").string()});
        const xcb_atom_t manager = watcher.atom("MANAGER");
        bool announced = false;
        while (!announced) {
            xcb_generic_event_t* event = xcb_wait_for_event(watcher.get());
            // A null event means that the connection to the server has failed, so waiting on would
            // be useless.
            ASSERT_NE(event, nullptr);
            // The top bit of response_type marks events sent by another client, as this one is,
            // and has to be masked off before comparing.
            announced = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
                        reinterpret_cast<xcb_client_message_event_t*>(event)->type == manager;
            // XCB hands over each event as malloc'd memory that the caller must free.
            std::free(event);
        }
    }
    const torva::test::EnvironmentChanges withDisplay{{"XDG_CONFIG_HOME", dir_.string()},
                                                      {"DISPLAY", server.display()}};
    // The stored domain still says off, so "on" shows that a running desktop manager takes
    // precedence over it.
    const Outcome desktop = torva::test::runKavractl({"sound", "setting"}, {}, withDisplay);
    EXPECT_EQ(desktop.status, 0) << desktop.err;
    EXPECT_EQ(desktop.out, "interface sounds: on\nsource: desktop\n");
    const Outcome json = torva::test::runKavractl({"--json", "sound", "setting"}, {}, withDisplay);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out),
              (nlohmann::json{{"enabled", true}, {"source", "desktop"}}));
}

}  // namespace
