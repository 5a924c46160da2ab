// The window server, the hot-key center and the key tables against plain, separately written
// restatements of their rules, on random inputs. Each test draws its cases from a fixed seed and,
// on the first case where the two disagree, prints the seed, the case and both answers.
//
// The restatements below are deliberately naive (no shared helpers with the code under test):
// they read the window descriptions, numbers and flags by hand, keep their own tables and count
// what the platform must have been asked.

#include <TorvaCore/shortcuts/ShortcutEditor.hpp>
#include <TorvaSystem/HotkeyCenter.hpp>
#include <TorvaSystem/PointerState.hpp>
#include <TorvaSystem/StatusItemVisibility.hpp>
#include <TorvaSystem/WindowServer.hpp>
#include <TorvaSystem/linux/X11Keys.hpp>

#include <gtest/gtest.h>

#include <xcb/xcb_keysyms.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FakeDesktop.hpp"
#include "XHarness.hpp"

namespace torva::test {
namespace {

// The first test draws from this value and the later ones add 1 to 5, so the tests get different
// streams that repeat from run to run. Reports print this base value; the offset stands in the
// test itself.
constexpr std::uint64_t seed = 0x6b61767261'3132ULL;
constexpr int caseCount = 3000;

using Random = std::mt19937_64;

// Both ends are included. The engine's sequence is fixed by the C++ standard but the
// distribution's is not, so the same seed can give other cases with another standard library.
int uniform(Random& random, int low, int high) {
    return std::uniform_int_distribution<int>{low, high}(random);
}

template <typename T, std::size_t N>
T pick(Random& random, const T (&values)[N]) {
    // The upper bound is N - 1 because the distribution includes it. A value listed several times
    // is drawn more often: 0 fills three of the eight places in the list of layers, so it comes up
    // in 3 of 8 draws.
    return values[std::uniform_int_distribution<std::size_t>{0, N - 1}(random)];
}

bool chance(Random& random, int percent) {
    // Draws 1 to 100, so 0 percent never holds and 100 percent always does; with 4 percent, the
    // draws 1 to 4 hold.
    return uniform(random, 1, 100) <= percent;
}

template <typename T>
std::string show(const T& value) {
    // A bool is written as 1 or 0 here, which the visibility test relies on when it counts answers
    // by their text.
    std::ostringstream out;
    out << value;
    return out.str();
}

template <typename T>
std::string show(const std::vector<T>& values) {
    std::ostringstream out;
    out << "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i == 0 ? "" : ", ") << values[i];
    }
    out << "]";
    return out.str();
}

template <typename T>
std::string show(const std::optional<T>& value) {
    // The contained value goes through show again, so an optional list is printed by the overload
    // for vectors.
    return value ? show(*value) : std::string{"none"};
}

template <typename K, typename V>
std::string show(const std::map<K, V>& values) {
    std::ostringstream out;
    out << "{";
    bool first = true;
    // Keys and values are written with << directly and not through show, so both types need a
    // stream operator of their own.
    for (const auto& [key, value] : values) {
        out << (first ? "" : ", ") << key << ": " << value;
        first = false;
    }
    out << "}";
    return out.str();
}

/// Reports the first differing case of a run and ignores the rest.
class FirstDifference {
  public:
    explicit FirstDifference(const char* what) : what_(what) {}
    ~FirstDifference() {
        // Runs at the end of the test that owns the object, after its last comparison.
        if (!reported_) {
            SUCCEED() << what_ << ": " << caseCount << " cases agree";
        }
    }

    /// False (and the case reported, once) when `expected` and `actual` differ.
    template <typename T>
    bool same(int index, const std::string& input, const char* answer, const T& expected,
              const T& actual) {
        // Both answers share one template type, so the callers convert them to the same type
        // first. The comparison is exact for reals too; the generators below draw reals that
        // doubles hold exactly.
        if (expected == actual) {
            return true;
        }
        // Later differences are often consequences of the first, so they are kept out of the
        // output.
        if (!reported_) {
            reported_ = true;
            ADD_FAILURE() << what_ << ": seed " << seed << ", case " << index
                          << "\n  input: " << input << "\n  " << answer << ": plain "
                          << show(expected) << ", actual " << show(actual);
        }
        // Also false for a difference that was not printed, so a caller can leave its loop either
        // way.
        return false;
    }

    // Lets a test stop making new cases once one has failed.
    bool reported() const { return reported_; }

