// The window list's mirror against plain listings, on random changes to a real X server. One
// window list lives on one connection across every step and answers from what it has kept and
// the events it has seen; after each step it is compared with a new window list on a new
// connection, which has kept nothing and reads everything afresh. The server may still be
// settling (the window manager works after each change): with openbox, each comparison waits
// until it has handled what the step caused, and a comparison counts only when two plain
// listings, one before and one after the mirrored answers, agree.
//
// With openbox, the changes are what clients and users do; without a window manager, the test
// plays one itself (frames, nested frames, reparenting, its own stacking list and check window),
// so that changes only a frame reports are made on purpose.

#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaSystem/WindowServer.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

using namespace std::chrono_literals;
using Random = std::mt19937_64;

// A fixed seed repeats the same draws from run to run, so a failure, whose report prints the seed,
// can be brought about again. The test that plays the window manager uses seed + 1 and so takes
// another course. The distributions differ between standard libraries, so the sequence holds for
// one library only.
constexpr std::uint64_t seed = 0x6d6972726f72ULL;

// Both ends are included, so callers picking an index pass size - 1 as the upper end. low must not
// exceed high, which rules out picking from something empty (0 to -1).
int uniform(Random& random, int low, int high) {
    return std::uniform_int_distribution<int>{low, high}(random);
}

// Draws from 1 to 100, so 0 percent is never true and 100 always is; with 25, the draws 1 to 25
// give true. It uses up a draw whatever the answer, so adding a call shifts everything drawn after
// it.
bool chance(Random& random, int percent) {
    return uniform(random, 1, 100) <= percent;
}

// The vector must not be empty. The result refers into the vector, so it holds only as long as the
// vector is alive and unchanged.
template <typename T>
const T& pickFrom(Random& random, const std::vector<T>& values) {
    return values[static_cast<std::size_t>(
        uniform(random, 0, static_cast<int>(values.size()) - 1))];
}

template <typename T>
using Reply = x11::Reply<T>;

// Keeps a missing list apart from an empty one in a failure report: the first prints "none", the
// second nothing at all.
std::string show(const std::optional<PropertyValue::Array>& list) {
    if (!list) {
        return "none";
    }
    std::ostringstream out;
    for (const PropertyValue& entry : *list) {
        out << "\n    " << entry;
    }
    return out.str();
}

std::string show(const std::vector<std::int64_t>& numbers) {
    std::ostringstream out;
    for (const std::int64_t n : numbers) {
        out << ' ' << n;
    }
    return out.str();
}

// Keeps the order of the list and one number per entry. An entry without a window number becomes
// -1 instead of being dropped, so that a mismatch shows up at its own position. Every entry has to
// be a dictionary.
std::vector<std::int64_t> numbersOf(const PropertyValue::Array& list) {
    std::vector<std::int64_t> numbers;
    for (const PropertyValue& entry : list) {
        const auto* dictionary = entry.dictionary();
        const auto number = dictionary->find("kCGWindowNumber");
        numbers.push_back(number == dictionary->end() ? -1 : number->second.integerValue().value());
    }
    return numbers;
}

// The windows the window server should answer for this list. Entries that do not parse are left
// out, so the result can be shorter than the list.
std::vector<WindowInfo> parsed(const PropertyValue::Array& list) {
    std::vector<WindowInfo> windows;
    for (const PropertyValue& entry : list) {
        if (auto info = WindowInfo::fromCGDictionary(*entry.dictionary())) {
            windows.push_back(*info);
        }
    }
    return windows;
}

// ---- Requests of the clients that change the server --------------------------------------------

void setCardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                  const std::vector<std::uint32_t>& values) {
    // With format 32 the length counts values, not bytes. An empty vector writes a property that
    // exists with length zero, which a reader can tell from a deleted one.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
}

void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, const std::string& text) {
    // The length comes from the string's size, so NUL bytes inside the text reach the server;
    // WM_CLASS depends on that.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
}

void configure(xcb_connection_t* c, xcb_window_t w, std::uint16_t mask,
               const std::vector<std::uint32_t>& values) {
    // The server takes one value for each bit set in the mask, from the lowest bit up: x, y,
    // width, height, border width, sibling, stack mode. A mask of x, width and height therefore
    // needs exactly three values in that order; too few would make xcb read past the end of the
    // vector.
    xcb_configure_window(c, w, mask, values.data());
}

/// The properties a window description reads, set, changed and deleted at random; sometimes in a
/// form no well-behaved client would use.
class Properties {
  public:
    // Atoms belong to the server and not to a connection, so those looked up through one client
    // serve for requests on any connection to the same server.
    explicit Properties(XTestClient& atoms) {
        pid_ = atoms.atom("_NET_WM_PID");
        type_ = atoms.atom("_NET_WM_WINDOW_TYPE");
        state_ = atoms.atom("_NET_WM_STATE");
        desktop_ = atoms.atom("_NET_WM_DESKTOP");
        extents_ = atoms.atom("_NET_FRAME_EXTENTS");
        for (const char* name : {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DOCK",
                                 "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_UTILITY"}) {
            types_.push_back(atoms.atom(name));
        }
        for (const char* name : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_HIDDEN"}) {
            states_.push_back(atoms.atom(name));
        }
    }

    /// Sets each property with some chance.
    void setSome(Random& random, xcb_connection_t* c, xcb_window_t w, bool withExtents) {
        // Number 5, the frame extents, comes last so that leaving it out just shortens the range.
        // Each property is decided on its own: with five of them at 60 percent, about 1 window in
        // 100 (0.4 to the fifth power) gets none.
        for (int which = 0; which < (withExtents ? 6 : 5); ++which) {
            if (chance(random, 60)) {
                set(random, c, w, which);
            }
        }
    }

    /// Changes or deletes one property.
    void changeOne(Random& random, xcb_connection_t* c, xcb_window_t w, bool withExtents) {
        // One change in four is a deletion. Deleting a property the window does not have is no
        // error in X, so nothing has to remember which ones are set.
        const int which = uniform(random, 0, withExtents ? 5 : 4);
        if (chance(random, 25)) {
            xcb_delete_property(c, w, atomOf(which));
        } else {
            set(random, c, w, which);
        }
    }

  private:
    // The position in this array is the number that set() switches on, and setSome and changeOne
    // rely on the extents being last. A new property has to be added in all of these places.
    xcb_atom_t atomOf(int which) const {
        const xcb_atom_t atoms[] = {pid_, XCB_ATOM_WM_CLASS, type_, state_, desktop_, extents_};
        return atoms[which];
    }

