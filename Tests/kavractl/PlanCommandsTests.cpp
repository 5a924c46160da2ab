// Black-box tests of `kavractl plan ...`: JSON in on stdin, decisions out on stdout.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RunProcess.hpp"

namespace {

namespace fs = std::filesystem;

using Outcome = torva::test::ProcessResult;

// Keeps no state between runs: each plan is worked out from the JSON of that one call.
class PlanCommandsTests : public ::testing::Test {
  protected:
    /// Runs kavractl with `args`, `input` on its stdin.
    Outcome run(const std::vector<std::string>& args, const std::string& input) {
        return torva::test::runKavractl(args, input);
    }
};

TEST_F(PlanCommandsTests, CoversPrintsTheRequestsInStackingOrder) {
    const Outcome result = run({"plan", "covers"}, R"({
        "windows": [
            {"number": 10, "ownerPID": 200, "layer": 0, "bounds": [1300, 100, 400, 300]},
            {"number": 11, "ownerPID": 300, "layer": 0, "bounds": [0, 0, 800, 600]},
            {"number": 12, "ownerPID": 100, "layer": 3, "bounds": [10.5, 10, 100, 100]},
            {"number": 13, "ownerPID": 201, "layer": 0, "bounds": [0, 0, 100, 100]}
        ],
        "lockedPIDs": [100], "privatePIDs": [200, 201], "activePID": 201, "moving": [10],
        "displays": [[0, 0, 1440, 900], [1440, 0, 1920, 1080]], "peek": null, "ownPID": 1})");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, R"([{"window":10,"pid":200,"kind":"privateApp","rect":[0,0,3360,1080],)"
                          R"("widened":true,"layer":0},)"
                          R"({"window":12,"pid":100,"kind":"appLock","rect":[9.5,9,102,102],)"
                          R"("widened":false,"layer":3}])"
                          "\n");
}

// The peek point lies exactly on the window's left edge, which counts as inside, so the private
// window's cover is left out. The input also shows that activePID may be omitted.
TEST_F(PlanCommandsTests, CoversHonoursThePeekPoint) {
    const Outcome result = run({"plan", "covers"}, R"({
        "windows": [{"number": 10, "ownerPID": 200, "layer": 0, "bounds": [0, 0, 100, 100]}],
        "lockedPIDs": [], "privatePIDs": [200], "moving": [], "displays": [],
        "peek": [0, 50], "ownPID": 1})");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "[]\n");
}

// The window spans both displays, with 140 of its 400 units of width on the first and 260 on the
// second. Only the second display's placement goes below window 7; the first one's goes to the
// front.
TEST_F(PlanCommandsTests, FocusPrintsOnePlacementPerDisplay) {
    const Outcome result = run({"plan", "focus"}, R"({
        "windows": [{"number": 7, "ownerPID": 5, "layer": 0, "bounds": [1300, 100, 400, 300]}],
        "displays": [[0, 0, 1440, 900], [1440, 0, 1920, 1080]], "ownPID": 1, "frontPID": 5})");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, R"([{"display":[0,0,1440,900],"order":"front"},)"
                          R"({"display":[1440,0,1920,1080],"order":{"below":7}}])"
                          "\n");
}

TEST_F(PlanCommandsTests, MotionPrintsTheMovingWindowsOfEachObservation) {
    // Builds one observation in which window 9 stays where it is while windows 2 and 4 both stand
    // at x2. Window 9 comes first in the input, so a result that reported all windows, or the
    // wrong ones, would show.
    const auto at = [](double now, double x2) {
        std::ostringstream text;
        text << R"({"now": )" << now << R"(, "windows": [)"
             << R"({"number": 9, "ownerPID": 5, "layer": 0, "bounds": [0, 0, 10, 10]},)"
             << R"({"number": 2, "ownerPID": 5, "layer": 0, "bounds": [)" << x2
             << R"(, 0, 10, 10]},)"
             << R"({"number": 4, "ownerPID": 5, "layer": 0, "bounds": [)" << x2
             << R"(, 0, 10, 10]}]})";
        return text.str();
    };
    // The first observation has nothing to compare with, so nothing moves. At 11 the two windows
    // have gone from 0 to 5. At 11.4 they have rested for 0.4, less than the 0.5 given by --rest,
    // and still count as moving; at 11.5 the rest time is reached and the list is empty.
    const std::string input =
        "[" + at(10, 0) + "," + at(11, 5) + "," + at(11.4, 5) + "," + at(11.5, 5) + "]";
    const Outcome result = run({"plan", "motion", "--rest", "0.5"}, input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "[]\n[2,4]\n[2,4]\n[]\n");
}

TEST_F(PlanCommandsTests, OverviewPrintsThePhaseAfterEachObservation) {
    // The Dock appears at 5 and the windows move away at 5.5, which turns starting into showing.
    // At 8 the Dock is gone, yet the phase holds for that observation and ends only at 8.25. The
    // Dock returns at 9, but by 10.5 the windows still haven't moved away, so this time it is
    // ignored and no longer holds the covers.
    const std::string input = R"([
        {"now": 5, "dock": true, "windowsAway": false, "settling": false},
        {"now": 5.5, "dock": true, "windowsAway": true, "settling": false},
        {"now": 8, "dock": false, "windowsAway": false, "settling": false},
        {"now": 8.25, "dock": false, "windowsAway": false, "settling": false},
        {"now": 9, "dock": true, "windowsAway": false, "settling": false},
        {"now": 10.5, "dock": true, "windowsAway": false, "settling": false}])";
    const Outcome text = run({"plan", "overview"}, input);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "starting(since: 5) dockShowing: true holdsCovers: true\n"
              "showing dockShowing: true holdsCovers: true\n"
              "showing dockShowing: true holdsCovers: true\n"
              "none dockShowing: false holdsCovers: false\n"
              "starting(since: 9) dockShowing: true holdsCovers: true\n"
              "ignored dockShowing: true holdsCovers: false\n");
    const Outcome json = run({"--json", "plan", "overview"}, input);
    EXPECT_EQ(json.status, 0) << json.err;
    // Only the first JSON line is compared. It is a starting phase, so it also shows that the
    // start time gets a key of its own instead of being part of the phase's text.
    EXPECT_EQ(json.out.substr(0, json.out.find('\n')),
              R"({"phase":"starting","dockShowing":true,"holdsCovers":true,"since":5})");
}

