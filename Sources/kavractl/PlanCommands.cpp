// kavractl plan covers|focus|motion|overview: the covering decisions over JSON read from stdin,
// for scripts, other languages and black-box tests.
//
// Rectangles are [x, y, width, height] and points [x, y], in window-server space, in and out;
// windows are {"number", "ownerPID", "layer", "bounds"}. Absent optional inputs are left out or
// null. Input is taken as it stands: a missing or mistyped field, or one this command does not
// know, is a usage error that names it (exit 2); nothing is guessed.

#include <TorvaCore/covering/CoverPlanner.hpp>
#include <TorvaCore/covering/FocusPlanner.hpp>
#include <TorvaCore/covering/MotionTracker.hpp>
#include <TorvaCore/covering/OverviewWatch.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Command.hpp"

namespace kavractl {
namespace {

// Objects keep their fields in the order written.
using json = nlohmann::ordered_json;

// Runs the covering decisions on JSON from stdin and prints the results. Each command reads the
// whole input with `readInput`, then converts it with small typed readers that take a value
// together with its path; `member` and `element` extend that path so that `fail` can name the
// exact field. `covers` and `focus` answer once for one object. `motion` and `overview` feed an
// array of observations in order to one object that carries state between them, and print a line
// for each, so a bad observation is reported after the lines of those before it.
std::string member(const std::string& path, std::string_view key) {
    return path.empty() ? std::string{key} : path + "." + std::string{key};
}

// Only an array at the top has an empty path: its first element is "input[0]", while a nested one
// is "windows[0]".
std::string element(const std::string& path, std::size_t index) {
    return (path.empty() ? std::string{"input"} : path) + "[" + std::to_string(index) + "]";
}

// Never returns, so the readers can use a value right after the check that guards it.
[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw UsageError((path.empty() ? std::string{"input"} : path) + ": " + problem);
}

/// Follows the parser through the input, so that a value the JSON library refuses while parsing
/// (a number no double can hold, such as 1e400) is named by its field like any other malformed
/// input.
class ParsePosition {
  public:
    // Returns true in every case, because false would make the parser discard the value from the
    // result.
    bool advance(json::parse_event_t event, const json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                levels_.push_back({false, 0, {}});
                break;
            case json::parse_event_t::array_start:
                levels_.push_back({true, 0, {}});
                break;
            case json::parse_event_t::key:
                // The key arrives before its value, so it already names the field if that value is
                // then refused.
                levels_.back().key = parsed.get<std::string>();
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // The finished container is removed first, so that the count below goes to its
                // parent. In [[1, 2], [3, 1e400]] the end of the first inner array moves the outer
                // index to 1, the 3 moves the new inner index to 1, and the refused number is
                // named "input[1][1]".
                levels_.pop_back();
                elementDone();
                break;
            case json::parse_event_t::value:
                elementDone();
                break;
        }
        return true;
    }

    /// The field being parsed, as `fail` names it: "windows[0].bounds[2]".
    std::string path() const {
        std::string path;
        for (const Level& level : levels_) {
            path = level.array ? element(path, level.index) : member(path, level.key);
        }
        return path;
    }

  private:
    struct Level {
        bool array;
        std::size_t index;
        std::string key;
    };

    void elementDone() {
        // Only arrays count their elements; an object's next key replaces the last one. There is
        // no level left once the outermost value has ended.
        if (!levels_.empty() && levels_.back().array) {
            ++levels_.back().index;
        }
    }

    std::vector<Level> levels_;
};

json readInput() {
    const std::string text{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
    // Declared outside the `try` so that the handler can still ask where parsing stopped.
    ParsePosition position;
    try {
        // The depth argument is ignored, as the position keeps its own stack of levels.
        return json::parse(text, [&position](int, json::parse_event_t event, json& parsed) {
            return position.advance(event, parsed);
        });
    } catch (const json::parse_error& error) {
        throw UsageError(std::string{"stdin: not valid JSON: "} + error.what());
    } catch (const json::out_of_range&) {
        fail(position.path(), "number out of range");
    }
}

/// Refuses an object with a key outside `known`, so that a misspelt optional field is reported
/// rather than read as absent.
void requireObject(const json& value, const std::string& path,
                   std::initializer_list<std::string_view> known) {
    // The type is checked first, since going through the keys makes sense only for an object.
    if (!value.is_object()) {
        fail(path, "expected an object");
    }
    for (const auto& [key, unused] : value.items()) {
        // The list must hold every field the caller reads, optional ones included. A misspelt
        // "activePid" then fails as unknown instead of counting as no active process.
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            fail(member(path, key), "unknown field");
        }
    }
}

// Refuses only an absent key; a null value passes and is then refused by the typed reader. The
// result points into `object`, which must outlive it.
const json& required(const json& object, const std::string& path, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        fail(member(path, key), "missing");
    }
    return *found;
}