    void set(Random& random, xcb_connection_t* c, xcb_window_t w, int which) {
        const xcb_atom_t property = atomOf(which);
        // Most properties here should hold 32-bit values, so text of type STRING has both the
        // wrong type and the wrong format for them. For WM_CLASS those two are right, and what is
        // odd is the text itself: it has no NUL to end a name.
        if (chance(random, 8)) {
            // Of another form than the one the readers take.
            setText(c, w, property, chance(random, 50) ? "12" : std::string(5, '\xff'));
            return;
        }
        switch (which) {
            case 0:
                // One write in five gives pid 0. The others give this process's own pid or one of
                // the three numbers after it, so windows that name this process and windows that
                // name another pid both occur.
                setCardinals(
                    c, w, property, XCB_ATOM_CARDINAL,
                    {chance(random, 20) ? 0U
                                        : static_cast<std::uint32_t>(getpid()) +
                                              static_cast<std::uint32_t>(uniform(random, 0, 3))});
                break;
            case 1: {
                // WM_CLASS holds an instance name and a class name, each ended by a NUL. The
                // lengths are given because a string built from the bare literal would stop at the
                // first NUL: "one", NUL, "One", NUL makes 8 bytes.
                const std::string classes[] = {
                    std::string{"one\0One\0", 8}, std::string{"two\0Two\0", 8},
                    std::string{"three\0", 6},     // no class
                    std::string{"four\0Four", 9},  // no final NUL
                };
                setText(c, w, property, classes[uniform(random, 0, 3)]);
                break;
            }
            case 2:
                setCardinals(c, w, property, XCB_ATOM_ATOM, {pickFrom(random, types_)});
                break;
            case 3:
                // Three writes in ten leave the property in place with no states in it, which is a
                // different case from the deletion in changeOne.
                setCardinals(c, w, property, XCB_ATOM_ATOM,
                             chance(random, 30)
                                 ? std::vector<std::uint32_t>{}
                                 : std::vector<std::uint32_t>{pickFrom(random, states_)});
                break;
            case 4:
                // In EWMH, 0xFFFFFFFF stands for a window shown on all desktops. The other values,
                // 0 to 2, match the three desktops the tests switch between.
                setCardinals(
                    c, w, property, XCB_ATOM_CARDINAL,
                    {chance(random, 20) ? 0xFFFFFFFFU
                                        : static_cast<std::uint32_t>(uniform(random, 0, 2))});
                break;
            default:
                // EWMH orders the four extents left, right, top, bottom, so the third, with the
                // wider range, is the top edge, where a title bar sits.
                setCardinals(c, w, property, XCB_ATOM_CARDINAL,
                             {static_cast<std::uint32_t>(uniform(random, 0, 5)),
                              static_cast<std::uint32_t>(uniform(random, 0, 5)),
                              static_cast<std::uint32_t>(uniform(random, 0, 25)),
                              static_cast<std::uint32_t>(uniform(random, 0, 5))});
                break;
        }
    }

    xcb_atom_t pid_, type_, state_, desktop_, extents_;
    std::vector<xcb_atom_t> types_, states_;
};

/// Returns once the window manager has handled every event the server sent it before the call:
/// it is asked for the frame extents of a window it does not manage, and its answer (a property
/// it sets) comes after everything earlier in its queue. Two plain listings that agree do not
/// show a settled server when the window manager is midway through a change that it then
/// undoes (a window mapped and withdrawn in one step is first managed, then let go).
class WindowManagerBarrier {
  public:
    explicit WindowManagerBarrier(const std::string& display) : client_(display) {
        xcb_connection_t* c = client_.get();
        probe_ = xcb_generate_id(c);
        // The events are selected as the window is created, so there is no moment in which an
        // answer could be set without being reported.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // An input-only window must have depth 0 and border width 0, or the server refuses it. It
        // is not mapped, so the window manager has no cause to manage it and it does not appear on
        // the screen.
        xcb_create_window(c, 0, probe_, client_.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        request_ = client_.atom("_NET_REQUEST_FRAME_EXTENTS");
        extents_ = client_.atom("_NET_FRAME_EXTENTS");
        client_.sync();
    }

    /// False when the window manager did not answer within a few seconds.
    bool wait() {
        xcb_connection_t* c = client_.get();
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = probe_;
        message.type = request_;
        // EWMH has such requests sent to the root with these two masks. A window manager is the
        // one client that holds substructure redirection on the root, so the message ends up in
        // the same queue as the events it must handle first.
        xcb_send_event(c, 0, client_.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(c);
        // The steady clock keeps the limit right when the system time is set during the wait.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                // The mask takes off the top bit, which marks events sent by clients, and leaves
                // the event type. The value of the property does not matter: the server reports a
                // write even when the value stays the same, so repeated calls are answered too.
                const bool answered =
                    (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                    reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == extents_;
                // xcb hands over events allocated with malloc, to be freed by the caller. The atom
                // has been read by now, so nothing looks at the event afterwards.
                std::free(event);
                if (answered) {
                    return true;
                }
            }
            // The inner loop has emptied xcb's own queue first; otherwise poll would sleep on the
            // socket while an event already read waits in memory. The limit of 50 ms brings the
            // loop back to look at the deadline even when nothing arrives.
            pollfd wanted{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&wanted, 1, 50);
        }
        return false;
    }

  private:
    XTestClient client_;
    xcb_window_t probe_ = XCB_NONE;
    xcb_atom_t request_ = XCB_ATOM_NONE, extents_ = XCB_ATOM_NONE;
};

// ---- The comparison -----------------------------------------------------------------------------

/// The long-lived window list and the plain ones it is compared with.
class MirrorComparison {
  public:
    // Both ports and the window server share the one connection opened here, which is what lets
    // the mirror keep its state from step to step. The X server is held by reference and must
    // outlive this object, since each plain listing connects to it anew. Throws when there is no
    // connection, as a constructor has no other way to fail.
    explicit MirrorComparison(harness::XServer& server) : server_(server) {
        connection = X11Connection::open(loop, server_.display().c_str());
        if (connection == nullptr) {
            throw std::runtime_error("cannot connect to " + server_.display());
        }
        windows_ = makeWindowListPort(connection.get());
        displays_ = makeDisplayPort(connection.get());
        windowServer_ = std::make_unique<WindowServer>(*windows_, *displays_);
    }

    // Stable means the plain listings agreed and the mirror matched them. Unstable means they did
    // not agree in any attempt, which says nothing about the mirror. Differed means a mismatch or
    // a window manager that gave no answer, and a failure has then already been added.
    enum class Outcome { stable, unstable, differed };