TEST_F(PlanCommandsTests, MalformedInputIsAUsageErrorNamingTheField) {
    // A valid window for the cases that need a good entry at index 0, so that the error has to
    // name index 1.
    const std::string window =
        R"({"number": 1, "ownerPID": 2, "layer": 0, "bounds": [0, 0, 9, 9]})";
    // All the required fields of a covers request except windows, which each case adds or leaves
    // out. The optional activePID and peek are missing too, so a case can add a misspelt or
    // malformed one.
    const std::string rest =
        R"("lockedPIDs": [], "privatePIDs": [], "moving": [], "displays": [], "ownPID": 1)";
    // The field is searched for as a part of the error text, so it can be a bare path such as
    // "displays[0]" or a path with its reason.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string field;
    };
    // Paths count from 0 and name the innermost bad value: "displays[1][2]" is the width of the
    // second display. An unknown key is an error, so a misspelt optional field can't be dropped
    // silently. 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit number though a
    // double can hold its magnitude. The largest double is about 1.8e308, so 1e400 is out of
    // range, whether written with an exponent or as a 1 with 400 zeros.
    const Case cases[] = {
        {"not JSON", {"plan", "covers"}, "{", "stdin"},
        {"not an object", {"plan", "covers"}, "[]", "input"},
        {"missing windows", {"plan", "covers"}, "{" + rest + "}", "windows: missing"},
        {"missing ownPID",
         {"plan", "focus"},
         R"({"windows": [], "displays": []})",
         "ownPID: missing"},
        {"misspelt optional",
         {"plan", "covers"},
         R"({"windows": [], )" + rest + R"(, "activePid": 3})",
         "activePid: unknown field"},
        {"window number as text",
         {"plan", "covers"},
         R"({"windows": [{"number": "1", "ownerPID": 2, "layer": 0, "bounds": [0, 0, 9, 9]}], )" +
             rest + "}",
         "windows[0].number"},
        {"window without bounds",
         {"plan", "covers"},
         R"({"windows": [)" + window + R"(, {"number": 1, "ownerPID": 2, "layer": 0}], )" + rest +
             "}",
         "windows[1].bounds: missing"},
        {"short rectangle",
         {"plan", "focus"},
         R"({"windows": [], "displays": [[0, 0, 10]], "ownPID": 1})",
         "displays[0]"},
        {"fractional pid",
         {"plan", "covers"},
         R"({"windows": [], "lockedPIDs": [1.5], "privatePIDs": [], "moving": [],
             "displays": [], "ownPID": 1})",
         "lockedPIDs[0]"},
        {"peek with three coordinates",
         {"plan", "covers"},
         R"({"windows": [], )" + rest + R"(, "peek": [1, 2, 3]})",
         "peek"},
        {"pid beyond 64 bits",
         {"plan", "focus"},
         R"({"windows": [], "displays": [], "ownPID": 18446744073709551615})",
         "ownPID"},
        {"motion without windows",
         {"plan", "motion", "--rest", "1"},
         R"([{"now": 1}])",
         "input[0].windows: missing"},
        {"overview with a numeric flag",
         {"plan", "overview"},
         R"([{"now": 1, "dock": 1, "windowsAway": false, "settling": false}])",
         "input[0].dock"},
        {"overview not an array", {"plan", "overview"}, R"({"now": 1})", "input"},
        // Numbers that a double cannot hold are named by their field like any other.
        {"pid beyond a double",
         {"plan", "focus"},
         R"({"windows": [], "displays": [], "ownPID": 1e400})",
         "ownPID: number out of range"},
        {"pid of four hundred digits",
         {"plan", "focus"},
         R"({"windows": [], "displays": [], "ownPID": 1)" + std::string(400, '0') + "}",
         "ownPID: number out of range"},
        {"rectangle side beyond a double",
         {"plan", "focus"},
         R"({"windows": [], "displays": [[0, 0, 10, 10], [0, 0, 1e400, 10]], "ownPID": 1})",
         "displays[1][2]: number out of range"},
        {"window bounds beyond a double",
         {"plan", "covers"},
         R"({"windows": [)" + window +
             R"(, {"number": 2, "ownerPID": 2, "layer": 0, "bounds": [0, 0, 9, -1e999]}], )" +
             rest + "}",
         "windows[1].bounds[3]: number out of range"},
        {"observation time beyond a double",
         {"plan", "motion", "--rest", "1"},
         R"([{"now": 1, "windows": []}, {"now": 1e400, "windows": []}])",
         "input[1].now: number out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome result = run(c.args, c.input);
        EXPECT_EQ(result.status, 2);
        // Nothing may be printed before the error, even when the first observation is good and the
        // second is bad. The whole input therefore has to be checked before the first result is
        // written.
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.field), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

}  // namespace
