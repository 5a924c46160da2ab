#pragma once
// A world for the crash guard made of real processes, for the end-to-end tests, the benchmarks,
// the soak and the live demo: two private dbus-daemons (a session bus and a stand-in system bus),
// a stand-in login manager (python3-dbusmock's logind template, one graphical session for this
// user) and a stand-in screen saver on the session bus, a temporary data folder for the lock
// marker, and a temporary bundle folder holding copies of KavraGuard and of the stand-in main
// app (KavraStandIn, as `Brand.executable`).
//
// An Observer on both buses records, with monotonic timestamps, what the guard's peers see: the
// main app's bus name appearing and vanishing, the stand-in's `Started` report, lock requests at
// the login manager and the screen saver.
//
// Every process the world starts (RunProcess.hpp's ChildProcess) is stopped by pid when it is
// destroyed; main apps started by the guard are adopted (the world's process becomes a child
// subreaper) and stopped too.
// Fails by throwing std::runtime_error. One thread.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "RunProcess.hpp"

namespace torva::harness {

/// The one process runner of the tests and the harness (RunProcess.hpp).
using test::ChildProcess;
using test::monotonicMilliseconds;

class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& prefix);
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

/// A dbus-daemon of our own with a minimal configuration (no activatable services).
class PrivateBus {
  public:
    explicit PrivateBus(const std::filesystem::path& folder);
    const std::string& address() const { return address_; }
    pid_t pid() const { return daemon_.pid(); }
    void stop() { daemon_.stop(); }

  private:
    ChildProcess daemon_;
    std::string address_;
};

/// A client connection to a bus address; closed when destroyed.
class BusConnection {
  public:
    explicit BusConnection(const std::string& address);
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;
    ~BusConnection();
    sd_bus* get() const { return bus_; }
    bool nameHasOwner(const std::string& name);
    /// The pid of the owner of `name`; nothing when it has none.
    std::optional<pid_t> ownerPid(const std::string& name);
    /// Waits until `name` has an owner; false after the timeout.
    bool waitForName(const std::string& name, int timeoutMilliseconds);
    /// Waits until the connection of process `pid` has at least one match rule; false after the
    /// timeout. This is how a test knows the guard is subscribed.
    bool waitForMatchRules(pid_t pid, int timeoutMilliseconds);

  private:
    sd_bus* bus_ = nullptr;
};

struct ObservedEvent {
    enum class Kind { appeared, vanished, started, sessionLock, screenSaverLock };
    Kind kind;
    double at;             // monotonicMilliseconds() when the observer received it
    pid_t pid = 0;         // appeared, started
    bool resumed = false;  // started
};

const char* describe(ObservedEvent::Kind kind);

/// Watches both buses; events are recorded when `pump` or `waitFor` processes them.
class Observer {
  public:
    Observer(const std::string& sessionAddress, const std::string& systemAddress);
    ~Observer();
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    /// Processes what arrives for `timeoutMilliseconds` (0: only what is there).
    void pump(int timeoutMilliseconds);
    /// Processes what arrives until at least one event is recorded or the time is up.
    void pumpUntilEvent(int timeoutMilliseconds);
    /// Pumps until an event of `kind` is recorded at index `from` or later; that event, or
    /// nothing after the timeout.
    std::optional<ObservedEvent> waitFor(ObservedEvent::Kind kind, std::size_t from,
                                         int timeoutMilliseconds);
    /// Records everything the buses delivered to the observer before now.
    void sync();
    const std::vector<ObservedEvent>& events() const { return events_; }
    std::size_t count(ObservedEvent::Kind kind, std::size_t from = 0) const;

  private:
    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*);
    BusConnection session_;
    BusConnection system_;
    std::vector<ObservedEvent> events_;
};