    /// Compares until two plain listings around the mirrored answers agree, at most `attempts`
    /// times. On a difference, reports it with `context` and answers `differed`. Every other
    /// call asks for the numbers first, so that they are also answered right after a change,
    /// not only after a full listing has just read it.
    Outcome compare(const std::string& context, int attempts = 40) {
        // An attempt that finds the server still changing sleeps 10 ms, so the 40 attempts of the
        // default give it at least 400 ms to settle.
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (windowManager != nullptr && !windowManager->wait()) {
                // An ASSERT macro can't be used here, as it returns without a value and this
                // method has one to return.
                ADD_FAILURE() << "the window manager did not answer";
                return Outcome::differed;
            }
            // The counter goes up with every attempt, so a retry swaps the order as well: attempt
            // 0 asks for descriptions first, attempt 1 for numbers first.
            const bool numbersFirst = (calls_++ % 2) == 1;
            const auto fresh1 = plainList();
            std::optional<std::vector<std::uint32_t>> numbers;
            if (numbersFirst) {
                numbers = windows_->onScreenNumbers();
            }
            const auto mirrored = windows_->onScreenDescriptions();
            if (!numbersFirst) {
                numbers = windows_->onScreenNumbers();
            }
            // The window server works on the same two ports, so these two calls test its
            // conversion of the answers on top of the mirror itself.
            const auto numbersViaServer = windowServer_->onScreenWindowNumbers();
            const auto viaServer = windowServer_->onScreenWindows();
            const auto fresh2 = plainList();
            // What the other handlers of the connection would get from the loop.
            connection->dispatchQueued();
            // When the plain listings differ, the change fell somewhere between them and nobody
            // can say which state the mirrored answers should show, so they are not judged. A
            // listing that could not be had is treated the same way.
            if (!fresh1 || fresh1 != fresh2) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            const auto expectedNumbers = numbersOf(*fresh1);
            // Only attempts on a settled server get here. runSteps later uses the figure to show
            // that the lists were long enough to mean something.
            largest = std::max(largest, expectedNumbers.size());
            // Widened to 64 bits to be comparable with the numbers taken from the dictionaries.
            // Missing numbers leave this empty, which alone would match an empty screen, hence the
            // separate test of numbers below.
            std::vector<std::int64_t> gotNumbers;
            if (numbers) {
                gotNumbers.assign(numbers->begin(), numbers->end());
            }
            // All four answers must match, and their order counts too, because the lists are
            // compared entry by entry.
            if (mirrored != fresh1 || !numbers || gotNumbers != expectedNumbers ||
                viaServer != parsed(*fresh1) || numbersViaServer != expectedNumbers) {
                ADD_FAILURE() << "seed " << seed << (numbersFirst ? ", numbers asked first" : "")
                              << ", " << context << "\n  plain:" << show(fresh1)
                              << "\n  mirrored:" << show(mirrored)
                              << "\n  plain numbers:" << show(expectedNumbers)
                              << "\n  mirrored numbers:" << show(gotNumbers)
                              << (numbers ? "" : " (none)")
                              << "\n  through the window server: " << viaServer.size()
                              << " windows (plain " << parsed(*fresh1).size()
                              << "), numbers:" << show(numbersViaServer);
                return Outcome::differed;
            }
            return Outcome::stable;
        }
        // The caller decides what this means: runSteps lets a tenth of its steps end so, while the
        // tests of single changes demand a stable result.
        return Outcome::unstable;
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // window server goes before its ports, the ports before the connection they use, and the
    // connection before the loop it was opened on.
    MainLoop loop;
    std::unique_ptr<X11Connection> connection;
    /// Waited for before each comparison, when a window manager runs.
    WindowManagerBarrier* windowManager = nullptr;
    /// The longest on-screen list a stable comparison saw.
    std::size_t largest = 0;

  private:
    /// A window list that has kept nothing: a new one on a new connection.
    std::optional<PropertyValue::Array> plainList() {
        // The connection lives just for this call. The port is a temporary that is gone at the end
        // of the return statement, before the connection it reads from is closed.
        const auto plain = X11Connection::open(loop, server_.display().c_str());
        if (plain == nullptr) {
            return std::nullopt;
        }
        return makeWindowListPort(plain.get())->onScreenDescriptions();
    }