/// The value under `key`, or null when it is absent or null.
const json* optional(const json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::int64_t integer(const json& value, const std::string& path) {
    // Must come before the conversion: the library stores non-negative numbers as unsigned and
    // also counts them as integers, so 9223372036854775808, one above the signed maximum, would
    // otherwise wrap to a negative number.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail(path, "integer out of range");
    }
    // A number written with a fraction or exponent is refused even when it is whole, such as 3.0.
    if (!value.is_number_integer()) {
        fail(path, "expected an integer");
    }
    return value.get<std::int64_t>();
}

// Accepts integers as well as fractions, so 12 and 12.0 give the same double.
double number(const json& value, const std::string& path) {
    if (!value.is_number()) {
        fail(path, "expected a number");
    }
    return value.get<double>();
}

bool boolean(const json& value, const std::string& path) {
    if (!value.is_boolean()) {
        fail(path, "expected true or false");
    }
    return value.get<bool>();
}

const json& array(const json& value, const std::string& path) {
    if (!value.is_array()) {
        fail(path, "expected an array");
    }
    return value;
}

torva::Rect rect(const json& value, const std::string& path) {
    if (!value.is_array() || value.size() != 4) {
        fail(path, "expected [x, y, width, height]");
    }
    // Braces evaluate from left to right, so the first bad element is the one reported.
    return torva::Rect{number(value[0], element(path, 0)), number(value[1], element(path, 1)),
                       number(value[2], element(path, 2)), number(value[3], element(path, 3))};
}

torva::Point point(const json& value, const std::string& path) {
    if (!value.is_array() || value.size() != 2) {
        fail(path, "expected [x, y]");
    }
    return torva::Point{number(value[0], element(path, 0)), number(value[1], element(path, 1))};
}

torva::IDSet integerSet(const json& value, const std::string& path) {
    torva::IDSet result;
    // The type check sits in the loop condition so that it runs even for no elements. The library
    // gives null the size 0, and without the check null would pass as an empty list.
    for (std::size_t i = 0; i < array(value, path).size(); ++i) {
        result.insert(integer(value[i], element(path, i)));
    }
    return result;
}

std::vector<torva::Rect> rects(const json& value, const std::string& path) {
    std::vector<torva::Rect> result;
    for (std::size_t i = 0; i < array(value, path).size(); ++i) {
        result.push_back(rect(value[i], element(path, i)));
    }
    return result;
}

std::vector<torva::WindowInfo> windows(const json& value, const std::string& path) {
    std::vector<torva::WindowInfo> result;
    for (std::size_t i = 0; i < array(value, path).size(); ++i) {
        // Each field's path builds on this one, so a bad height in the third window is named
        // "windows[2].bounds[3]".
        const std::string at = element(path, i);
        const json& w = value[i];
        requireObject(w, at, {"number", "ownerPID", "layer", "bounds"});
        result.push_back(
            torva::WindowInfo{integer(required(w, at, "number"), member(at, "number")),
                              integer(required(w, at, "ownerPID"), member(at, "ownerPID")),
                              integer(required(w, at, "layer"), member(at, "layer")),
                              rect(required(w, at, "bounds"), member(at, "bounds"))});
    }
    return result;
}

std::optional<std::int64_t> optionalInteger(const json& object, std::string_view key) {
    const json* value = optional(object, key);
    // The key alone serves as the path, which is right only for fields of the top-level object.
    return value ? std::optional{integer(*value, std::string{key})} : std::nullopt;
}

