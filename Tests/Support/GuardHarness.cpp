/*
 * Builds a private desktop for tests of the guard: two bus daemons in the session and system
 * roles, mock services on them, and the guard and main apps as child processes, all under one
 * temporary folder. GuardWorld sets it up in dependency order, with the observer's match rules in
 * place before a service or app starts, and takes it down with the buses last. The observer turns
 * bus signals into timed events, but records them only while one of its pumping, waiting or
 * syncing calls runs. A failed setup step throws std::runtime_error, while waits that a test makes
 * report a timeout through their result.
 */
#include "GuardHarness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>
#include <TorvaCore/foundation/Brand.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

// POSIX leaves it to the program to declare environ; the child environments below are copied from
// it.
extern char** environ;

namespace torva::harness {

namespace {

constexpr const char* dbusName = "org.freedesktop.DBus";
constexpr const char* dbusPath = "/org/freedesktop/DBus";
constexpr const char* mockInterface = "org.freedesktop.DBus.Mock";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
// The system's interpreter by full path, so a virtual environment earlier on PATH, without
// dbusmock, is not picked up.
constexpr const char* python = "/usr/bin/python3";

/// `text` as a Python string literal (the harness's own paths: no quotes or backslashes).
std::string quotedPython(const std::string& text) {
    return "'" + text + "'";
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// sd-bus calls return a negative errno on failure, so the sign is turned for strerror: -2 gives
// "No such file or directory". Zero and positive results pass as success.
void check(int r, const std::string& what) {
    if (r < 0) {
        fail(what + ": " + std::strerror(-r));
    }
}

void sleepMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Calls a method and checks the answer; `reply` receives the reply when asked for.
template <typename... Args>
void callMethod(sd_bus* bus, const char* destination, const char* path, const char* interface,
                const char* member, sd_bus_message** reply, const char* types, Args... args) {
    // sd-bus requires an error struct to start zeroed. It is freed on both paths.
    sd_bus_error error{};
    const int r = sd_bus_call_method(bus, destination, path, interface, member, &error, reply,
                                     types, args...);
    if (r < 0) {
        // The text is copied before the error is freed, since it belongs to the error. When no
        // message came with the failure, the errno in the result gives the text.
        const std::string message = std::string{member} + " on " + path + ": " +
                                    (error.message ? error.message : std::strerror(-r));
        sd_bus_error_free(&error);
        fail(message);
    }
    sd_bus_error_free(&error);
}

}  // namespace

// --- TemporaryFolder ------------------------------------------------------------------------

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    // mkdtemp replaces the six X's in place, so it needs a writable string, and the finished name
    // is read from that same string afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("cannot create a temporary folder");
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The overload with an error code keeps a failed removal from throwing out of a destructor;
    // what could not be removed stays on disk.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// --- PrivateBus -----------------------------------------------------------------------------

namespace {
// Tries one connection and closes it again. A missing socket file and a socket that is bound but
// not yet listening both count as not accepting.
bool acceptsConnections(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // sun_path has a fixed size and must also hold the terminating zero: with Linux's 108 bytes, a
    // path of 107 characters fits and one of 108 is turned down.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool accepted =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}
}  // namespace

// Writes a config file, starts a daemon on a socket in the folder and returns once clients can
// connect, so a PrivateBus that was constructed can be used at once.
PrivateBus::PrivateBus(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto socket = folder / "bus";
    const auto config = folder / "bus.conf";
    std::ofstream{config}
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
        << socket.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    // With --nofork the daemon stays the process started here; otherwise the child would exit at
    // once and its pid would say nothing about the daemon.
    daemon_ =
        ChildProcess({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork"}, env);
    address_ = "unix:path=" + socket.string();
    // The socket file appears when the daemon binds it, a moment before it listens: wait until a
    // connection is accepted, or a client started now would be refused.
    const double deadline = monotonicMilliseconds() + 10'000;
    while (!acceptsConnections(socket)) {
        // A daemon that has died, for instance over its config, fails here at once instead of
        // after the full ten seconds.
        if (!daemon_.running() || monotonicMilliseconds() > deadline) {
            fail("dbus-daemon did not start");
        }
        sleepMilliseconds(2);
    }
}

// --- BusConnection --------------------------------------------------------------------------

BusConnection::BusConnection(const std::string& address) {
    check(sd_bus_new(&bus_), "sd_bus_new");
    check(sd_bus_set_address(bus_, address.c_str()), "sd_bus_set_address");
    // Makes the start send Hello, by which the daemon gives the connection its unique name; a
    // message bus does not serve a client that has not said Hello.
    check(sd_bus_set_bus_client(bus_, 1), "sd_bus_set_bus_client");
    const int r = sd_bus_start(bus_);
    if (r < 0) {
        // The destructor does not run when a constructor throws, so the bus is released here; the
        // check below then always throws, as r is negative.
        sd_bus_unref(bus_);
        bus_ = nullptr;
        check(r, "cannot connect to " + address);
    }
}

BusConnection::~BusConnection() {
    if (bus_ != nullptr) {
        // Flushing first sends messages still queued, which a plain close would drop.
        sd_bus_flush_close_unref(bus_);
    }
}

bool BusConnection::nameHasOwner(const std::string& name) {
    sd_bus_message* reply = nullptr;
    callMethod(bus_, dbusName, dbusPath, dbusName, "NameHasOwner", &reply, "s", name.c_str());
    int owned = 0;
    sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    return owned != 0;
}

// A failed call is an answer here, not an exception: a name without an owner gives nothing, and so
// does a connection that left after its name was listed.
std::optional<pid_t> BusConnection::ownerPid(const std::string& name) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(bus_, dbusName, dbusPath, dbusName, "GetConnectionUnixProcessID", &error,
                           &reply, "s", name.c_str());
    sd_bus_error_free(&error);
    if (r < 0) {
        return std::nullopt;
    }
    std::uint32_t pid = 0;
    sd_bus_message_read(reply, "u", &pid);
    sd_bus_message_unref(reply);
    return static_cast<pid_t>(pid);
}

// The name is looked up before the deadline, so even a timeout of 0 asks once. A failing bus call
// throws instead of giving false.
bool BusConnection::waitForName(const std::string& name, int timeoutMilliseconds) {
    const double deadline = monotonicMilliseconds() + timeoutMilliseconds;
    while (!nameHasOwner(name)) {
        if (monotonicMilliseconds() > deadline) {
            return false;
        }
        sleepMilliseconds(2);
    }
    return true;
}

// Waits until some connection of the process has at least one match rule: it lists the bus names,
// finds those belonging to the pid, and asks the daemon's own statistics about each. If the daemon
// does not offer the Stats interface, every query fails and the wait ends with false.
bool BusConnection::waitForMatchRules(pid_t pid, int timeoutMilliseconds) {
    const double deadline = monotonicMilliseconds() + timeoutMilliseconds;
    for (;;) {
        sd_bus_message* reply = nullptr;
        callMethod(bus_, dbusName, dbusPath, dbusName, "ListNames", &reply, "");
        char** names = nullptr;
        // sd-bus allocates the array and each string in it, and the caller frees both; the strings
        // are freed one by one in the loop, the array after it.
        sd_bus_message_read_strv(reply, &names);
        sd_bus_message_unref(reply);
        std::vector<std::string> unique;
        for (char** n = names; n != nullptr && *n != nullptr; ++n) {
            // Unique names start with a colon, such as ":1.4". Well-known names are passed over
            // because their owner is listed by its unique name as well.
            if (**n == ':') {
                unique.emplace_back(*n);
            }
            free(*n);
        }
        free(names);
        for (const auto& name : unique) {
            if (ownerPid(name) != pid) {
                continue;
            }
            sd_bus_error error{};
            sd_bus_message* stats = nullptr;
            const int r =
                sd_bus_call_method(bus_, dbusName, dbusPath, "org.freedesktop.DBus.Debug.Stats",
                                   "GetConnectionStats", &error, &stats, "s", name.c_str());
            sd_bus_error_free(&error);
            // The connection may have closed since it was listed; the next round takes a fresh
            // list.
            if (r < 0) {
                continue;
            }
            std::uint32_t rules = 0;
            sd_bus_message_enter_container(stats, 'a', "{sv}");
            while (sd_bus_message_enter_container(stats, 'e', "sv") > 0) {
                const char* key = nullptr;
                sd_bus_message_read(stats, "s", &key);
                // The statistics mix value types, so the other variants have to be skipped: an
                // entry can only be left once it has been read to its end.
                if (std::strcmp(key, "MatchRules") == 0) {
                    sd_bus_message_read(stats, "v", "u", &rules);
                } else {
                    sd_bus_message_skip(stats, "v");
                }
                sd_bus_message_exit_container(stats);
            }
            sd_bus_message_unref(stats);
            if (rules > 0) {
                return true;
            }
        }
        if (monotonicMilliseconds() > deadline) {
            return false;
        }
        sleepMilliseconds(2);
    }
}

// --- Observer -------------------------------------------------------------------------------

const char* describe(ObservedEvent::Kind kind) {
    // Without a default case the compiler can warn about a kind that has no text; the "?" below
    // only serves a value outside the enumeration.
    switch (kind) {
        case ObservedEvent::Kind::appeared:
            return "main app on the bus";
        case ObservedEvent::Kind::vanished:
            return "main app gone";
        case ObservedEvent::Kind::started:
            return "main app started";
        case ObservedEvent::Kind::sessionLock:
            return "login manager asked to lock";
        case ObservedEvent::Kind::screenSaverLock:
            return "screen saver asked to lock";
    }
    return "?";
}

// Subscribes on both buses. Each match rule is confirmed by the daemon before the next line, so
// signals sent after construction are not missed. The handlers hold a pointer to this object,
// which must therefore stay at its address while the connections live.
Observer::Observer(const std::string& sessionAddress, const std::string& systemAddress)
    : session_(sessionAddress), system_(systemAddress) {
    const std::string app{Brand::bundleIdentifier};
    const std::string owner =
        "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" + app + "'";
    // No slot is kept, so the match lives as long as the connection. The arg0 filter lets through
    // owner changes of the main app's name alone.
    check(sd_bus_add_match(session_.get(), nullptr, owner.c_str(), &Observer::onSignal, this),
          "match");
    check(sd_bus_add_match(session_.get(), nullptr,
                           "type='signal',interface='net.kavralabs.Kavra.StandIn',member='Started'",
                           &Observer::onSignal, this),
          "match");
    // dbusmock sends MethodCalled for calls to its mocked methods, which shows a lock request
    // without any help from the caller.
    check(sd_bus_add_match(session_.get(), nullptr,
                           "type='signal',interface='org.freedesktop.DBus.Mock',"
                           "member='MethodCalled',path='/org/freedesktop/ScreenSaver'",
                           &Observer::onSignal, this),
          "match");
    // path_namespace covers the objects below this path, so a lock of the text session is recorded
    // as well as one of the graphical session. The event does not say which it was.
    check(sd_bus_add_match(system_.get(), nullptr,
                           "type='signal',interface='org.freedesktop.DBus.Mock',"
                           "member='MethodCalled',path_namespace='/org/freedesktop/login1/session'",
                           &Observer::onSignal, this),
          "match");
}

Observer::~Observer() = default;

void Observer::sync() {
    // A round trip to each bus daemon: everything the daemon routed to us before it answers is
    // in our queue when the answer is.
    for (BusConnection* connection : {&session_, &system_}) {
        sd_bus_message* reply = nullptr;
        callMethod(connection->get(), dbusName, dbusPath, dbusName, "GetId", &reply, "");
        sd_bus_message_unref(reply);
    }
    // While it blocks for a reply, sd-bus queues the signals that arrive and does not run their
    // handlers. Pumping with no timeout runs them, which is when the events are recorded.
    pump(0);
}

// Shared by every match on both buses; the member name decides how the message is read. The time
// is that of handling, so it can lie later than the sending if nobody was pumping. Returning 0
// leaves the message to other handlers.
int Observer::onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Observer*>(userdata);
    const double at = monotonicMilliseconds();
    const char* member = sd_bus_message_get_member(message);
    if (member == nullptr) {
        return 0;
    }
    ObservedEvent event{ObservedEvent::Kind::appeared, at};
    if (std::strcmp(member, "NameOwnerChanged") == 0) {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) {
            return 0;
        }
        // An empty new owner means the name was given up: ":1.7" to "" is vanished, "" to ":1.9"
        // is appeared. A direct handover from one connection to another counts as appeared.
        event.kind =
            *newOwner == '\0' ? ObservedEvent::Kind::vanished : ObservedEvent::Kind::appeared;
    } else if (std::strcmp(member, "Started") == 0) {
        // sd-bus stores a D-Bus boolean in an int; a bool here would be overrun.
        int resumed = 0;
        std::uint32_t pid = 0;
        if (sd_bus_message_read(message, "bu", &resumed, &pid) < 0) {
            return 0;
        }
        event.kind = ObservedEvent::Kind::started;
        event.resumed = resumed != 0;
        event.pid = static_cast<pid_t>(pid);
    } else if (std::strcmp(member, "MethodCalled") == 0) {
        const char* method = nullptr;
        // Only the method's name, the first argument, is read. Calls other than Lock leave no
        // event.
        if (sd_bus_message_read(message, "s", &method) < 0 || std::strcmp(method, "Lock") != 0) {
            return 0;
        }
        const char* path = sd_bus_message_get_path(message);
        event.kind = std::strcmp(path, "/org/freedesktop/ScreenSaver") == 0
                         ? ObservedEvent::Kind::screenSaverLock
                         : ObservedEvent::Kind::sessionLock;
    } else {
        return 0;
    }
    self->events_.push_back(event);
    return 0;
}

// Runs for the whole timeout however many events come in, unlike pumpUntilEvent, which returns at
// the first. With 0 it handles what is already waiting and returns.
void Observer::pump(int timeoutMilliseconds) {
    const double deadline = monotonicMilliseconds() + timeoutMilliseconds;
    for (;;) {
        const double left = deadline - monotonicMilliseconds();
        // The cast cuts off fractions, so one is added: with 0.4 ms left the wait is 1 ms, not a
        // busy loop of zero waits.
        pumpUntilEvent(left <= 0 ? 0 : static_cast<int>(left) + 1);
        if (monotonicMilliseconds() >= deadline) {
            return;
        }
    }
}

void Observer::pumpUntilEvent(int timeoutMilliseconds) {
    const double deadline = monotonicMilliseconds() + timeoutMilliseconds;
    // Comparing with the count at entry means that only an event recorded during this call ends it
    // early.
    const std::size_t before = events_.size();
    for (;;) {
        for (sd_bus* bus : {session_.get(), system_.get()}) {
            // One call handles at most one message, so it is repeated until nothing is left. This
            // has to come before the poll: messages sd-bus has already read into its own queue no
            // longer make the descriptor readable, and the poll would sleep over them.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
        }
        const double left = deadline - monotonicMilliseconds();
        if (left <= 0 || events_.size() != before) {
            return;
        }
        // The wanted events are asked for anew in each round, because sd-bus wants to write only
        // while it has unsent output.
        pollfd fds[2] = {
            {sd_bus_get_fd(session_.get()), static_cast<short>(sd_bus_get_events(session_.get())),
             0},
            {sd_bus_get_fd(system_.get()), static_cast<short>(sd_bus_get_events(system_.get())), 0},
        };
        poll(fds, 2, static_cast<int>(left) + 1);
    }
}

// Looks through the recorded events before pumping, so one that came earlier is found without
// waiting. The index `from` lets a test leave out older events: with 3 recorded before its action,
// passing 3 sees only what followed. The event is returned as a copy, which stays valid when the
// list grows.
std::optional<ObservedEvent> Observer::waitFor(ObservedEvent::Kind kind, std::size_t from,
                                               int timeoutMilliseconds) {
    const double deadline = monotonicMilliseconds() + timeoutMilliseconds;
    for (;;) {
        for (std::size_t i = from; i < events_.size(); ++i) {
            if (events_[i].kind == kind) {
                return events_[i];
            }
        }
        const double left = deadline - monotonicMilliseconds();
        if (left <= 0) {
            return std::nullopt;
        }
        pumpUntilEvent(static_cast<int>(left) + 1);
    }
}

// Counts what has been recorded and does not pump; call sync first when signals may still be on
// their way.
std::size_t Observer::count(ObservedEvent::Kind kind, std::size_t from) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < events_.size(); ++i) {
        n += events_[i].kind == kind ? 1U : 0U;
    }
    return n;
}