    harness::XServer& server_;
    int calls_ = 0;
    std::unique_ptr<WindowListPort> windows_;
    std::unique_ptr<DisplayPort> displays_;
    std::unique_ptr<WindowServer> windowServer_;
};

// GoogleTest finds this by argument lookup and prints the outcome's name in failed assertions. The
// names are indexed by the enumerator's value, so their order must follow that of Outcome.
void PrintTo(MirrorComparison::Outcome outcome, std::ostream* out) {
    constexpr const char* names[] = {"stable", "unstable", "differed"};
    *out << names[static_cast<int>(outcome)];
}

/// Runs `steps` random steps, comparing after each; checks that most comparisons were stable and
/// that every kind of step was taken.
template <typename Kind, typename Step>
void runSteps(MirrorComparison& comparison, int steps, const std::vector<const char*>& kindNames,
              Random& random, Step&& step) {
    // Reading a kind that was not taken inserts a zero, so the check at the end needs no special
    // case for it.
    std::map<int, int> taken;
    std::deque<std::string> recent;
    int stable = 0;
    for (int i = 0; i < steps; ++i) {
        // The step returns the kind it carried out, which can differ from the one it drew, for
        // instance when too few windows are left to change. Counting the returned kind keeps the
        // check at the end honest.
        const auto [kind, what] = step(random);
        ++taken[static_cast<int>(kind)];
        recent.push_back("step " + std::to_string(i) + ": " + what);
        // Twelve steps are kept because a wrong answer can stem from a change some steps back,
        // while the whole history would bury the report.
        if (recent.size() > 12) {
            recent.pop_front();
        }
        std::string context;
        for (const std::string& line : recent) {
            context += "\n  " + line;
        }
        const auto outcome = comparison.compare(context);
        // A mismatch ends the run: the mirror's kept state can no longer be relied on, so later
        // steps would just repeat the failure. The checks after the loop are then skipped as well.
        ASSERT_NE(outcome, MirrorComparison::Outcome::differed);
        stable += outcome == MirrorComparison::Outcome::stable ? 1 : 0;
    }
    // In whole numbers, 300 steps need 270 stable ones and 400 steps need 360. Without this, a
    // server that hardly settles would let the test pass with almost nothing compared.
    EXPECT_GE(stable, steps * 9 / 10) << "too few steps reached a settled server";
    EXPECT_GE(comparison.largest, 8U) << "the lists compared stayed short";
    // The position of a name must equal the value of its enumerator, since that value is the key
    // in taken.
    for (std::size_t k = 0; k < kindNames.size(); ++k) {
        EXPECT_GT(taken[static_cast<int>(k)], 0) << "no step of kind " << kindNames[k];
    }
}

// ---- With openbox
// --------------------------------------------------------------------------------

TEST(WindowMirrorDifferential, AgreesWithAPlainListingUnderAWindowManager) {
    harness::XServer server;
    // Makes desktops 0, 1 and 2, the ones the desktop steps choose from.
    ASSERT_EQ(server.run({"xdotool", "set_num_desktops", "3"}), 0);
    MirrorComparison comparison(server);
    WindowManagerBarrier barrier(server.display());
    // The comparison only borrows the barrier, which has a connection of its own and so doesn't
    // disturb the events of the mirror's connection.
    comparison.windowManager = &barrier;
    XTestClient client(server.display());
    Properties properties(client);
    // This is the connection the mirror itself listens on. Windows are made both here and by an
    // ordinary client, so the mirror also has to cope with windows of its own connection.
    xcb_connection_t* const own = comparison.connection->get();
    xcb_connection_t* const other = client.get();

    // mapped is what this test last asked for, not what the server shows: minimising a window
    // through the window manager leaves it as it is.
    struct Made {
        xcb_window_t id;
        bool own;
        bool mapped;
    };
    std::vector<Made> made;
    std::vector<xcb_window_t> freed;  // ids of the client's destroyed windows, to be used again

    // The caller gives the id, so one function serves both new ids and used ones. The position may
    // lie partly off the screen. The properties are set before mapping so that the window manager
    // finds them when it first looks at the window, and one window in ten stays unmapped.
    const auto create = [&](Random& random, xcb_connection_t* c, xcb_window_t id) {
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, client.root(),
                          static_cast<std::int16_t>(uniform(random, -50, 1100)),
                          static_cast<std::int16_t>(uniform(random, -50, 700)),
                          static_cast<std::uint16_t>(uniform(random, 1, 400)),
                          static_cast<std::uint16_t>(uniform(random, 1, 300)), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        properties.setSome(random, c, id, false);
        const bool mapped = chance(random, 90);
        if (mapped) {
            xcb_map_window(c, id);
        }
        // Requests on different connections have no common order. The answer to a round trip shows
        // that the server has handled these before other connections look.
        roundTrip(c);
        made.push_back(Made{id, c == own, mapped});
    };
    const auto connectionOf = [&](const Made& m) { return m.own ? own : other; };
    const auto destroy = [&](std::size_t index) {
        // A copy, because the entry is erased before the last use.
        const Made m = made[index];
        xcb_destroy_window(connectionOf(m), m.id);
        roundTrip(connectionOf(m));
        made.erase(made.begin() + static_cast<std::ptrdiff_t>(index));
        // Ids of the mirror's own connection are not kept: they are taken up again by the other
        // client, and the server refuses an id from outside the range it gave the creating client.
        if (!m.own) {
            freed.push_back(m.id);
        }
    };
    // Needs at least one window. The steps that pick one run with four or more, since a smaller
    // count turns them into a creation.
    const auto pickIndex = [&](Random& random) {
        return static_cast<std::size_t>(uniform(random, 0, static_cast<int>(made.size()) - 1));
    };

    // Drawn by number, so the order has to match kindNames below.
    enum class Kind {
        create,
        mapping,
        moveResize,
        raise,
        property,
        desktop,
        minimise,
        destroy,
        recreate,
        own
    };
    const std::vector<const char*> kindNames{"create",   "mapping", "moveResize", "raise",
                                             "property", "desktop", "minimise",   "destroy",
                                             "recreate", "own"};
    Random random{seed};
    runSteps<
        Kind>(comparison, 300, kindNames, random, [&](Random& r) -> std::pair<Kind, std::string> {
        auto kind = static_cast<Kind>(uniform(r, 0, static_cast<int>(kindNames.size()) - 1));
        // Keeps the number of windows between about 4 and 30: with fewer, every kind except own
        // becomes a creation, and with 30 or more a creation becomes a destruction.
        if (made.size() < 4 && kind != Kind::own) {
            kind = Kind::create;
        } else if (made.size() >= 30 && (kind == Kind::create || kind == Kind::own)) {
            kind = Kind::destroy;
        }
        // Own windows are drawn in one step of ten and kept in three of ten of those, so about 9
        // steps in 300 make one; the rest become ordinary creations.
        if (kind == Kind::own && !chance(r, 30)) {
            kind = Kind::create;
        }
        switch (kind) {
            case Kind::create: {
                xcb_window_t id = 0;
                // Giving a new window the id of a destroyed one checks that nothing kept about the
                // old window is answered for the new. The id leaves the list, as it can't name two
                // windows at once.
                if (!freed.empty() && chance(r, 40)) {
                    id = freed.back();
                    freed.pop_back();
                } else {
                    id = xcb_generate_id(other);
                }
                create(r, other, id);
                return {kind, "create " + std::to_string(id)};
            }
            case Kind::own: {
                const xcb_window_t id = xcb_generate_id(own);
                create(r, own, id);
                return {kind, "create own " + std::to_string(id)};
            }
            case Kind::mapping: {
                Made& m = made[pickIndex(r)];
                xcb_connection_t* c = connectionOf(m);
                if (m.mapped) {
                    xcb_unmap_window(c, m.id);
                    // Withdrawn, as a client tells its window manager.
                    xcb_unmap_notify_event_t event{};
                    event.response_type = XCB_UNMAP_NOTIFY;
                    event.event = client.root();
                    event.window = m.id;
                    xcb_send_event(
                        c, 0, client.root(),
                        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                        reinterpret_cast<const char*>(&event));
                } else {
                    xcb_map_window(c, m.id);
                }
                // Flipped before the text is put together, so the text names the state just asked
                // for.
                m.mapped = !m.mapped;
                roundTrip(c);
                return {kind, (m.mapped ? "map " : "unmap ") + std::to_string(m.id)};
            }
            case Kind::moveResize: {
                const Made& m = made[pickIndex(r)];
                // For a window it manages, the window manager receives this as a request and
                // decides itself what to do, so the outcome may differ from the numbers here.
                // Width and height start at 1, because the server rejects 0.
                configure(connectionOf(m), m.id,
                          XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                              XCB_CONFIG_WINDOW_HEIGHT,
                          {static_cast<std::uint32_t>(uniform(r, 0, 1000)),
                           static_cast<std::uint32_t>(uniform(r, 0, 600)),
                           static_cast<std::uint32_t>(uniform(r, 1, 500)),
                           static_cast<std::uint32_t>(uniform(r, 1, 400))});
                roundTrip(connectionOf(m));
                return {kind, "move and resize " + std::to_string(m.id)};
            }
            case Kind::raise: {
                const Made& m = made[pickIndex(r)];
                // Half of the raises are the client's own request, the other half come from
                // xdotool, a separate client.
                if (chance(r, 50)) {
                    configure(connectionOf(m), m.id, XCB_CONFIG_WINDOW_STACK_MODE,
                              {XCB_STACK_MODE_ABOVE});
                    roundTrip(connectionOf(m));
                } else {
                    server.run({"xdotool", "windowraise", std::to_string(m.id)});
                }
                return {kind, "raise " + std::to_string(m.id)};
            }
            case Kind::property: {
                const Made& m = made[pickIndex(r)];
                properties.changeOne(r, connectionOf(m), m.id, false);
                roundTrip(connectionOf(m));
                return {kind, "change a property of " + std::to_string(m.id)};
            }
            case Kind::desktop: {
                const std::string desktop = std::to_string(uniform(r, 0, 2));
                if (chance(r, 50)) {
                    server.run({"xdotool", "set_desktop", desktop});
                    return {kind, "switch to desktop " + desktop};
                }
                const Made& m = made[pickIndex(r)];
                server.run({"xdotool", "set_desktop_for_window", std::to_string(m.id), desktop});
                return {kind, "move " + std::to_string(m.id) + " to desktop " + desktop};
            }
            case Kind::minimise: {
                const Made& m = made[pickIndex(r)];
                server.run({"xdotool", "windowminimize", std::to_string(m.id)});
                return {kind, "minimise " + std::to_string(m.id)};
            }
            case Kind::destroy: {
                const std::size_t index = pickIndex(r);
                const xcb_window_t id = made[index].id;
                destroy(index);
                return {kind, "destroy " + std::to_string(id)};
            }
            case Kind::recreate: {
                std::size_t index = pickIndex(r);
                // An own window's id can't be used by the other client, so the first window of
                // that client is taken in its place. If there is none, the step makes a new window
                // and reports itself as a creation, so that it doesn't count as a kind it did not
                // carry out.
                if (made[index].own) {
                    index = 0;
                    while (index < made.size() && made[index].own) {
                        ++index;
                    }
                    if (index == made.size()) {
                        create(r, other, xcb_generate_id(other));
                        return {Kind::create, "create " + std::to_string(made.back().id)};
                    }
                }
                // Read before the destruction, which erases the entry at this index.
                const xcb_window_t id = made[index].id;
                destroy(index);
                // destroy() has just put this id at the end of the list. It is in use again at
                // once, so it must not stay there for a later creation. No comparison falls
                // between the two requests: the mirror meets both in one go.
                freed.pop_back();
                create(r, other, id);
                return {kind, "destroy and create again " + std::to_string(id)};
            }
        }
        // Each kind returns from within the switch; this covers the path the language still allows
        // for a value outside the enumeration.
        return {kind, "nothing"};
    });
}

// ---- The test as the window manager ------------------------------------------------------------

TEST(WindowMirrorDifferential, AgreesWithAPlainListingWhenFramesChangeAlone) {
    harness::XServer server(harness::XServer::Options{.windowManager = false});
    MirrorComparison comparison(server);
    XTestClient wm(server.display());
    XTestClient client(server.display());
    Properties properties(client);
    xcb_connection_t* const own = comparison.connection->get();
    xcb_connection_t* const w = wm.get();
    const xcb_window_t root = wm.root();
    const xcb_atom_t stackingAtom = wm.atom("_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t checkAtom = wm.atom("_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t currentDesktopAtom = wm.atom("_NET_CURRENT_DESKTOP");

    /// A client window in its frames, the outer-most first.
    struct Managed {
        xcb_window_t client;
        bool own;
        // The first is made as a child of the root, the last is the client's parent; with a single
        // frame they are the same window. Two clients can list the same frames after a
        // reparentClient step.
        std::vector<xcb_window_t> frames;
    };
    std::vector<Managed> managed;
    std::vector<xcb_window_t> stacking;  // bottom-most first, as the property holds it
    xcb_window_t check = XCB_NONE;

    // Writing is left to the caller, so the property can lag behind the windows that really exist,
    // as some destruction steps want.
    const auto writeStacking = [&] {
        setCardinals(w, root, stackingAtom, XCB_ATOM_WINDOW, stacking);
    };
    // By EWMH the check window carries the property naming itself and the root carries one naming
    // the check window. The root's is written last, so whoever follows it finds a window that is
    // already complete.
    const auto makeCheck = [&] {
        check = xcb_generate_id(w);
        xcb_create_window(w, XCB_COPY_FROM_PARENT, check, root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        setCardinals(w, check, checkAtom, XCB_ATOM_WINDOW, {check});
        setCardinals(w, root, checkAtom, XCB_ATOM_WINDOW, {check});
    };
    // The border, 0 to 2 wide, shifts everything inside, since a child's position counts from
    // inside its parent's border. No round trip is needed here: later requests on the same
    // connection are handled in order, so the id can be used as a parent right away.
    const auto makeFrame = [&](Random& random, xcb_window_t parent) {
        const xcb_window_t frame = xcb_generate_id(w);
        xcb_create_window(w, XCB_COPY_FROM_PARENT, frame, parent,
                          static_cast<std::int16_t>(uniform(random, -20, 1000)),
                          static_cast<std::int16_t>(uniform(random, -20, 600)),
                          static_cast<std::uint16_t>(uniform(random, 50, 500)),
                          static_cast<std::uint16_t>(uniform(random, 50, 400)),
                          static_cast<std::uint16_t>(uniform(random, 0, 2)),
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(w, frame);
        return frame;
    };
    // Four clients in ten get a second frame inside the first. Its position is drawn over the same
    // range as that of an outer frame, so the inner one may lie outside the outer one.
    const auto framesFor = [&](Random& random) {
        std::vector<xcb_window_t> frames{makeFrame(random, root)};
        if (chance(random, 40)) {
            frames.push_back(makeFrame(random, frames.back()));
        }
        return frames;
    };
    const auto reparentInto = [&](Random& random, xcb_window_t window, xcb_window_t frame) {
        xcb_reparent_window(w, window, frame, static_cast<std::int16_t>(uniform(random, 0, 10)),
                            static_cast<std::int16_t>(uniform(random, 0, 30)));
    };
    const auto pickIndex = [&](Random& random) {
        return static_cast<std::size_t>(uniform(random, 0, static_cast<int>(managed.size()) - 1));
    };

    // The first comparison should already find a check window, a current desktop and a stacking
    // list, even though the list is still empty.
    makeCheck();
    setCardinals(w, root, currentDesktopAtom, XCB_ATOM_CARDINAL, {0});
    writeStacking();
    roundTrip(w);

    // Drawn by number, so the order has to match kindNames below.
    enum class Kind {
        create,
        moveFrame,
        moveInner,
        resizeClient,
        frameMapping,
        reparentClient,
        reparentInner,
        destroyFrame,
        destroyClient,
        restack,
        rewriteList,
        currentDesktop,
        checkWindow,
        property,
        own
    };
    const std::vector<const char*> kindNames{
        "create",         "moveFrame",      "moveInner",    "resizeClient",  "frameMapping",
        "reparentClient", "reparentInner",  "destroyFrame", "destroyClient", "restack",
        "rewriteList",    "currentDesktop", "checkWindow",  "property",      "own"};
    Random random{seed + 1};
    runSteps<Kind>(
        comparison, 400, kindNames, random, [&](Random& r) -> std::pair<Kind, std::string> {
            // Property changes twice as often as the rest: only the window's own events report
            // them.
            const int drawn = uniform(r, 0, static_cast<int>(kindNames.size()));
            // There are 15 kinds and the draw runs from 0 to 15. Both 13, the place of property in
            // the list, and the extra 15 give a property change, so it gets 2 draws of 16 and each
            // other kind 1.
            auto kind = drawn == static_cast<int>(kindNames.size()) ? Kind::property
                                                                    : static_cast<Kind>(drawn);
            // Below 3 clients nearly all kinds become a creation, so the steps that pick a client
            // have one to pick. One step can go well below that limit, as destroying a shared
            // frame takes all the clients in it.
            if (managed.size() < 3 && kind != Kind::own) {
                kind = Kind::create;
            } else if (managed.size() >= 30 && (kind == Kind::create || kind == Kind::own)) {
                kind = Kind::destroyFrame;
            }
            if (kind == Kind::own && !chance(r, 30)) {
                kind = Kind::create;
            }
            std::string what;
            switch (kind) {
                case Kind::create:
                case Kind::own: {
                    xcb_connection_t* c = kind == Kind::own ? own : client.get();
                    const xcb_window_t window = xcb_generate_id(c);
                    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0,
                                      static_cast<std::uint16_t>(uniform(r, 1, 400)),
                                      static_cast<std::uint16_t>(uniform(r, 1, 300)), 0,
                                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0,
                                      nullptr);
                    properties.setSome(r, c, window, true);
                    if (chance(r, 90)) {
                        xcb_map_window(c, window);
                    }
                    // The window must exist on the server before the other connection reparents it
                    // below; otherwise that request could arrive first and fail.
                    roundTrip(c);
                    Managed m{window, kind == Kind::own, framesFor(r)};
                    // The inner-most frame becomes the parent. If the window is mapped, the server
                    // unmaps it for the move and maps it again by itself.
                    reparentInto(r, window, m.frames.back());
                    managed.push_back(m);
                    // The end of the list is the top, so a new client counts as the top-most one.
                    stacking.push_back(window);
                    writeStacking();
                    what = "create " + std::to_string(window) + " in " +
                           std::to_string(m.frames.size()) + " frames";
                    break;
                }
                case Kind::moveFrame: {
                    const Managed& m = managed[pickIndex(r)];
                    // The client's position relative to its parent stays the same, so the server
                    // sends no event about the client itself. Just the frame's own event tells
                    // that the client is now elsewhere on the screen.
                    configure(w, m.frames.front(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                              {static_cast<std::uint32_t>(uniform(r, 0, 1000)),
                               static_cast<std::uint32_t>(uniform(r, 0, 600))});
                    what = "move the frame of " + std::to_string(m.client);
                    break;
                }
                case Kind::moveInner: {
                    const Managed& m = managed[pickIndex(r)];
                    // For a client with a single frame this is the outer one too. A changed border
                    // moves the contents even when x and y stay the same.
                    configure(
                        w, m.frames.back(),
                        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_BORDER_WIDTH,
                        {static_cast<std::uint32_t>(uniform(r, 0, 20)),
                         static_cast<std::uint32_t>(uniform(r, 0, 20)),
                         static_cast<std::uint32_t>(uniform(r, 0, 3))});
                    what = "move the inner-most frame of " + std::to_string(m.client);
                    break;
                }
                case Kind::resizeClient: {
                    const Managed& m = managed[pickIndex(r)];
                    // The mask leaves out y, so the three values are x, width and height.
                    configure(
                        w, m.client,
                        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                        {static_cast<std::uint32_t>(uniform(r, 0, 10)),
                         static_cast<std::uint32_t>(uniform(r, 1, 500)),
                         static_cast<std::uint32_t>(uniform(r, 1, 400))});
                    what = "move and resize " + std::to_string(m.client);
                    break;
                }
                case Kind::frameMapping: {
                    const Managed& m = managed[pickIndex(r)];
                    const xcb_window_t frame = pickFrom(r, m.frames);
                    // The state is asked of the server because it is not tracked here, and frames
                    // may be shared by several clients.
                    Reply<xcb_get_window_attributes_reply_t> attributes{
                        xcb_get_window_attributes_reply(w, xcb_get_window_attributes(w, frame),
                                                        nullptr)};
                    // A mapped frame inside an unmapped one is reported as unviewable, not as
                    // unmapped. It counts as mapped here, so the step really changes the frame's
                    // own state.
                    const bool mapped =
                        attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
                    if (mapped) {
                        xcb_unmap_window(w, frame);
                    } else {
                        xcb_map_window(w, frame);
                    }
                    what = (mapped ? "unmap frame " : "map frame ") + std::to_string(frame) +
                           " of " + std::to_string(m.client);
                    break;
                }
                case Kind::reparentClient: {
                    // The frames are copied into a local list first, so the step also works when
                    // the draw gives the same client twice. The frames the client leaves are not
                    // destroyed; they stay on the server, perhaps empty.
                    Managed& m = managed[pickIndex(r)];
                    std::vector<xcb_window_t> frames;
                    if (managed.size() > 1 && chance(r, 50)) {
                        const Managed& other = managed[pickIndex(r)];
                        frames = other.frames;  // shares another client's frames
                    } else {
                        frames = framesFor(r);
                    }
                    reparentInto(r, m.client, frames.back());
                    m.frames = frames;
                    what = "reparent " + std::to_string(m.client) + " into " +
                           std::to_string(frames.back());
                    break;
                }
                case Kind::reparentInner: {
                    Managed& m = managed[pickIndex(r)];
                    // A client with one frame gets a second one within it and moves there, so its
                    // own parent changes. With two, the inner frame moves to a new outer one while
                    // the client's parent stays the same, and it is the frame that gets
                    // reparented.
                    if (m.frames.size() < 2) {
                        m.frames.push_back(makeFrame(r, m.frames.front()));
                        reparentInto(r, m.client, m.frames.back());
                        what = "put " + std::to_string(m.client) + " in a new inner frame";
                        break;
                    }
                    const xcb_window_t outer = makeFrame(r, root);
                    reparentInto(r, m.frames.back(), outer);
                    // The braces copy the inner frame's id before the assignment replaces the list
                    // it is read from.
                    m.frames = {outer, m.frames.back()};
                    what =
                        "move the inner frame of " + std::to_string(m.client) + " into a new frame";
                    break;
                }
                case Kind::destroyFrame:
                case Kind::destroyClient: {
                    const std::size_t index = pickIndex(r);
                    // A copy, since the entry is erased further down while its client is still
                    // needed for the text.
                    const Managed m = managed[index];
                    // X lets any client destroy a window, so the window manager's connection does
                    // it for frames and for the other client's windows. An own window goes through
                    // the mirror's own connection.
                    xcb_connection_t* c = kind == Kind::destroyClient && m.own ? own : w;
                    const xcb_window_t gone =
                        kind == Kind::destroyFrame ? m.frames.front() : m.client;
                    xcb_destroy_window(c, gone);
                    roundTrip(c);
                    // Every client inside the destroyed window goes with it.
                    std::erase_if(managed, [&](const Managed& other) {
                        // With a shared frame one destruction removes several entries: if two
                        // clients both list frame F, destroying F drops both.
                        return other.client == gone ||
                               std::find(other.frames.begin(), other.frames.end(), gone) !=
                                   other.frames.end();
                    });
                    // In three cases of ten the list goes on naming windows that are gone. When it
                    // is cleaned, everything that isn't a managed client goes, including frames
                    // and made-up ids that a rewriteList step added.
                    if (chance(r, 70)) {
                        std::erase_if(stacking, [&](xcb_window_t s) {
                            return std::none_of(
                                managed.begin(), managed.end(),
                                [&](const Managed& other) { return other.client == s; });
                        });
                        writeStacking();
                    }
                    what = (kind == Kind::destroyFrame ? "destroy the frame of " : "destroy ") +
                           std::to_string(m.client);
                    break;
                }
                case Kind::restack: {
                    const Managed& m = managed[pickIndex(r)];
                    // Changes the real order of the frames but not the property, so the two can
                    // disagree until the list is written again.
                    configure(w, m.frames.front(), XCB_CONFIG_WINDOW_STACK_MODE,
                              {chance(r, 50) ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW});
                    what = "restack the frame of " + std::to_string(m.client);
                    break;
                }
                case Kind::rewriteList: {
                    // The additions below stay in the list for later steps too, until a
                    // destruction step cleans it.
                    std::shuffle(stacking.begin(), stacking.end(), r);
                    if (chance(r, 20) && !managed.empty()) {
                        stacking.push_back(pickFrom(r, managed).frames.front());  // a frame, listed
                    }
                    if (chance(r, 20)) {
                        stacking.push_back(0x7fffff0U);  // no such window
                    }
                    writeStacking();
                    what = "rewrite the stacking list";
                    break;
                }
                case Kind::currentDesktop: {
                    // A missing property is a case of its own, apart from any of the desktops 0 to
                    // 2.
                    if (chance(r, 15)) {
                        xcb_delete_property(w, root, currentDesktopAtom);
                        what = "delete the current desktop";
                    } else {
                        const auto desktop = static_cast<std::uint32_t>(uniform(r, 0, 2));
                        setCardinals(w, root, currentDesktopAtom, XCB_ATOM_CARDINAL, {desktop});
                        what = "switch to desktop " + std::to_string(desktop);
                    }
                    break;
                }
                case Kind::checkWindow: {
                    if (check != XCB_NONE) {
                        // The root's property is left alone here and names a window that no longer
                        // exists until makeCheck writes it again, either right below or in a later
                        // step of this kind.
                        xcb_destroy_window(w, check);
                        what = "destroy the check window " + std::to_string(check);
                        check = XCB_NONE;
                        if (chance(r, 50)) {
                            roundTrip(w);
                            makeCheck();
                            what += ", make a new one " + std::to_string(check);
                        }
                    } else {
                        makeCheck();
                        what = "make a check window " + std::to_string(check);
                    }
                    break;
                }
                case Kind::property: {
                    const Managed& m = managed[pickIndex(r)];
                    xcb_connection_t* c = m.own ? own : client.get();
                    properties.changeOne(r, c, m.client, true);
                    roundTrip(c);
                    what = "change a property of " + std::to_string(m.client);
                    break;
                }
            }
            // xcb holds requests back in a buffer until it is flushed. Without this, steps that
            // only use the window manager's connection could still be unsent when the comparison
            // starts.
            roundTrip(w);
            return {kind, what};
        });
}

// ---- Single changes, each after the mirror has settled ------------------------------------------

TEST(WindowMirrorDifferential, SeesEachPropertyOfAListedWindowChange) {
    harness::XServer server;
    MirrorComparison comparison(server);
    XTestClient client(server.display());
    xcb_connection_t* const c = client.get();
    struct Case {
        const char* name;
        xcb_atom_t property;
        xcb_atom_t type;
        std::vector<std::uint32_t> value;
    };
    // Each value differs from what the window starts with; the pid, for example, goes from 1234 to
    // 4242, so a mirror that missed the change gives a different answer from the plain listing.
    const std::vector<Case> cases{
        {"owner pid", client.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, {4242}},
        {"window type",
         client.atom("_NET_WM_WINDOW_TYPE"),
         XCB_ATOM_ATOM,
         {client.atom("_NET_WM_WINDOW_TYPE_DOCK")}},
        {"state",
         client.atom("_NET_WM_STATE"),
         XCB_ATOM_ATOM,
         {client.atom("_NET_WM_STATE_ABOVE")}},
        {"desktop", client.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, {7}},
        {"frame extents", client.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, {9, 9, 9, 9}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new window for each case keeps an earlier case's change from hiding or causing the
        // next one's.
        const xcb_window_t window = client.createWindow(30, 40, 200, 100);
        setCardinals(c, window, client.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, {1234});
        roundTrip(c);
        // Listed and read, and read again until nothing is left to learn about its frames.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(comparison.compare("before"), MirrorComparison::Outcome::stable);
        }
        // This one write is all that happens between the comparisons, so nothing else can prompt
        // the mirror to read the window again.
        setCardinals(c, window, test.property, test.type, test.value);
        roundTrip(c);
        EXPECT_EQ(comparison.compare(test.name), MirrorComparison::Outcome::stable);
        client.destroy(window);
    }
}

// ---- What another client sends or writes
// ---------------------------------------------------------

/// A server without a window manager, where the test plays one: a check window, a stacking list,
/// and a client inside an outer and an inner frame.
class PlayedWindowManager : public ::testing::Test {
  protected:
    // Parents are made before their children, as each window needs an existing parent. With no
    // borders the client ends up at 105, 120 on the screen: 100 + 5 + 0 across and 100 + 20 + 0
    // down. Only the client is put in the stacking list; elsewhere is a top-level window outside
    // it.
    void SetUp() override {
        root = wm.root();
        check = makeWindow(root, 0, 0, 1, 1, false);
        setCardinals(w, check, wm.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, {check});
        setCardinals(w, root, wm.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, {check});
        outer = makeWindow(root, 100, 100, 300, 200, true);
        inner = makeWindow(outer, 5, 20, 290, 175, true);
        client = makeWindow(inner, 0, 0, 290, 175, true);
        setCardinals(w, client, wm.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, {4321});
        elsewhere = makeWindow(root, 600, 400, 100, 100, true);
        setStacking({client});
    }

    // The round trip makes sure the window exists before its id is used, also by other
    // connections.
    xcb_window_t makeWindow(xcb_window_t parent, std::int16_t x, std::int16_t y,
                            std::uint16_t width, std::uint16_t height, bool mapped) {
        const xcb_window_t window = xcb_generate_id(w);
        xcb_create_window(w, XCB_COPY_FROM_PARENT, window, parent, x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (mapped) {
            xcb_map_window(w, window);
        }
        roundTrip(w);
        return window;
    }

    void setStacking(const std::vector<std::uint32_t>& windows) {
        setCardinals(w, root, wm.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, windows);
        roundTrip(w);
    }

    /// Compared until the mirror has learned every frame and reads nothing more.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(comparison.compare("settling"), MirrorComparison::Outcome::stable);
        }
    }

    /// Sends `event` to `window` as any client can, to whoever watches its structure.
    template <typename Event>
    void sendStructureEvent(xcb_window_t window, const Event& event) {
        // Events are 32 bytes on the wire and xcb reads that many, while an event's struct may be
        // shorter. The zeroed buffer supplies the rest; the event must not be longer than it.
        char bytes[32] = {};
        std::memcpy(bytes, &event, sizeof event);
        // The mask picks the receivers: clients that selected structure events on this window get
        // it. The server marks such an event as sent by setting the top bit of its type.
        xcb_send_event(other.get(), 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, bytes);
        roundTrip(other.get());
    }

    // Declared first, so the server is up before the members below connect to it and is the last
    // of them to be destroyed.
    harness::XServer server{harness::XServer::Options{.windowManager = false}};
    MirrorComparison comparison{server};
    XTestClient wm{server.display()};
    XTestClient other{server.display()};
    xcb_connection_t* const w = wm.get();
    xcb_window_t root = XCB_NONE, check = XCB_NONE, outer = XCB_NONE, inner = XCB_NONE,
                 client = XCB_NONE, elsewhere = XCB_NONE;
};

TEST_F(PlayedWindowManager, AFrameMovedWhereASentEventSaidItWasIsStillSeenMoving) {
    settle();
    xcb_configure_notify_event_t event{};
    event.response_type = XCB_CONFIGURE_NOTIFY;
    event.event = outer;
    event.window = outer;
    // Only the position is untrue: the frame is really at 100, 100, while the width and height
    // given are its own.
    event.x = 400;
    event.y = 300;
    event.width = 300;
    event.height = 200;
    sendStructureEvent(outer, event);
    // The frame has not moved, so the client must still be reported at 105, 120 and not at 405,
    // 320.
    ASSERT_EQ(comparison.compare("after the sent event"), MirrorComparison::Outcome::stable);
    // The real move goes to the very place the sent event named. A mirror that had stored that
    // claim would see no difference now and might keep an outdated answer for the client.
    configure(w, outer, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {400, 300});
    roundTrip(w);
    EXPECT_EQ(comparison.compare("after the move"), MirrorComparison::Outcome::stable);
}

TEST_F(PlayedWindowManager, AFrameOfWhichASentEventNamesAnotherParentStaysWatched) {
    settle();
    xcb_reparent_notify_event_t event{};
    event.response_type = XCB_REPARENT_NOTIFY;
    event.event = inner;
    event.window = inner;
    // In truth the inner frame stays inside outer. A mirror that believed this would follow
    // elsewhere and could stop watching outer.
    event.parent = elsewhere;
    sendStructureEvent(inner, event);
    // Several comparisons give the mirror the chance to act on the false parent before the real
    // change comes.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(comparison.compare("after the sent event"), MirrorComparison::Outcome::stable);
    }
    // Only events of the outer frame report this move. The client goes from 105, 120 to 25, 50,
    // which shows whether that frame is still watched.
    configure(w, outer, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {20, 30});
    roundTrip(w);
    EXPECT_EQ(comparison.compare("after the move"), MirrorComparison::Outcome::stable);
}

// A client has one event mask per window, and selecting again replaces it. Code that watched the
// root like any listed window would so wipe out what others on the same connection had selected
// there; both ways of bringing the root in are tried.
TEST_F(PlayedWindowManager, ARootListedOrNamedAsCheckWindowLeavesTheRootsEventsAlone) {
    struct Case {
        const char* name;
        bool rootListed;
        bool rootAsCheck;
    };
    const Case cases[] = {
        {"the root in the stacking list", true, false},
        {"the root as the check window", false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Another user of the connection watches the root's children.
        comparison.connection->addRootEvents(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        // Both properties are written in each case, so the second case also undoes what the first
        // one set.
        setStacking(test.rootListed ? std::vector<std::uint32_t>{client, root}
                                    : std::vector<std::uint32_t>{client});
        setCardinals(w, root, wm.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW,
                     {test.rootAsCheck ? root : check});
        roundTrip(w);
        ASSERT_EQ(comparison.compare(test.name), MirrorComparison::Outcome::stable);
        xcb_connection_t* const c = comparison.connection->get();
        // your_event_mask tells what the asking client has selected, so the question has to go
        // through the mirror's own connection.
        Reply<xcb_get_window_attributes_reply_t> attributes{
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr)};
        ASSERT_TRUE(attributes);
        // This bit was added above for another user of the connection; the next one is what
        // reports changes to the root's properties, such as the stacking list.
        EXPECT_NE(attributes->your_event_mask & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, 0U);
        EXPECT_NE(attributes->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE, 0U);
    }
}

TEST_F(PlayedWindowManager, AWindowListedManyTimesThatComesAndGoesMeanwhileIsReadSafely) {
    // Any client can write the stacking list: one window, many times over, destroyed and made
    // again under the same id by another client while it is read.
    XTestClient maker(server.display());
    // Taken from the maker's connection, because only that client may create a window under this
    // id, again and again.
    const xcb_window_t window = xcb_generate_id(maker.get());
    const auto make = [&] {
        xcb_create_window(maker.get(), XCB_COPY_FROM_PARENT, window, root, 10, 10, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(maker.get(), window);
    };
    make();
    roundTrip(maker.get());
    // 2000 entries for the same window make one reading long enough for the window to vanish and
    // return in the middle of it.
    setStacking(std::vector<std::uint32_t>(2000, window));
    // Atomic because one thread writes it while the other reads it.
    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done) {
            // Destruction and creation are sent one after the other, so the id is free for only a
            // short time, and the round trip keeps requests from piling up. While the thread runs,
            // nothing else uses the maker's connection.
            xcb_destroy_window(maker.get(), window);
            make();
            roundTrip(maker.get());
        }
    });
    // A second window list beside the comparison's own, on the same connection.
    auto windows = makeWindowListPort(comparison.connection.get());
    for (int i = 0; i < 40; ++i) {
        const auto listed = windows->onScreenDescriptions();
        ASSERT_TRUE(listed);
        // The number of entries is not checked, since the window may be missing at any moment; an
        // empty list is fine. Whatever is listed must be the one window named.
        for (const std::int64_t number : numbersOf(*listed)) {
            EXPECT_EQ(number, window);
        }
        comparison.connection->dispatchQueued();
    }
    // Has to come before the join, which would otherwise wait for a loop that doesn't end.
    done = true;
    churn.join();
}

}  // namespace
}  // namespace torva::test