  private:
    const char* what_;
    bool reported_ = false;
};

// ---- A plain reading of window descriptions ----------------------------------------------------

namespace plain {

/// A number object (a Boolean, an integer or a real) as an integer, reals cut toward zero.
std::optional<std::int64_t> integer(const PropertyValue& value) {
    // The value is a variant, and the type it holds decides: true gives 1, 12.75 gives 12, -0.5
    // gives 0, and text gives nothing even when it spells a number.
    const auto& storage = value.storage();
    if (const auto* b = std::get_if<bool>(&storage)) {
        return *b ? 1 : 0;
    }
    if (const auto* i = std::get_if<std::int64_t>(&storage)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(&storage)) {
        return static_cast<std::int64_t>(std::trunc(*d));  // the generator keeps reals small
    }
    return std::nullopt;
}

// Like integer() but with the fraction kept, because bounds are reals: 12.75 stays 12.75.
std::optional<double> real(const PropertyValue& value) {
    const auto& storage = value.storage();
    if (const auto* b = std::get_if<bool>(&storage)) {
        return *b ? 1.0 : 0.0;
    }
    if (const auto* i = std::get_if<std::int64_t>(&storage)) {
        return static_cast<double>(*i);
    }
    if (const auto* d = std::get_if<double>(&storage)) {
        return *d;
    }
    return std::nullopt;
}

// The pointer refers into the dictionary passed in and is valid as long as that lives. Null means
// the key is missing, which the callers treat differently from a value of the wrong type only
// where they need to.
const PropertyValue* lookUp(const PropertyValue::Dictionary& d, const std::string& key) {
    for (const auto& [k, v] : d) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

/// The four keys, in order; the first that fails decides.
std::optional<WindowInfo> window(const PropertyValue::Dictionary& d) {
    WindowInfo info;
    // The two arrays run in parallel: the number read for keys[i] is stored through fields[i], so
    // their order must match.
    std::int64_t* fields[] = {&info.number, &info.ownerPID, &info.layer};
    const char* keys[] = {"kCGWindowNumber", "kCGWindowOwnerPID", "kCGWindowLayer"};
    for (int i = 0; i < 3; ++i) {
        const PropertyValue* v = lookUp(d, keys[i]);
        // One missing or non-numeric field drops the whole window; no default is put in. The
        // on-screen flag is not examined here, callers that need it look it up themselves.
        if (v == nullptr || !integer(*v)) {
            return std::nullopt;
        }
        *fields[i] = *integer(*v);
    }
    const PropertyValue* bounds = lookUp(d, "kCGWindowBounds");
    // Bounds given as text are refused even if the text describes a rectangle; the four parts must
    // come as a nested dictionary.
    if (bounds == nullptr || bounds->dictionary() == nullptr) {
        return std::nullopt;
    }
    double parts[4];
    const char* names[] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        const PropertyValue* v = lookUp(*bounds->dictionary(), names[i]);
        if (v == nullptr || !real(*v)) {
            return std::nullopt;
        }
        parts[i] = *real(*v);
    }
    // The parts are taken over as they are. A negative width is neither refused nor turned round.
    info.bounds = Rect{parts[0], parts[1], parts[2], parts[3]};
    return info;
}

/// Every element a dictionary, or nothing.
std::optional<std::vector<PropertyValue::Dictionary>> dictionaries(
    const std::optional<PropertyValue::Array>& answer) {
    // No answer at all and an answer with a foreign element give the same result, nothing.
    if (!answer) {
        return std::nullopt;
    }
    std::vector<PropertyValue::Dictionary> result;
    for (const PropertyValue& element : *answer) {
        // One element that is not a dictionary discards the entire list, good windows included.
        // This is stricter than window(), which gives up just one entry.
        if (element.dictionary() == nullptr) {
            return std::nullopt;
        }
        result.push_back(*element.dictionary());
    }
    return result;
}

// Joins the two rules: of three descriptions with one lacking its layer, two windows remain in
// their order; with a text among the elements, none remain.
std::vector<WindowInfo> onScreenWindows(const std::optional<PropertyValue::Array>& answer) {
    std::vector<WindowInfo> result;
    if (const auto entries = dictionaries(answer)) {
        for (const auto& entry : *entries) {
            if (const auto info = window(entry)) {
                result.push_back(*info);
            }
        }
    }
    return result;
}

bool canBeWindowID(std::int64_t n) {
    // Window ids are 32-bit and start at 1. The check is made on the 64-bit number, before
    // narrowing: 4294967296 would otherwise become 0, and -4294967295 would become 1.
    return n >= 1 && n <= 4294967295LL;
}

}  // namespace plain

// ---- Random window descriptions
// ------------------------------------------------------------------

PropertyValue randomNumberObject(Random& random, std::int64_t typical) {
    // Six of ten draws give the plain integer, the others one of the forms a reader has to handle.
    // Negative reals separate cutting toward zero from rounding down: -0.5 must read as 0, not -1.
    switch (uniform(random, 0, 9)) {
        case 0:
            return PropertyValue{static_cast<double>(typical) + 0.75};
        case 1:
            return PropertyValue{-static_cast<double>(uniform(random, 0, 40)) - 0.5};
        case 2:
            return PropertyValue{chance(random, 50)};
        case 3:
            return PropertyValue{std::to_string(typical)};  // text is not a number object
        default:
            return PropertyValue{typical};
    }
}

PropertyValue randomBounds(Random& random) {
    // A few percent each for the broken forms is enough over thousands of cases and leaves most
    // descriptions whole, so that the agreeing part is tested as well.
    if (chance(random, 4)) {
        return PropertyValue{"{{0, 0}, {10, 10}}"};  // not a dictionary
    }
    PropertyValue::Dictionary d;
    for (const char* key : {"X", "Y", "Width", "Height"}) {
        // A missing part, here, and a part given as text, below, must both make the window
        // unreadable.
        if (chance(random, 4)) {
            continue;
        }
        if (chance(random, 3)) {
            d.emplace(key, "12");
            continue;
        }
        if (chance(random, 50)) {
            d.emplace(key, static_cast<std::int64_t>(uniform(random, -3000, 3000)));
        } else {
            // Eighths are exact in binary, so comparing bounds with == cannot fail through
            // rounding.
            d.emplace(key, uniform(random, -30000, 30000) / 8.0);
        }
    }
    return PropertyValue{std::move(d)};
}

// Makes a description that is usually complete. The four required keys are left out independently,
// 3 percent of the time each, so now and then several are missing together.
PropertyValue::Dictionary randomDescription(Random& random, std::int64_t number) {
    PropertyValue::Dictionary d;
    if (!chance(random, 3)) {
        // The given number is mostly kept as it is, so that a caller can predict which window the
        // description belongs to.
        d.emplace("kCGWindowNumber",
                  chance(random, 90) ? PropertyValue{number} : randomNumberObject(random, number));
    }
    if (!chance(random, 3)) {
        d.emplace("kCGWindowOwnerPID", randomNumberObject(random, uniform(random, 1, 9000)));
    }
    if (!chance(random, 3)) {
        const std::int64_t layers[] = {0, 0, 0, 3, 20, 25, -20, 19};
        d.emplace("kCGWindowLayer", randomNumberObject(random, pick(random, layers)));
    }
    if (!chance(random, 3)) {
        d.emplace("kCGWindowBounds", randomBounds(random));
    }
    // Of seven draws, three give true and the others give no flag, false, an integer from 0 to 2,
    // or text. The integers matter because bounds() accepts a non-zero number as on screen while
    // isShown() accepts only a Boolean.
    switch (uniform(random, 0, 6)) {
        case 0:
            break;  // no on-screen flag
        case 1:
            d.emplace("kCGWindowIsOnscreen", false);
            break;
        case 2:
            d.emplace("kCGWindowIsOnscreen", static_cast<std::int64_t>(uniform(random, 0, 2)));
            break;
        case 3:
            d.emplace("kCGWindowIsOnscreen", "true");
            break;
        default:
            d.emplace("kCGWindowIsOnscreen", true);
    }
    // A key the plain reading does not use; its presence must change nothing.
    if (chance(random, 50)) {
        d.emplace("kCGWindowOwnerName", "xlogo");
    }
    return d;
}

std::optional<PropertyValue::Array> randomList(Random& random) {
    // No list at all, as opposed to the empty list that a count of 0 gives below.
    if (chance(random, 5)) {
        return std::nullopt;
    }
    PropertyValue::Array list;
    const int count = uniform(random, 0, 9);
    for (int i = 0; i < count; ++i) {
        // Up to nine windows share twelve numbers, so duplicates occur. Both lists keep them, in
        // order.
        list.push_back(PropertyValue{randomDescription(random, uniform(random, 1, 12))});
    }
    if (chance(random, 5)) {
        // The position runs from 0 to count inclusive, so the foreign element can also come first
        // or last.
        list.insert(list.begin() + uniform(random, 0, count), PropertyValue{"not a window"});
    }
    return list;
}

std::string showList(const std::optional<PropertyValue::Array>& list) {
    // Wrapped as a single value so that the whole list is printed by the stream operator of
    // PropertyValue.
    return list ? show(PropertyValue{*list}) : std::string{"none"};
}

// ---- WindowServer
// --------------------------------------------------------------------------------

TEST(DesktopDifferential, OnScreenWindowsAndTheirNumbers) {
    Random random{seed};
    FirstDifference windows{"onScreenWindows()"};
    FirstDifference numbers{"onScreenWindowNumbers()"};
    // Count what the random cases contained, so that the checks at the end can tell a real
    // agreement from one over empty lists.
    std::size_t parsed = 0, skipped = 0;
    for (int i = 0; i < caseCount; ++i) {
        FakeWindowList port;
        FakeDisplays displays;
        port.list = randomList(random);
        port.numberListExists = chance(random, 50);
        // In the remaining fifth of the cases the number list gives no answer, and the server must
        // fall back to the full list even if the call exists.
        if (chance(random, 80)) {
            std::vector<std::uint32_t> cheap;
            for (int k = uniform(random, 0, 6); k > 0; --k) {
                cheap.push_back(static_cast<std::uint32_t>(uniform(random, 1, 1 << 30)));
            }
            // The largest window id goes into every number list that is given. It must arrive as
            // 4294967295, which a detour through a signed 32-bit number would turn into -1.
            cheap.push_back(4294967295U);
            port.numbers = cheap;
        }
        const std::string input = "list " + showList(port.list) + ", number list " +
                                  (port.numberListExists ? "exists" : "missing") + " " +
                                  show(port.numbers);
        WindowServer server{port, displays};

        const auto plainWindows = plain::onScreenWindows(port.list);
        windows.same(i, input, "windows", plainWindows, server.onScreenWindows());
        parsed += plainWindows.size();
        // Counts the cases in which at least one element of the list did not become a window.
        skipped += port.list && port.list->size() > plainWindows.size();

        // The number list is looked up once: what the port says later changes nothing.
        const bool found = port.numberListExists;
        std::vector<std::int64_t> expected;
        // The number list is taken as it comes, without being matched against the windows.
        // Otherwise the numbers are those of the readable windows, in list order.
        if (found && port.numbers) {
            expected.assign(port.numbers->begin(), port.numbers->end());
        } else {
            for (const WindowInfo& w : plain::onScreenWindows(port.list)) {
                expected.push_back(w.number);
            }
        }
        numbers.same(i, input, "numbers", expected, server.onScreenWindowNumbers());
        // The port now claims the opposite of what it said at the look-up. The same numbers must
        // come back, and one look-up in total shows that the first answer was kept.
        port.numberListExists = !found;
        numbers.same(i, input, "numbers asked again", expected, server.onScreenWindowNumbers());
        numbers.same(i, input, "look-ups", 1, port.lookups);
        // Just the look-up is remembered, not the numbers: both questions reach the platform, even
        // when its answer is empty.
        numbers.same(i, input, "number-list calls", found ? 2 : 0, port.numberCalls);
    }
    // The cases are not all of one kind.
    EXPECT_GT(parsed, 1000U);
    // Guards the generator: if a change made nearly all lists readable, the skipping rules would
    // hardly be tested and the comparisons would still agree.
    EXPECT_GT(skipped, 300U);
}

TEST(DesktopDifferential, BoundsOfChosenWindows) {
    Random random{seed + 1};
    FirstDifference differ{"bounds(of:)"};
    std::size_t entries = 0, withoutEntries = 0;
    // Holds the edges of the id range. 6 is a valid id that no window below is given, so it is
    // asked for and not answered; the last two would become 0 and 1 if they were narrowed
    // unchecked.
    const std::int64_t pool[] = {-3,           0, 1, 2, 3, 4, 5, 6, 4294967295LL, 4294967296LL,
                                 -4294967295LL};
    for (int i = 0; i < caseCount; ++i) {
        FakeWindowList port;
        FakeDisplays displays;
        for (const std::uint32_t id : {1U, 2U, 3U, 4U, 5U, 4294967295U}) {
            if (chance(random, 70)) {
                // A held value that is not a dictionary spoils the answer for the other windows
                // asked for with it. A tenth of the descriptions are made for number 7 and not for
                // the id they are held under.
                port.byNumber[id] =
                    chance(random, 3)
                        ? PropertyValue{"gone"}
                        : PropertyValue{randomDescription(
                              random, chance(random, 90) ? static_cast<std::int64_t>(id) : 7)};
            }
        }
        port.failDescriptions = chance(random, 8);
        std::vector<std::int64_t> asked;
        for (int k = uniform(random, 0, 6); k > 0; --k) {
            // Drawn with repetition, so the same number can be asked for twice. The request must
            // then repeat it too.
            asked.push_back(pick(random, pool));
        }
        std::ostringstream input;
        input << "asked " << show(asked) << (port.failDescriptions ? ", call fails" : "")
              << ", held " << show(port.byNumber);

        // What must be asked: the window ids among the numbers, in order; nothing for none.
        std::vector<std::uint32_t> ids;
        for (const std::int64_t n : asked) {
            if (plain::canBeWindowID(n)) {
                ids.push_back(static_cast<std::uint32_t>(n));
            }
        }
        std::map<std::int64_t, Rect> expected;
        std::optional<PropertyValue::Array> answer;
        // With no valid id there is no call, so no answer either. An answered call starts from an
        // empty list, which differs from a failed one until the entries are read.
        if (!ids.empty() && !port.failDescriptions) {
            answer = PropertyValue::Array{};
            for (const std::uint32_t id : ids) {
                // An id without a window adds nothing to the answer, so the answer can be shorter
                // than the request.
                if (const auto found = port.byNumber.find(id); found != port.byNumber.end()) {
                    answer->push_back(found->second);
                }
            }
        }
        if (const auto entries = plain::dictionaries(answer)) {
            for (const auto& entry : *entries) {
                const PropertyValue* flag = plain::lookUp(entry, "kCGWindowIsOnscreen");
                // The flag counts as a number here: true, 1 and 2 are on screen, while false, 0,
                // text and a missing flag are not.
                const auto number = flag != nullptr ? plain::integer(*flag) : std::nullopt;
                if (!number || *number == 0) {
                    continue;
                }
                if (const auto info = plain::window(entry)) {
                    // The key is the number inside the description, not the one asked for, so the
                    // result can hold a 7 that nobody asked about. When two entries carry the same
                    // number, the later one replaces the earlier.
                    expected[info->number] = info->bounds;
                }
            }
        }
        const auto actual = WindowServer{port, displays}.bounds(asked);
        differ.same(i, input.str(), "bounds", expected, actual);
        entries += expected.size();
        // Counts the cases that did ask for something and still expect nothing, whether from a
        // failed call, a foreign element or unreadable windows.
        withoutEntries += !ids.empty() && expected.empty();
        // At most one call, carrying the ids together. One call per window would give the same
        // bounds and is caught by this comparison.
        const auto calls = ids.empty() ? std::vector<std::vector<std::uint32_t>>{}
                                       : std::vector<std::vector<std::uint32_t>>{ids};
        differ.same(i, input.str(), "calls", calls.size(), port.asked.size());
        // The first request may be looked at only if there was one; a differing count has already
        // been reported.
        if (!calls.empty() && port.asked.size() == 1) {
            differ.same(i, input.str(), "numbers asked", show(ids), show(port.asked.front()));
        }
    }
    EXPECT_GT(entries, 500U);
    EXPECT_GT(withoutEntries, 300U);
}

// Checks the three answers of isShown: true, false, and none when the window server has nothing to
// say about the window.
TEST(DesktopDifferential, StatusItemVisibility) {
    Random random{seed + 2};
    FirstDifference differ{"isShown"};
    std::map<std::string, int> answers;
    const std::int64_t pool[] = {-5, 0, 1, 2, 4294967295LL, 4294967296LL};
    for (int i = 0; i < caseCount; ++i) {
        FakeWindowList port;
        for (const std::uint32_t id : {1U, 2U, 4294967295U}) {
            if (chance(random, 70)) {
                // An integer in place of a description, which must give none and not false.
                port.byNumber[id] = chance(random, 5)
                                        ? PropertyValue{std::int64_t{1}}
                                        : PropertyValue{randomDescription(random, id)};
            }
        }
        port.failDescriptions = chance(random, 10);
        const std::int64_t n = pick(random, pool);
        const std::string input = "window " + std::to_string(n) +
                                  (port.failDescriptions ? ", call fails" : "") + ", held " +
                                  show(port.byNumber);

        std::optional<bool> expected;
        std::size_t calls = 0;
        // A number outside the id range must be settled without asking the platform. For a valid
        // one there is exactly one call, also when it fails.
        if (plain::canBeWindowID(n)) {
            calls = 1;
            const auto held = port.byNumber.find(static_cast<std::uint32_t>(n));
            if (!port.failDescriptions && held != port.byNumber.end() &&
                held->second.dictionary() != nullptr) {
                const PropertyValue* flag =
                    plain::lookUp(*held->second.dictionary(), "kCGWindowIsOnscreen");
                // Only a Boolean true is shown. A held window whose flag is missing, text or the
                // integer 1 gives false, where bounds() would accept the 1. The number inside the
                // description plays no part.
                const auto* b = flag != nullptr ? std::get_if<bool>(&flag->storage()) : nullptr;
                expected = b != nullptr && *b;
            }
        }
        differ.same(i, input, "shown", expected, StatusItemVisibility::isShown(port, n));
        differ.same(i, input, "calls", calls, port.asked.size());
        // The keys are the printed answers: "1" for true, "0" for false and "none".
        ++answers[show(expected)];
    }
    // All three answers have to occur often enough. These also fail if the printed form of a bool
    // changes, since the counts would then go under other keys.
    EXPECT_GT(answers["1"], 200);
    EXPECT_GT(answers["0"], 200);
    EXPECT_GT(answers["none"], 200);
}

// Checks the shift from desktop coordinates to window-server space, for the displays and the
// pointer together, as both must use the same origin.
TEST(DesktopDifferential, DisplaysAndPointerInWindowServerSpace) {
    Random random{seed + 3};
    FirstDifference differ{"displays and pointer"};
    for (int i = 0; i < caseCount; ++i) {
        FakeWindowList windows;
        FakeDisplays displays;
        FakePointer pointer;
        std::vector<Monitor> monitors;
        for (int k = uniform(random, 0, 4); k > 0; --k) {
            // The draws sit inside braces, which are evaluated from left to right. In the
            // parentheses of a function call their order would be open, and the seed would not fix
            // the case.
            monitors.push_back(Monitor{Rect{static_cast<double>(uniform(random, -4000, 4000)),
                                            static_cast<double>(uniform(random, -3000, 3000)),
                                            static_cast<double>(uniform(random, 1, 4000)),
                                            static_cast<double>(uniform(random, 1, 3000))},
                                       chance(random, 30)});
        }
        // No answer is distinct from an empty list of monitors, but both leave the origin at (0,
        // 0) and the displays empty. With 30 percent a monitor, none, one or several may be marked
        // primary.
        displays.answer = chance(random, 5) ? std::nullopt : std::optional{monitors};
        if (!chance(random, 10)) {
            // Three button bits in every combination, of which the test below looks at the lowest
            // alone.
            pointer.answer = PointerSample{Point{static_cast<double>(uniform(random, -5000, 5000)),
                                                 static_cast<double>(uniform(random, -5000, 5000))},
                                           static_cast<std::uint32_t>(uniform(random, 0, 7))};
        }
        const std::string input =
            "monitors " + show(displays.answer) + ", pointer " +
            (pointer.answer ? show(pointer.answer->location) + " buttons " +
                                  std::to_string(pointer.answer->pressedButtons)
                            : std::string{"none"});

        // Window-server space starts at the primary monitor's top-left corner; the platform
        // names it, else the first monitor is the primary one. Displays: the primary first.
        std::optional<std::size_t> primary;
        if (displays.answer) {
            // Stops at the first monitor marked primary; further marks are ignored.
            for (std::size_t k = 0; k < displays.answer->size() && !primary; ++k) {
                if ((*displays.answer)[k].primary) {
                    primary = k;
                }
            }
            if (!primary && !displays.answer->empty()) {
                primary = 0;
            }
        }
        // Without a primary monitor nothing is shifted.
        const Point origin = primary ? (*displays.answer)[*primary].bounds.origin : Point{};
        std::vector<Rect> expected;
        if (primary) {
            // With the primary at (1920, 0) and another monitor at (0, 0), the primary moves to
            // (0, 0) and the other to (-1920, 0). Sizes stay as they are.
            const auto shifted = [&](const Monitor& m) {
                return Rect{m.bounds.origin.x - origin.x, m.bounds.origin.y - origin.y,
                            m.bounds.size.width, m.bounds.size.height};
            };
            expected.push_back(shifted((*displays.answer)[*primary]));
            // The other monitors follow in the order given. Skipping by position and not by value
            // keeps a second monitor with equal bounds.
            for (std::size_t k = 0; k < displays.answer->size(); ++k) {
                if (k != *primary) {
                    expected.push_back(shifted((*displays.answer)[k]));
                }
            }
        }
        WindowServer server{windows, displays};
        differ.same(i, input, "displays", expected, server.displayBounds());

        // An unanswered pointer gives (0, 0) itself, not (0, 0) minus the origin. With the origin
        // at (1920, 0), a pointer at (100, 50) is expected at (-1820, 50).
        const Point location = pointer.answer ? Point{pointer.answer->location.x - origin.x,
                                                      pointer.answer->location.y - origin.y}
                                              : Point{};
        differ.same(i, input, "location", location, PointerState::location(pointer, displays));
        // An odd value has the lowest bit set, so 1, 3, 5 and 7 count as pressed, while 2, 4 and 6
        // are other buttons.
        differ.same(i, input, "button", pointer.answer && pointer.answer->pressedButtons % 2 == 1,
                    PointerState::buttonDown(pointer));
    }
}

// ---- HotkeyCenter
// ----------------------------------------------------------------------------------

/// The modifier bits, straight from the table: command 256, shift 512, option 2048, control 4096.
std::uint32_t plainCarbonBits(std::int64_t raw) {
    // Raw 9 is 1 + 8 and gives 256 + 512 = 768. Higher bits add nothing, so 17 gives 256, and -1
    // has the four bits set and gives 6912.
    std::uint32_t bits = 0;
    if ((raw & 1) != 0) {
        bits += 256;
    }
    if ((raw & 8) != 0) {
        bits += 512;
    }
    if ((raw & 2) != 0) {
        bits += 2048;
    }
    if ((raw & 4) != 0) {
        bits += 4096;
    }
    return bits;
}

TEST(DesktopDifferential, CarbonModifiersOfEveryCombination) {
    Random random{seed + 4};
    FirstDifference differ{"carbonModifiers"};
    std::vector<std::int64_t> raws;
    // Goes through each pattern of the low bits several times, with negative numbers and bits that
    // stand for no modifier.
    for (std::int64_t raw = -256; raw < 512; ++raw) {
        raws.push_back(raw);
    }
    for (int i = 0; i < caseCount; ++i) {
        // The full 64-bit range shows whether high bits leak into the result when it is narrowed
        // to 32 bits.
        raws.push_back(std::uniform_int_distribution<std::int64_t>{
            std::numeric_limits<std::int64_t>::min(),
            std::numeric_limits<std::int64_t>::max()}(random));
    }
    for (std::size_t i = 0; i < raws.size(); ++i) {
        differ.same(static_cast<int>(i), "raw " + std::to_string(raws[i]), "bits",
                    plainCarbonBits(raws[i]),
                    HotkeyCenter::carbonModifiers(Shortcut::Modifiers(raws[i])));
    }
}

/// The center's rules, kept naively: numbers from the first, used up by every attempt; a live
/// table of number → action; the handler installed by the first registration that manages to.
struct PlainCenter {
    // The last number that may be given out, one below the largest 32-bit value.
    static constexpr std::uint64_t last = 4294967294ULL;
    // Kept in 64 bits, so counting on past the last number cannot wrap round and give out 1 again.
    std::uint64_t next = 1;
    bool handlerInstalled = false;
    int installs = 0;
    std::set<std::uint32_t> live;
    // The requests that reached the platform, refused ones included, in order; live holds just
    // those that were accepted and not yet removed.
    std::vector<FakeHotkeys::Registered> attempts;
    std::size_t releases = 0;
};

// Runs the real center and PlainCenter through the same random steps of registering, unregistering
// and pressing, and compares their visible effects after each step. Then the center is destroyed
// and the clean-up is checked.
TEST(DesktopDifferential, HotkeyCenterOverRandomSequences) {
    Random random{seed + 5};
    FirstDifference differ{"HotkeyCenter"};
    constexpr int sequences = 300;
    std::size_t actionsRun = 0, exhausted = 0;
    for (int s = 0; s < sequences && !differ.reported(); ++s) {
        MainLoop loop;
        FakeHotkeys port;
        // A fifth of the sequences start 0 to 4 below the last number, so one to five numbers are
        // left and 30 steps can use them up.
        const bool nearTheEnd = chance(random, 20);
        const std::uint32_t first =
            nearTheEnd ? static_cast<std::uint32_t>(
                             PlainCenter::last - static_cast<std::uint64_t>(uniform(random, 0, 4)))
                       : 1;
        PlainCenter plain;
        plain.next = first;
        // Declared outside the block that holds the center, because the actions the center keeps
        // write to it by reference.
        std::vector<std::string> ran;       // by the real center
        std::vector<std::string> expected;  // by the plain one
        std::ostringstream steps;
        // What pressing each live number must run, and whether that action removes itself.
        std::map<std::uint32_t, std::pair<std::string, bool>> plainActions;
        {
            auto center = nearTheEnd ? std::make_unique<HotkeyCenter>(port, loop, first)
                                     : std::make_unique<HotkeyCenter>(port, loop);
            // Numbers stay in this list after they are unregistered, so later steps also
            // unregister and press numbers that are no longer live.
            std::vector<std::uint32_t> issued;
            for (int step = 0; step < 30; ++step) {
                // Of ten draws, four register, two unregister and four press.
                const int op = uniform(random, 0, 9);
                if (op <= 3) {
                    const auto keyCode = static_cast<std::uint32_t>(uniform(random, 0, 130));
                    // Values up to 31 include the bit worth 16, which names no modifier and must
                    // be missing from the platform's bits.
                    const std::int64_t raw = uniform(random, 0, 31);
                    const bool refuse = chance(random, 25);
                    const bool failInstall = chance(random, 15);
                    const bool selfRemoving = chance(random, 20);
                    port.refuseNext = refuse ? 1 : 0;
                    // Set anew at each registration, so an install that failed once may work the
                    // next time, which tests the retry.
                    port.failInstall = failInstall;
                    steps << " register(" << keyCode << ", " << raw << (refuse ? ", refused" : "")
                          << (failInstall ? ", install fails" : "")
                          << (selfRemoving ? ", self-removing" : "") << ")";
                    const std::string tag = "action " + std::to_string(step);
                    // The action needs its own number, but that exists only once registerHotkey
                    // has returned. The shared holder is captured while empty and filled right
                    // afterwards.
                    auto number = std::make_shared<std::optional<std::uint32_t>>();
                    // A plain pointer, since an action stored in the center must not own the
                    // center.
                    HotkeyCenter* owner = center.get();
                    const auto got =
                        center->registerHotkey(Shortcut{keyCode, "K", Shortcut::Modifiers(raw)},
                                               [&ran, tag, number, owner, selfRemoving] {
                                                   // The tag is recorded before the action removes
                                                   // itself, so the record does not depend on the
                                                   // captured values outliving the removal.
                                                   ran.push_back(tag);
                                                   if (selfRemoving && *number) {
                                                       owner->unregisterHotkey(**number);
                                                   }
                                               });
                    *number = got;

                    std::optional<std::uint32_t> want;
                    // Comes before the look at the numbers, so even a registration that finds the
                    // numbers used up tries to install a missing handler. Once installed, it is
                    // not installed again.
                    if (!plain.handlerInstalled) {
                        ++plain.installs;
                        plain.handlerInstalled = !failInstall;
                    }
                    if (plain.next <= PlainCenter::last && !plain.handlerInstalled) {
                        // Without a handler its presses could reach no one: refused, number
                        // used up, the platform not asked.
                        ++plain.next;
                        // The platform was not asked, so nothing has consumed the prepared
                        // refusal; it is taken back.
                        port.refuseNext = 0;
                    } else if (plain.next <= PlainCenter::last) {
                        // The number is taken before the outcome is known. If 5 is refused, the
                        // next registration gets 6.
                        const auto id = static_cast<std::uint32_t>(plain.next++);
                        plain.attempts.push_back({keyCode, plainCarbonBits(raw), id});
                        if (!refuse) {
                            plain.live.insert(id);
                            want = id;
                        }
                    } else {
                        port.refuseNext = 0;  // never asked
                        ++exhausted;
                    }
                    // A differing number would throw off all later steps of the sequence, so it
                    // ends here.
                    if (!differ.same(s, steps.str(), "number", want, got)) {
                        break;
                    }
                    if (got) {
                        issued.push_back(*got);
                    }
                    // Remember what pressing it must do.
                    if (want) {
                        // Numbers are not reused within a sequence, so an entry is not
                        // overwritten. It remains after removal, which is harmless because presses
                        // consult the live set first.
                        plainActions[*want] = {tag, selfRemoving};
                    }
                } else if (op <= 5) {
                    // Numbers from 0 to 40 often belong to no registration; those are unregistered
                    // to check that nothing happens.
                    std::uint32_t n = static_cast<std::uint32_t>(uniform(random, 0, 40));
                    if (!issued.empty() && chance(random, 70)) {
                        n = issued[static_cast<std::size_t>(
                            uniform(random, 0, static_cast<int>(issued.size()) - 1))];
                    }
                    steps << " unregister(" << n << ")";
                    center->unregisterHotkey(n);
                    // Only the removal of a live number is a release. Unregistering twice, or an
                    // unknown number, must not reach the platform.
                    if (plain.live.erase(n) > 0) {
                        ++plain.releases;
                    }
                } else {
                    std::uint32_t n = static_cast<std::uint32_t>(uniform(random, 0, 40));
                    if (!issued.empty() && chance(random, 80)) {
                        n = issued[static_cast<std::size_t>(
                            uniform(random, 0, static_cast<int>(issued.size()) - 1))];
                    }
                    steps << " press(" << n << ")";
                    // The action is expected to have run by the time this returns, as the records
                    // are compared at the end of the same step without running the loop.
                    port.press(n);
                    if (plain.handlerInstalled && plain.live.contains(n)) {
                        expected.push_back(plainActions[n].first);
                        if (plainActions[n].second) {
                            // The action has unregistered itself while running, so this press
                            // counts as a release as well, and a second press of the number must
                            // run nothing.
                            plain.live.erase(n);
                            ++plain.releases;
                        }
                    }
                }
                // The checks are joined with ||, so the first one that differs ends the step and
                // the sequence.
                if (!differ.same(s, steps.str(), "actions run", show(expected), show(ran)) ||
                    !differ.same(s, steps.str(), "handler installs", plain.installs,
                                 port.installs) ||
                    !differ.same(s, steps.str(), "registrations asked", plain.attempts.size(),
                                 port.attempts.size()) ||
                    !differ.same(s, steps.str(), "releases", plain.releases,
                                 port.unregistered.size())) {
                    break;
                }
                // The port files its registrations under its own keys. Collecting the numbers in a
                // set sorts them, so they can be compared with the plain set in order.
                std::set<std::uint32_t> live;
                for (const auto& [registration, registered] : port.live) {
                    live.insert(registered.number);
                }
                const std::vector<std::uint32_t> want(plain.live.begin(), plain.live.end());
                const std::vector<std::uint32_t> got(live.begin(), live.end());
                if (!differ.same(s, steps.str(), "live numbers", want, got)) {
                    break;
                }
                for (const std::uint32_t n : plain.live) {
                    if (!differ.same(s, steps.str(), "registered", true, center->isRegistered(n))) {
                        break;
                    }
                }
            }
            // Stops at the shorter list, since a differing length was reported in the steps. The
            // fields are widened to 64 bits so that the three fit one vector that can be printed.
            for (std::size_t k = 0; k < plain.attempts.size() && k < port.attempts.size(); ++k) {
                const auto& want = plain.attempts[k];
                const auto& got = port.attempts[k];
                differ.same(
                    s, steps.str(), "attempt (key, bits, number)",
                    show(std::vector<std::uint64_t>{want.keyCode, want.modifiers, want.number}),
                    show(std::vector<std::uint64_t>{got.keyCode, got.modifiers, got.number}));
            }
        }
        // Released: every live hot key and the handler are gone, and a press runs nothing.
        differ.same(s, steps.str(), "live after release", std::size_t{0}, port.live.size());
        // One removal if the handler was ever installed, none otherwise: a center whose installs
        // all failed has nothing to remove.
        differ.same(s, steps.str(), "handler removals after release",
                    plain.handlerInstalled ? 1 : 0, port.removals);
        // The presses after release may not add to the record, so its length is taken first.
        const std::size_t before = ran.size();
        for (std::uint32_t n = 0; n < 40; ++n) {
            port.press(n);
        }
        differ.same(s, steps.str(), "actions after release", before, ran.size());
        actionsRun += ran.size();
    }
    EXPECT_GT(actionsRun, 500U);
    // Makes sure that registrations beyond the last number did occur, as they depend on the random
    // starts near the end.
    EXPECT_GT(exhausted, 20U);
}

// ---- Keys ---------------------------------------------------------------------------------------

/// One physical key: its virtual key code, its kernel (evdev) code, and the keysym a US layout
/// gives it without modifiers (0 where the default map's answer is not worth pinning down).
struct PhysicalKey {
    // The rows list this code in hexadecimal and the kernel code in decimal. Both must be unique
    // in the table, because the test below turns it into two maps.
    std::uint32_t virtualKey;
    std::uint16_t evdev;
    // A row with 0 still has its key codes checked; only the comparison with the server's keysym
    // is skipped for it.
    xcb_keysym_t keysym;
};

// Written out key by key from the two numberings, independently of the backend's table.
constexpr PhysicalKey physicalKeys[] = {
    // Letters.
    {0x00, 30, 'a'},
    {0x0B, 48, 'b'},
    {0x08, 46, 'c'},
    {0x02, 32, 'd'},
    {0x0E, 18, 'e'},
    {0x03, 33, 'f'},
    {0x05, 34, 'g'},
    {0x04, 35, 'h'},
    {0x22, 23, 'i'},
    {0x26, 36, 'j'},
    {0x28, 37, 'k'},
    {0x25, 38, 'l'},
    {0x2E, 50, 'm'},
    {0x2D, 49, 'n'},
    {0x1F, 24, 'o'},
    {0x23, 25, 'p'},
    {0x0C, 16, 'q'},
    {0x0F, 19, 'r'},
    {0x01, 31, 's'},
    {0x11, 20, 't'},
    {0x20, 22, 'u'},
    {0x09, 47, 'v'},
    {0x0D, 17, 'w'},
    {0x07, 45, 'x'},
    {0x10, 21, 'y'},
    {0x06, 44, 'z'},
    // Digits.
    {0x1D, 11, '0'},
    {0x12, 2, '1'},
    {0x13, 3, '2'},
    {0x14, 4, '3'},
    {0x15, 5, '4'},
    {0x17, 6, '5'},
    {0x16, 7, '6'},
    {0x1A, 8, '7'},
    {0x1C, 9, '8'},
    {0x19, 10, '9'},
    // Punctuation, and the extra key of ISO keyboards left of Z (evdev 102ND).
    {0x1B, 12, '-'},
    {0x18, 13, '='},
    {0x21, 26, '['},
    {0x1E, 27, ']'},
    {0x29, 39, ';'},
    {0x27, 40, '\''},
    {0x32, 41, '`'},
    {0x2A, 43, '\\'},
    {0x2B, 51, ','},
    {0x2F, 52, '.'},
    {0x2C, 53, '/'},
    {0x0A, 86, '<'},
    // Named keys.
    {0x24, 28, 0xff0d},   // Return
    {0x30, 15, 0xff09},   // Tab
    {0x31, 57, ' '},      // Space
    {0x33, 14, 0xff08},   // Delete: BackSpace
    {0x35, 1, 0xff1b},    // Escape
    {0x75, 111, 0xffff},  // Forward Delete: Delete
    {0x72, 110, 0xff63},  // Help: Insert
    {0x73, 102, 0xff50},  // Home
    {0x77, 107, 0xff57},  // End
    {0x74, 104, 0xff55},  // Page Up
    {0x79, 109, 0xff56},  // Page Down
    {0x7B, 105, 0xff51},  // ←
    {0x7C, 106, 0xff53},  // →
    {0x7D, 108, 0xff54},  // ↓
    {0x7E, 103, 0xff52},  // ↑
    {0x6E, 127, 0xff67},  // context menu: Menu
    // Function keys.
    {0x7A, 59, 0xffbe},
    {0x78, 60, 0xffbf},
    {0x63, 61, 0xffc0},
    {0x76, 62, 0xffc1},
    {0x60, 63, 0xffc2},
    {0x61, 64, 0xffc3},
    {0x62, 65, 0xffc4},
    {0x64, 66, 0xffc5},
    {0x65, 67, 0xffc6},
    {0x6D, 68, 0xffc7},
    {0x67, 87, 0xffc8},
    {0x6F, 88, 0xffc9},
    {0x69, 183, 0},
    {0x6B, 184, 0},
    {0x71, 185, 0},
    {0x6A, 186, 0},
    {0x40, 187, 0},
    {0x4F, 188, 0},
    {0x50, 189, 0},
    {0x5A, 190, 0},
    // Modifier keys.
    {0x37, 125, 0xffeb},
    {0x36, 126, 0xffec},  // Command: Super
    {0x38, 42, 0xffe1},
    {0x3C, 54, 0xffe2},  // Shift
    {0x3A, 56, 0xffe9},
    {0x3D, 100, 0},  // Option: Alt
    {0x3B, 29, 0xffe3},
    {0x3E, 97, 0xffe4},  // Control
    {0x39, 58, 0xffe5},  // Caps Lock
    // Keypad.
    {0x52, 82, 0},
    {0x53, 79, 0},
    {0x54, 80, 0},
    {0x55, 81, 0},
    {0x56, 75, 0},
    {0x57, 76, 0},
    {0x58, 77, 0},
    {0x59, 71, 0},
    {0x5B, 72, 0},
    {0x5C, 73, 0},
    {0x41, 83, 0},        // decimal point
    {0x43, 55, 0xffaa},   // ×
    {0x45, 78, 0xffab},   // +
    {0x4E, 74, 0xffad},   // −
    {0x4B, 98, 0xffaf},   // ÷
    {0x4C, 96, 0xff8d},   // Enter
    {0x51, 117, 0xffbd},  // =
    {0x47, 69, 0xff7f},   // Clear, where PC keyboards have Num Lock
    // Media keys.
    {0x48, 115, 0x1008ff13},
    {0x49, 114, 0x1008ff11},
    {0x4A, 113, 0x1008ff12},
    // Japanese keyboards: ¥, _, keypad comma, Eisu, Kana.
    {0x5D, 124, 0},
    {0x5E, 89, 0},
    {0x5F, 95, 0},
    {0x66, 123, 0},
    {0x68, 122, 0},
};

TEST(DesktopDifferential, KeyTableBothWays) {
    FirstDifference differ{"key table"};
    std::map<std::uint32_t, std::uint8_t> toX;
    std::map<std::uint8_t, std::uint32_t> fromX;
    for (const PhysicalKey& key : physicalKeys) {
        // X key codes are the kernel codes plus 8: the letter A has kernel code 30 and so X key
        // code 38.
        toX[key.virtualKey] = static_cast<std::uint8_t>(key.evdev + 8);
        fromX[static_cast<std::uint8_t>(key.evdev + 8)] = key.virtualKey;
    }
    // Assigning to a map silently replaces a duplicate, so a size below the number of rows reveals
    // one. The comparisons would mean little then, hence ASSERT.
    ASSERT_EQ(toX.size(), std::size(physicalKeys)) << "a virtual key listed twice";
    ASSERT_EQ(fromX.size(), std::size(physicalKeys)) << "an X key listed twice";
    int index = 0;
    // Goes well beyond the largest code in the table, so codes without a key must give no value
    // and not a neighbour's.
    for (std::uint32_t virtualKey = 0; virtualKey < 0x400; ++virtualKey, ++index) {
        const auto found = toX.find(virtualKey);
        // Converted to int because an 8-bit key code would be printed as a character.
        differ.same(index, "virtual key " + std::to_string(virtualKey), "X key code",
                    found == toX.end() ? std::optional<int>{} : std::optional<int>{found->second},
                    X11Keys::keycode(virtualKey) ? std::optional<int>{*X11Keys::keycode(virtualKey)}
                                                 : std::optional<int>{});
    }
    // Counted in an int, since an 8-bit counter would never reach 256 and the loop would not end.
    for (int keycode = 0; keycode < 256; ++keycode, ++index) {
        const auto found = fromX.find(static_cast<std::uint8_t>(keycode));
        differ.same(index, "X key code " + std::to_string(keycode), "virtual key",
                    found == fromX.end() ? std::optional<std::uint32_t>{}
                                         : std::optional<std::uint32_t>{found->second},
                    X11Keys::virtualKeyCode(static_cast<std::uint8_t>(keycode)));
    }
    // The largest possible code must be refused as well. The 0 merely stands for having an answer;
    // any answer is a difference.
    differ.same(index, "virtual key 4294967295", "X key code", std::optional<int>{},
                X11Keys::keycode(4294967295U) ? std::optional<int>{0} : std::optional<int>{});
}

// The X server's own keyboard map says which key each X key code is: the table must land on the
// key it names, and a press of that key must be recorded as the same virtual key, with the label
// the shortcut editor gives it.
TEST(DesktopDifferential, KeyTableAgreesWithTheServersKeyboardMap) {
    // Declared before the loop and the connection, so it is destroyed after them and the
    // connection still has its server while closing.
    harness::XServer server{harness::XServer::Options{.windowManager = false}};
    MainLoop loop;
    auto connection = X11Connection::open(loop, server.display().c_str());
    ASSERT_NE(connection, nullptr);
    // Owned by this test and freed by hand further down, while the connection it was made from is
    // still open.
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection->get());
    ASSERT_NE(symbols, nullptr);
    const auto translator = X11KeyTranslator::make(*connection);
    ASSERT_NE(translator, nullptr);
    FirstDifference differ{"keyboard map"};
    int index = 0;
    int checked = 0;
    for (const PhysicalKey& key : physicalKeys) {
        ++index;
        const std::string input = "virtual key " + std::to_string(key.virtualKey);
        const auto keycode = X11Keys::keycode(key.virtualKey);
        if (!differ.same(index, input, "has an X key", true, keycode.has_value())) {
            // Without an X key code there is nothing to press; the loop goes on so that the other
            // keys are still tried.
            continue;
        }
        if (key.keysym != 0) {
            ++checked;
            // Column 0 is the keysym without modifiers, the one the table lists.
            differ.same(index, input, "keysym", static_cast<unsigned>(key.keysym),
                        static_cast<unsigned>(xcb_key_symbols_get_keysym(symbols, *keycode, 0)));
        }
        // Pressed with no modifiers, the key must come back as the virtual key it started from.
        // This closes the circle through the X key code and the server's map, also for keys
        // without a listed keysym.
        const auto press = translator->translate(*keycode, 0);
        differ.same(index, input, "recorded virtual key",
                    std::optional<std::uint32_t>{key.virtualKey},
                    press ? std::optional<std::uint32_t>{press->keyCode} : std::nullopt);
    }
    xcb_key_symbols_free(symbols);
    // Fails if so many keysyms in the table were set to 0 that the server's map would hardly be
    // consulted.
    EXPECT_GT(checked, 80);