// --- GuardWorld -----------------------------------------------------------------------------

GuardWorld::GuardWorld(WorldOptions options)
    : options_(std::move(options)), folder_("kavra-world") {
    // Main apps the guard starts are detached from it; as a subreaper this process adopts them,
    // so it can stop and reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    dataHome_ = folder_.path() / "data";
    bundle_ = folder_.path() / "bundle";
    std::filesystem::create_directories(dataHome_);
    std::filesystem::create_directories(bundle_);
    if (!options_.guardExecutable.empty()) {
        // Guard and main app are copied side by side under their branded names, whatever the build
        // calls them. An empty path leaves that program out. An existing target makes copy_file
        // throw, so an extra file may not share a name with either.
        std::filesystem::copy_file(options_.guardExecutable,
                                   bundle_ / std::string{Brand::guardExecutable});
    }
    if (!options_.standInExecutable.empty()) {
        std::filesystem::copy_file(options_.standInExecutable,
                                   bundle_ / std::string{Brand::executable});
    }
    for (const auto& extra : options_.bundleExtras) {
        std::filesystem::copy_file(extra, bundle_ / extra.filename());
    }
    session_ = std::make_unique<PrivateBus>(folder_.path() / "session");
    system_ = std::make_unique<PrivateBus>(folder_.path() / "system");
    sessionClient_ = std::make_unique<BusConnection>(session_->address());
    systemClient_ = std::make_unique<BusConnection>(system_->address());
    observer_ = std::make_unique<Observer>(session_->address(), system_->address());
    if (options_.loginManager) {
        startLoginManager();
    }
    if (options_.screenSaver) {
        startScreenSaver();
    }
    if (options_.serviceManager) {
        startServiceManager();
    }
}