/// A whole number prints as an integer, anything else as the shortest text that reads back.
json numberJSON(double value) {
    // 12.0 prints as 12 and 12.5 stays as it is. The limit lies below 2^53, where a double still
    // holds every whole number exactly and the cast cannot overflow; infinities and NaN fail the
    // test.
    if (std::trunc(value) == value && std::fabs(value) < 9.0e15) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

json rectJSON(const torva::Rect& r) {
    return json::array({numberJSON(r.origin.x), numberJSON(r.origin.y), numberJSON(r.size.width),
                        numberJSON(r.size.height)});
}

json sortedJSON(const torva::IDSet& set) {
    // Sorted so that the same set always prints the same line, whatever order the container
    // yields.
    std::vector<std::int64_t> sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

void planCovers() {
    const json input = readInput();
    // Only activePID and peek may be left out or null; the other fields must be present, even as
    // empty arrays.
    requireObject(input, "",
                  {"windows", "lockedPIDs", "privatePIDs", "activePID", "moving", "displays",
                   "peek", "ownPID"});
    torva::CoverInputs in;
    in.windows = windows(required(input, "", "windows"), "windows");
    in.lockedPIDs = integerSet(required(input, "", "lockedPIDs"), "lockedPIDs");
    in.privatePIDs = integerSet(required(input, "", "privatePIDs"), "privatePIDs");
    in.activePID = optionalInteger(input, "activePID");
    in.moving = integerSet(required(input, "", "moving"), "moving");
    in.displays = rects(required(input, "", "displays"), "displays");
    if (const json* peek = optional(input, "peek")) {
        in.peek = point(*peek, "peek");
    }
    in.ownPID = integer(required(input, "", "ownPID"), "ownPID");

    // Starts as an array so that a plan without requests prints [] and not null.
    json out = json::array();
    for (const torva::CoverRequest& r : torva::CoverPlanner::plan(in)) {
        out.push_back({{"window", r.window},
                       {"pid", r.pid},
                       {"kind", torva::rawValue(r.kind)},
                       {"rect", rectJSON(r.rect)},
                       {"widened", r.widened},
                       {"layer", r.layer}});
    }
    std::cout << out.dump() << "\n";
}

void planFocus() {
    const json input = readInput();
    requireObject(input, "", {"windows", "displays", "ownPID", "frontPID"});
    // The order in which these arguments are evaluated is not fixed, so with two bad fields either
    // may be the one reported.
    const auto placements = torva::FocusPlanner::plan(
        windows(required(input, "", "windows"), "windows"),
        rects(required(input, "", "displays"), "displays"),
        integer(required(input, "", "ownPID"), "ownPID"), optionalInteger(input, "frontPID"));
    json out = json::array();
    for (const torva::FocusPlacement& p : placements) {
        // With a window to go below, the order prints as an object such as {"below": 42}; without
        // one it is the string "front".
        const auto below = p.order.belowWindow();
        out.push_back({{"display", rectJSON(p.display)},
                       {"order", below ? json{{"below", *below}} : json("front")}});
    }
    std::cout << out.dump() << "\n";
}

void planMotion(double rest) {
    const json input = readInput();
    // Created once, outside the loop, because each answer depends on the observations before it.
    torva::MotionTracker tracker{rest};
    for (std::size_t i = 0; i < array(input, "").size(); ++i) {
        const std::string at = element("", i);
        const json& observation = input[i];
        requireObject(observation, at, {"now", "windows"});
        const double now = number(required(observation, at, "now"), member(at, "now"));
        const auto list = windows(required(observation, at, "windows"), member(at, "windows"));
        std::cout << sortedJSON(tracker.update(list, now)).dump() << "\n";
    }
}

void planOverview(const Context& ctx) {
    const json input = readInput();
    torva::OverviewWatch watch;
    for (std::size_t i = 0; i < array(input, "").size(); ++i) {
        const std::string at = element("", i);
        const json& observation = input[i];
        requireObject(observation, at, {"now", "dock", "windowsAway", "settling"});
        const double now = number(required(observation, at, "now"), member(at, "now"));
        const bool dock = boolean(required(observation, at, "dock"), member(at, "dock"));
        const bool away =
            boolean(required(observation, at, "windowsAway"), member(at, "windowsAway"));
        const bool settling =
            boolean(required(observation, at, "settling"), member(at, "settling"));
        // The time goes last here although it comes first in the input, and the three flags share
        // one type, so the compiler would not notice a swap.
        watch.update(dock, away, settling, now);

        // Holds a time only in the starting phase, which both output forms below use to recognise
        // it.
        const auto since = watch.phase().since();
        if (ctx.json) {
            std::ostringstream phase;
            phase << watch.phase();
            // In JSON the phase is the bare word and the time gets its own field, so a reader need
            // not take the text apart.
            json line{{"phase", since ? "starting" : phase.str()},
                      {"dockShowing", watch.dockShowing()},
                      {"holdsCovers", watch.holdsCovers()}};
            // Left out in the other phases, not written as null.
            if (since) {
                line["since"] = numberJSON(*since);
            }
            std::cout << line.dump() << "\n";
            continue;
        }
        if (since) {
            // Written by hand so that the time follows the JSON number rule: 12.0 shows as "since:
            // 12".
            std::cout << "starting(since: " << numberJSON(*since).dump() << ")";
        } else {
            std::cout << watch.phase();
        }
        std::cout << " dockShowing: " << (watch.dockShowing() ? "true" : "false")
                  << " holdsCovers: " << (watch.holdsCovers() ? "true" : "false") << "\n";
    }
}

void registerPlan(CLI::App& app, Context& ctx) {
    CLI::App& plan = subcommand(app, "plan", "Run the covering decisions over JSON on stdin");
    plan.require_subcommand(1);

    plan.add_subcommand("covers", "Print the cover requests for a window list, as a JSON array")
        ->callback(planCovers);
    plan.add_subcommand("focus", "Print the focus-blur placements per display, as a JSON array")
        ->callback(planFocus);

    // Shared with the callback, because the value is parsed after this function has returned.
    auto rest = std::make_shared<double>(0);
    CLI::App* motion = plan.add_subcommand(
        "motion", "Print the moving windows of each observation {now, windows}, one line each");
    motion->add_option("--rest", *rest, "Seconds a window counts as moving after a change")
        ->required();
    motion->callback([rest] { planMotion(*rest); });

    // The only one of the four that needs the context, since it alone has a text form; the others
    // print JSON with or without --json.
    plan.add_subcommand("overview",
                        "Print the overview phase after each observation {now, dock, windowsAway, "
                        "settling}, one line each")
        ->callback([&ctx] { planOverview(ctx); });
}

const CommandGroup group{"plan", registerPlan};

}  // namespace
}  // namespace kavractl