struct WorldOptions {
    /// Whether the login manager stand-in runs at all.
    bool loginManager = true;
    /// Whether logind's user object names the graphical session as its Display; when not, the
    /// session is found by its type.
    bool displaySession = true;
    /// The type of the user's session.
    std::string sessionType = "x11";
    /// Whether the screen saver stand-in runs.
    bool screenSaver = true;
    /// Whether a stand-in of the user's service manager (`org.freedesktop.systemd1` on the
    /// session bus) answers StartUnit and StartTransientUnit, logging each request.
    bool serviceManager = false;
    /// Paths of the programs to copy into the bundle.
    std::filesystem::path guardExecutable;
    std::filesystem::path standInExecutable;
    /// More programs copied into the bundle under their own names (the real main app's helpers).
    std::vector<std::filesystem::path> bundleExtras;
    /// What the login manager's Session.Lock does, as python3-dbusmock method code (`self`,
    /// `args`, `dbus`); empty: it sets the session's LockedHint at once, as a locker that takes
    /// the screen instantly would.
    std::string sessionLockCode;
};

class GuardWorld {
  public:
    explicit GuardWorld(WorldOptions options);
    ~GuardWorld();
    GuardWorld(const GuardWorld&) = delete;
    GuardWorld& operator=(const GuardWorld&) = delete;

    const std::string& sessionAddress() const { return session_->address(); }
    const std::string& systemAddress() const { return system_->address(); }
    const std::filesystem::path& dataHome() const { return dataHome_; }
    const std::filesystem::path& bundle() const { return bundle_; }
    /// The session the login manager stand-in created.
    static std::string sessionPath();

    /// The environment of the processes of this world: the two bus addresses, the data folder.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
    /// Sets this process's bus addresses and data folder to the world's.
    void adoptEnvironment() const;

    /// Starts the bundle's KavraGuard and waits until it watches the main app.
    ChildProcess startGuard(const std::vector<std::string>& extraEnvironment = {},
                            const std::filesystem::path& outputFile = {});
    /// A barrier: returns once the guard `guard` has handled everything the session bus gave it
    /// before this call (a termination, and the lock request that followed it) and the observer
    /// has recorded what the stand-ins saw meanwhile. For checking that nothing happened.
    void settle(pid_t guard);
    /// Starts the bundle's main app and waits until it owns its bus name; its pid.
    pid_t startMainApp(const std::vector<std::string>& extraEnvironment = {},
                       const std::filesystem::path& outputFile = {});
    /// Waits up to `timeoutMilliseconds` for the main app `pid` (started by `startMainApp`) to
    /// end; its exit status (128 + the signal when killed), or nothing if it still runs.
    std::optional<int> waitForMainAppExit(pid_t pid, int timeoutMilliseconds);
    /// The pid of the main app that owns the name now.
    std::optional<pid_t> mainAppPid();
    /// Kills the main app with SIGKILL; the time just before the kill.
    double killMainApp(pid_t pid);
    /// Asks the running main app to lock (write the marker) or unlock (clear it).
    void tellMainApp(const char* method);

    void stopLoginManager();
    /// The requests the service manager stand-in received, one line each, in order:
    /// "StartUnit UNIT MODE" and "StartTransientUnit NAME MODE PROPERTY=VALUE... aux=N" (an
    /// array value as its elements joined by commas).
    std::vector<std::string> serviceManagerRequests() const;
    std::filesystem::path serviceManagerLog() const {
        return folder_.path() / "service-manager.log";
    }
    /// Ends the session bus (its daemon killed): every connection to it closes.
    void stopSessionBus() { session_->stop(); }
    Observer& observer() { return *observer_; }
    BusConnection& sessionBus() { return *sessionClient_; }
    BusConnection& systemBus() { return *systemClient_; }

    /// Reaps and stops main apps started by the guard (they are adopted by this process).
    void reapAdopted();
    /// The main apps the guard started (announced, or seen owning the name) that are children
    /// of this process (adopted), reaped or not.
    std::vector<pid_t> adopted() const;

  private:
    void startLoginManager();
    void startScreenSaver();
    void startServiceManager();

    WorldOptions options_;
    TemporaryFolder folder_;
    std::filesystem::path dataHome_;
    std::filesystem::path bundle_;
    std::unique_ptr<PrivateBus> session_;
    std::unique_ptr<PrivateBus> system_;
    std::unique_ptr<BusConnection> sessionClient_;
    std::unique_ptr<BusConnection> systemClient_;
    std::vector<ChildProcess> services_;
    std::optional<ChildProcess> loginManager_;
    std::vector<ChildProcess> mainApps_;
    std::set<pid_t> owners_;  // every owner of the main app's name seen
    std::unique_ptr<Observer> observer_;
};

}  // namespace torva::harness