GuardWorld::~GuardWorld() {
    reapAdopted();
    // Main apps that the guard started have no ChildProcess here to stop them, so they are killed
    // by pid. SIGKILL cannot be ignored, so the blocking wait ends and no zombie is left in the
    // test process.
    for (const pid_t pid : adopted()) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Taken down from the users to the used: programs, then connections, then services, and the
    // two daemons last, so that no connection is closed after its bus has gone.
    mainApps_.clear();
    observer_.reset();
    sessionClient_.reset();
    systemClient_.reset();
    loginManager_.reset();
    services_.clear();
    system_.reset();
    session_.reset();
}

std::string GuardWorld::sessionPath() {
    return "/org/freedesktop/login1/session/c1";
}

std::vector<std::string> GuardWorld::environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry{*e};
        if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
            entry.starts_with("DBUS_SYSTEM_BUS_ADDRESS=") || entry.starts_with("XDG_DATA_HOME=") ||
            entry.starts_with("KAVRA_STANDIN_")) {
            continue;
        }
        env.emplace_back(entry);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_->address());
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + system_->address());
    env.push_back("XDG_DATA_HOME=" + dataHome_.string());
    for (const std::string& entry : extra) {
        // An extra entry replaces the variable of the same name.
        const std::string key = entry.substr(0, entry.find('=') + 1);
        // The key keeps its equals sign, so "XDG_DATA_HOME=/x" replaces XDG_DATA_HOME but leaves a
        // variable such as XDG_DATA_HOME_OLD alone. Entries must have the form NAME=value; of two
        // with the same name the later one wins.
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
        env.push_back(entry);
    }
    return env;
}