    // Every key with a fixed name, and every letter and digit, records under ⌘ as its label.
    struct Named {
        std::uint32_t virtualKey;
        const char* label;
    };
    // The virtual keys are in decimal here and in hexadecimal in the table above: 49 is 0x31,
    // Space, and 123 is 0x7B, the left arrow.
    const Named named[] = {
        {49, "Space"}, {36, "Return"}, {48, "Tab"},  {51, "Delete"}, {53, "Esc"}, {123, "←"},
        {124, "→"},    {125, "↓"},     {126, "↑"},   {122, "F1"},    {120, "F2"}, {99, "F3"},
        {118, "F4"},   {96, "F5"},     {97, "F6"},   {98, "F7"},     {100, "F8"}, {101, "F9"},
        {109, "F10"},  {103, "F11"},   {111, "F12"}, {37, "L"},      {0, "A"},    {6, "Z"},
        {29, "0"},     {25, "9"},      {47, "."},
    };
    // Mod4 is the modifier the Super key usually sets in X, and the table pairs Super with
    // Command.
    const auto super = static_cast<std::uint16_t>(XCB_MOD_MASK_4);
    for (const Named& key : named) {
        ++index;
        const std::string input = std::string{"⌘"} + key.label;
        const auto keycode = X11Keys::keycode(key.virtualKey);
        const auto press = keycode ? translator->translate(*keycode, super) : std::nullopt;
        // A missing key code or press leads to no decision, which is printed as "none" and
        // reported as a difference, so nothing empty is dereferenced.
        const auto decision = press ? std::optional{ShortcutRecording::decide(
                                          press->keyCode, press->modifiers, press->characters)}
                                    : std::nullopt;
        // For L, virtual key 37 becomes X key code 46; pressed with Super it must be recorded as
        // key 37, label "L", with Command alone. The two decisions are compared in their printed
        // form.
        differ.same(index, input, "decision",
                    show(std::optional{RecorderDecision::record(
                        Shortcut{key.virtualKey, key.label, Shortcut::Modifiers::command})}),
                    show(decision));
    }
}

}  // namespace
}  // namespace torva::test
