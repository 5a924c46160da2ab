// kavractl sound write|stats as a black box, and its WAV files read back by sox, a real reader.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SoundCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kavra-sound-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    /// Runs a program (no shell) with its output and errors captured in files.
    Outcome run(const std::vector<std::string>& args) {
        const std::string outPath = (dir_ / "stdout").string();
        const std::string errPath = (dir_ / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        Outcome outcome;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << args[0];
            return outcome;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = slurp(outPath);
        outcome.err = slurp(errPath);
        return outcome;
    }

    Outcome kavractl(std::vector<std::string> args) {
        args.insert(args.begin(), KAVRACTL_PATH);
        return run(args);
    }

    fs::path dir_;
};

std::optional<fs::path> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / program;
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
        const auto end = line.find_last_of(' ');
        if (end == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, end);
        name.erase(name.find_last_not_of(' ') + 1);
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
        const fs::path file = dir_ / "sub" / (name + ".wav");
        const Outcome written = kavractl({"sound", "write", name, file.string()});
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_TRUE(written.out.empty());
        const Outcome piped = kavractl({"sound", "write", name, "-"});
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(slurp(file), piped.out);
        EXPECT_EQ(piped.out.substr(0, 4), "RIFF");
    }
}

TEST_F(SoundCommandsTest, Stats) {
    const Outcome text = kavractl({"sound", "stats", "unlock"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "sound: unlock\nsamples: 5292\nbytes: 10628\nrmsDB: -24.000\npeakDB: -11.037\n");

    const Outcome json = kavractl({"--json", "sound", "stats", "failure"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["sound"], "failure");
    EXPECT_EQ(parsed["samples"], 7056);
    EXPECT_EQ(parsed["bytes"], 14156);
    EXPECT_NEAR(parsed["rmsDB"].get<double>(), -24.0, 1e-6);
    EXPECT_NEAR(parsed["peakDB"].get<double>(), -13.0, 0.01);
}

TEST_F(SoundCommandsTest, Errors) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
    };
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
        const auto samples = stats["samples"].get<double>();

        const Outcome info = run({sox->string(), "--i", file.string()});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Channels       : 1\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Sample Rate    : 44100\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Precision      : 16-bit\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Sample Encoding: 16-bit Signed Integer PCM\n"), std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find(" = " + std::to_string(stats["samples"].get<int>()) + " samples"),
                  std::string::npos)
            << info.out;

        const Outcome measured = run({sox->string(), file.string(), "-n", "stats"});
        ASSERT_EQ(measured.status, 0) << measured.err;
        const auto values = soxStats(measured.err);
        ASSERT_TRUE(values.count("RMS lev dB") && values.count("Pk lev dB") &&
                    values.count("Length s"))
            << measured.err;
        EXPECT_NEAR(values.at("Length s"), samples / 44100, 0.0005);
        EXPECT_NEAR(values.at("RMS lev dB"), stats["rmsDB"].get<double>(), 0.011);
        EXPECT_NEAR(values.at("Pk lev dB"), stats["peakDB"].get<double>(), 0.011);
        EXPECT_NEAR(values.at("RMS lev dB"), -24.0, 0.011);
        EXPECT_NEAR(values.at("Pk lev dB"), c.peakDB, 0.05);
    }
}

}  // namespace