// For code under test that runs inside this process and finds its buses through the environment.
// The values stay set after the call, and as setenv is not synchronised with getenv, call it
// before threads that read the environment start.
void GuardWorld::adoptEnvironment() const {
    setenv("DBUS_SESSION_BUS_ADDRESS", session_->address().c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system_->address().c_str(), 1);
    setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
}

void GuardWorld::startLoginManager() {
    loginManager_.emplace(
        std::vector<std::string>{python, "-m", "dbusmock", "--system", "--template", "logind"},
        environment());
    if (!systemClient_->waitForName("org.freedesktop.login1", 15'000)) {
        fail("the login manager stand-in did not start (is python3-dbusmock installed?)");
    }
    sd_bus* bus = systemClient_->get();
    const auto uid = static_cast<std::uint32_t>(getuid());
    const char* login1 = "org.freedesktop.login1";
    // A text session first, then the graphical one: found either as the user's Display or as
    // the first session of a graphical type.
    callMethod(bus, login1, "/org/freedesktop/login1", mockInterface, "AddSession", nullptr,
               "ssusb", "c0", "seat0", uid, "kavra", 1);
    // The last three arguments form a variant: its signature "s", then the value.
    callMethod(bus, login1, "/org/freedesktop/login1/session/c0", propertiesInterface, "Set",
               nullptr, "ssv", "org.freedesktop.login1.Session", "Type", "s", "tty");
    callMethod(bus, login1, "/org/freedesktop/login1", mockInterface, "AddSession", nullptr,
               "ssusb", "c1", "seat0", uid, "kavra", 1);
    callMethod(bus, login1, sessionPath().c_str(), propertiesInterface, "Set", nullptr, "ssv",
               "org.freedesktop.login1.Session", "Type", "s", options_.sessionType.c_str());
    // The template's GetUser and Session.Lock fail on this python3-dbusmock (they concatenate a
    // number to a string, and emit a signal on an empty interface); these stand in for them. The
    // lock behaves as a screen locker on the session would: it sets the session's LockedHint.
    callMethod(bus, login1, "/org/freedesktop/login1", mockInterface, "AddMethod", nullptr, "sssss",
               "org.freedesktop.login1.Manager", "GetUser", "u", "o",
               "ret = dbus.ObjectPath('/org/freedesktop/login1/user/%d' % args[0])");
    for (const char* session :
         {"/org/freedesktop/login1/session/c0", "/org/freedesktop/login1/session/c1"}) {
        // A test can supply its own Python body for Lock, for example one that raises an error to
        // make the lock request fail.
        const std::string code =
            options_.sessionLockCode.empty()
                ? "self.UpdateProperties('org.freedesktop.login1.Session', {'LockedHint': "
                  "dbus.Boolean(True)})"
                : options_.sessionLockCode;
        callMethod(bus, login1, session, mockInterface, "AddMethod", nullptr, "sssss",
                   "org.freedesktop.login1.Session", "Lock", "", "", code.c_str());
    }
    // Display holds the session's id and object path. The user path ends in the uid, 1000 giving
    // .../user/1000, and so matches what the GetUser method above returns. Without Display the
    // graphical session can only be told by its type.
    if (options_.displaySession) {
        const std::string user = "/org/freedesktop/login1/user/" + std::to_string(uid);
        callMethod(bus, login1, user.c_str(), propertiesInterface, "Set", nullptr, "ssv",
                   "org.freedesktop.login1.User", "Display", "(so)", "c1", sessionPath().c_str());
    }
}

void GuardWorld::stopLoginManager() {
    loginManager_.reset();
    // The daemon drops the name once it notices the closed connection, which can be a moment after
    // the process ended. If the name is still there after five seconds, the method returns all the
    // same.
    const double deadline = monotonicMilliseconds() + 5000;
    while (systemClient_->nameHasOwner("org.freedesktop.login1") &&
           monotonicMilliseconds() < deadline) {
        sleepMilliseconds(2);
    }
}

void GuardWorld::startScreenSaver() {
    const char* name = "org.freedesktop.ScreenSaver";
    services_.emplace_back(std::vector<std::string>{python, "-m", "dbusmock", name,
                                                    "/org/freedesktop/ScreenSaver", name},
                           environment());
    if (!sessionClient_->waitForName(name, 15'000)) {
        fail("the screen saver stand-in did not start (is python3-dbusmock installed?)");
    }
    // The empty body makes Lock succeed without doing anything; the call is still announced by the
    // mock, and the observer records it from that.
    callMethod(sessionClient_->get(), name, "/org/freedesktop/ScreenSaver", mockInterface,
               "AddMethod", nullptr, "sssss", name, "Lock", "", "", "");
}

void GuardWorld::startServiceManager() {
    const char* name = "org.freedesktop.systemd1";
    const char* path = "/org/freedesktop/systemd1";
    const char* manager = "org.freedesktop.systemd1.Manager";
    services_.emplace_back(std::vector<std::string>{python, "-m", "dbusmock", name, path, manager},
                           environment());
    if (!sessionClient_->waitForName(name, 15'000)) {
        fail("the service manager stand-in did not start (is python3-dbusmock installed?)");
    }
    // Each request is written to the log, one line, before its reply goes out.
    const std::string log = "open(" + quotedPython(serviceManagerLog().string()) + ", 'a').write(";
    // The doubled backslash reaches Python as a newline escape. Starting a.service with mode
    // replace writes "StartUnit a.service replace". The opened file is not kept, so CPython closes
    // and flushes it before the next statement sets the reply.
    const std::string startUnit = log + "'StartUnit %s %s\\n' % (args[0], args[1]))\n" +
                                  "ret = dbus.ObjectPath('/org/freedesktop/systemd1/job/1')";
    // Properties become name=value pairs, with list values joined by commas: unit a.scope, mode
    // fail and PIDs 42 and 43 write "StartTransientUnit a.scope fail PIDs=42,43 aux=0". The number
    // after aux is the count of auxiliary units.
    const std::string startTransientUnit =
        log +
        "'StartTransientUnit %s %s %s aux=%d\\n' % (args[0], args[1], ' '.join("
        "'%s=%s' % (k, ','.join(str(x) for x in v) if isinstance(v, list) else str(v)) "
        "for k, v in args[2]), len(args[3])))\n" +
        "ret = dbus.ObjectPath('/org/freedesktop/systemd1/job/2')";
    callMethod(sessionClient_->get(), name, path, mockInterface, "AddMethod", nullptr, "sssss",
               manager, "StartUnit", "ss", "o", startUnit.c_str());
    callMethod(sessionClient_->get(), name, path, mockInterface, "AddMethod", nullptr, "sssss",
               manager, "StartTransientUnit", "ssa(sv)a(sa(sv))", "o", startTransientUnit.c_str());
}

// Makes sure that what the guard did about earlier events has been recorded: it finds the guard's
// connection by pid, waits for its answer to a ping, then syncs the observer. Only then does a
// count of zero lock requests prove that none was made.
void GuardWorld::settle(pid_t guard) {
    std::optional<std::string> guardName;
    sd_bus_message* reply = nullptr;
    callMethod(sessionClient_->get(), dbusName, dbusPath, dbusName, "ListNames", &reply, "");
    char** names = nullptr;
    sd_bus_message_read_strv(reply, &names);
    sd_bus_message_unref(reply);
    for (char** n = names; n != nullptr && *n != nullptr; ++n) {
        // The first connection of that pid is taken. The loop runs on after it, since the
        // remaining strings still have to be freed.
        if (!guardName && **n == ':' && sessionClient_->ownerPid(*n) == guard) {
            guardName = *n;
        }
        free(*n);
    }
    free(names);
    if (!guardName) {
        fail("the guard has no connection to the session bus");
    }
    // The guard answers a ping only after handling what reached it before: a termination and,
    // within its handling, the lock request and its reply.
    sd_bus_message* pong = nullptr;
    callMethod(sessionClient_->get(), guardName->c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
               &pong, "");
    sd_bus_message_unref(pong);
    // The stand-ins announced every request they served before replying to it.
    observer_->sync();
}

// One entry per request, in the order served. Before the first request there is no file, and the
// result is empty.
std::vector<std::string> GuardWorld::serviceManagerRequests() const {
    std::vector<std::string> lines;
    std::ifstream in{serviceManagerLog()};
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

ChildProcess GuardWorld::startGuard(const std::vector<std::string>& extraEnvironment,
                                    const std::filesystem::path& outputFile) {
    ChildProcess guard{{(bundle_ / std::string{Brand::guardExecutable}).string()},
                       environment(extraEnvironment),
                       outputFile};
    // A main app killed before the guard subscribes would go unnoticed by it, so the guard is
    // handed over only once the bus holds a match rule of its process.
    if (!sessionClient_->waitForMatchRules(guard.pid(), 10'000)) {
        fail("the guard did not start watching the main app");
    }
    return guard;
}

pid_t GuardWorld::startMainApp(const std::vector<std::string>& extraEnvironment,
                               const std::filesystem::path& outputFile) {
    mainApps_.emplace_back(
        std::vector<std::string>{(bundle_ / std::string{Brand::executable}).string()},
        environment(extraEnvironment), outputFile);
    const pid_t pid = mainApps_.back().pid();
    const double deadline = monotonicMilliseconds() + 10'000;
    // Compares pids instead of asking whether the name is owned: an earlier app may still hold it.
    // Each look also notes the current owner for the later cleanup.
    while (mainAppPid() != pid) {
        if (!mainApps_.back().running() || monotonicMilliseconds() > deadline) {
            fail("the main app did not take its bus name");
        }
        sleepMilliseconds(1);
    }
    return pid;
}

std::optional<int> GuardWorld::waitForMainAppExit(pid_t pid, int timeoutMilliseconds) {
    for (auto& app : mainApps_) {
        if (app.pid() == pid) {
            const auto status = app.waitForExit(timeoutMilliseconds);
            if (!status) {
                return std::nullopt;
            }
            // Uses the shell's convention to fit both endings into one number: exit(3) gives 3,
            // death by SIGKILL (9) gives 137.
            return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
        }
    }
    // An app that the guard started is not in this list, so asking for its pid ends here too.
    fail("no main app of this pid was started here");
}

std::optional<pid_t> GuardWorld::mainAppPid() {
    const auto owner = sessionClient_->ownerPid(std::string{Brand::bundleIdentifier});
    if (owner) {
        // Every owner seen is remembered, since an app started by the guard may be gone from the
        // bus by the time it has to be reaped.
        owners_.insert(*owner);
    }
    return owner;
}

double GuardWorld::killMainApp(pid_t pid) {
    // Taken before the signal goes out, so a delay measured from it to an observed event includes
    // the whole time the app took to die.
    const double at = monotonicMilliseconds();
    ::kill(pid, SIGKILL);
    return at;
}

void GuardWorld::tellMainApp(const char* method) {
    callMethod(sessionClient_->get(), std::string{Brand::bundleIdentifier}.c_str(),
               "/net/kavralabs/Kavra/StandIn", "net.kavralabs.Kavra.StandIn", method, nullptr, "");
}

// Gathers candidates from the owners seen on the bus and the pids in Started events, leaves out
// apps that startMainApp started, and keeps those that are children of this process. Started
// events count only once the observer has been pumped.
std::vector<pid_t> GuardWorld::adopted() const {
    std::set<pid_t> own;
    for (const auto& app : mainApps_) {
        own.insert(app.pid());
    }
    std::set<pid_t> seen = owners_;
    for (const auto& event : observer_->events()) {
        if (event.kind == ObservedEvent::Kind::started && event.pid > 0) {
            seen.insert(event.pid);
        }
    }
    std::vector<pid_t> pids;
    for (const pid_t pid : seen) {
        // Only a child of this process, running or not yet reaped: a pid seen once may belong to
        // someone else by now.
        siginfo_t info{};
        // waitid succeeds for a child whether it runs or has exited, and fails for a pid that is
        // not a child. WNOHANG keeps it from blocking, and WNOWAIT leaves an exited child unreaped
        // for the waitpid of the caller.
        if (!own.contains(pid) &&
            waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            pids.push_back(pid);
        }
    }
    return pids;
}

void GuardWorld::reapAdopted() {
    for (auto& app : mainApps_) {
        (void)app.running();
    }
    // Reaped at once: an unreaped app counts as alive to whoever checks its pid, such as
    // pam_wrapper when it looks for a free folder of its own.
    for (const pid_t pid : adopted()) {
        // WNOHANG reaps those that have exited and leaves running ones untouched, so this may be
        // called in the middle of a test.
        waitpid(pid, nullptr, WNOHANG);
    }
}

}  // namespace torva::harness
