// KavraDemo: the crash guard at work among real processes (see GuardHarness.hpp for the world).
//
//   KavraDemo demo [BUILD_DIR]          the live timeline that scripts/run shows
//   KavraDemo soak [KILLS] [SEED]       random SIGKILLs with a marker of this boot in force;
//                                       checks and prints the counts; exit 1 on any violation
//
// The programs (KavraGuard, the stand-in main app) are the ones built beside this program.

#include <signal.h>
#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/guard/GuardPolicy.hpp>
#include <TorvaCore/guard/LockMarker.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "GuardHarness.hpp"

using namespace torva::harness;
using Kind = ObservedEvent::Kind;

namespace {

// Both paths are fixed when this program is built, so a run uses the executables of its own build.
// The demo and the soak build their worlds from these same options.
WorldOptions worldOptions() {
    WorldOptions options;
    options.guardExecutable = KAVRA_GUARD_BUILT_PATH;
    options.standInExecutable = KAVRA_STANDIN_PATH;
    return options;
}

std::string milliseconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%+8.2f ms", value);
    return text;
}

// `std::endl` flushes, so each line shows as it happens even when the output goes to a pipe.
void line(const std::string& text) {
    std::cout << text << std::endl;
}

// Prints the events recorded from `from` on, relative to `origin`.
void printTimeline(const Observer& observer, std::size_t from, double origin) {
    for (std::size_t i = from; i < observer.events().size(); ++i) {
        const auto& event = observer.events()[i];
        std::string text = std::string{"  "} + milliseconds(event.at - origin) + "  ";
        switch (event.kind) {
            case Kind::vanished:
                text += "death: the main app's bus name is gone";
                break;
            case Kind::sessionLock:
                text += "lock requested: the login manager was asked to lock the session";
                break;
            case Kind::screenSaverLock:
                text += "lock requested: the screen saver was asked to lock";
                break;
            case Kind::appeared:
                text += "relaunch: the main app is on the bus again";
                break;
            case Kind::started:
                text += "main app started (pid " + std::to_string(event.pid) + "): " +
                        (event.resumed ? "resumed the lock of this boot" : "no lock to resume");
                break;
        }
        line(text);
    }
}

// Runs three stages in one world, each building on the state the one before it left. The exit code
// is 1 when the first kill brings no relaunch or the second one does.
int demo() {
    line("Kavra crash guard, live: real processes on private buses");
    GuardWorld world{worldOptions()};
    line("  session bus   " + world.sessionAddress());
    line("  system bus    " + world.systemAddress() + " (stand-in login manager: one x11 session)");
    line("  screen saver  stand-in on the session bus");
    line("  bundle        " + world.bundle().string() + " (KavraGuard, " +
         std::string{torva::Brand::executable} + ")");
    line("  data folder   " + world.dataHome().string());
    Observer& observer = world.observer();

    const pid_t first = world.startMainApp();
    // The main app must be up before the guard starts, so that the guard begins by watching a live
    // app.
    observer.waitFor(Kind::started, 0, 5000);
    ChildProcess guard = world.startGuard();
    line("");
    line("main app running (pid " + std::to_string(first) + "), guard watching (pid " +
         std::to_string(guard.pid()) + ")");
    // The lock comes before the kill because the relaunched app can resume only from a marker that
    // is already written.
    world.tellMainApp("Lock");
    line("the main app locks: it writes the marker of this boot (Kavra/state.json)");

    line("");
    line("1. SIGKILL to the main app (pid " + std::to_string(first) + ")");
    // Taken before the kill: every later wait and count starts at this index, so the first app's
    // own start is not mistaken for the relaunch.
    std::size_t mark = observer.events().size();
    double origin = world.killMainApp(first);
    line(std::string{"  "} + milliseconds(0) + "  kill -KILL " + std::to_string(first));
    const auto started = observer.waitFor(Kind::started, mark, 10'000);
    // The lock request goes over the system bus, the relaunch over the session bus, so seeing one
    // does not prove the other has been recorded yet.
    observer.waitFor(Kind::sessionLock, mark, 1000);
    printTimeline(observer, mark, origin);
    if (!started) {
        line("  no relaunch seen: FAILED");
        return 1;
    }

    line("");
    line("2. SIGKILL again, within the " +
         std::to_string(static_cast<int>(torva::GuardPolicy::relaunchCooldown)) +
         " s cooldown (pid " + std::to_string(started->pid) + ")");
    mark = observer.events().size();
    // The victim is now the process the guard started, whose pid is known only from the started
    // event.
    origin = world.killMainApp(started->pid);
    line(std::string{"  "} + milliseconds(0) + "  kill -KILL " + std::to_string(started->pid));
    observer.waitFor(Kind::sessionLock, mark, 5000);
    // An absence can be shown only by letting time pass: events are collected for 1.5 s after the
    // lock request, then counted.
    observer.pump(1500);
    printTimeline(observer, mark, origin);
    const bool relaunchedAgain = observer.count(Kind::appeared, mark) > 0;
    line(relaunchedAgain ? "  relaunched again: FAILED"
                         : "  no relaunch for 1.5 s: the cooldown holds, the screen stays locked");

    line("");
    line("3. the guard itself is killed and started again: it starts with no cooldown");
    guard.signal(SIGKILL);
    // The old guard must be gone before the next one starts, or two would watch the same bus name.
    guard.waitForExit(5000);
    mark = observer.events().size();
    // Nothing is killed at this point in the stage, so the clock just before the guard's start
    // serves as the zero of its timeline.
    origin = monotonicMilliseconds();
    ChildProcess second = world.startGuard();
    line(std::string{"  "} + milliseconds(monotonicMilliseconds() - origin) + "  new guard (pid " +
         std::to_string(second.pid()) + ") finds no main app and a marker of this boot");
    observer.waitFor(Kind::started, mark, 10'000);
    printTimeline(observer, mark, origin);

    line("");
    line("cleaning up: every process started here is stopped by pid");
    world.reapAdopted();
    return relaunchedAgain ? 1 : 0;
}

struct ProcessTimes {
    long cpuTicks = 0;
    long switches = 0;
};

// Reads both figures from /proc. For a process that is gone the files do not open and every figure
// stays 0, so equal readings alone do not prove that it is alive.
ProcessTimes processTimes(pid_t pid) {
    ProcessTimes times;
    std::ifstream stat{"/proc/" + std::to_string(pid) + "/stat"};
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program name stands in parentheses and may itself contain spaces or a ")", so only the
    // last one marks its end.
    const auto close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest{text.substr(close + 2)};
        std::string field;
        long utime = 0;
        long stime = 0;
        // Counting starts at 3 because the text after the name begins with the third field, the
        // state. Fields 14 and 15 are then user and system time, in clock ticks.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) {
                utime = std::stol(field);
            }
            if (i == 15) {
                stime = std::stol(field);
            }
        }
        times.cpuTicks = utime + stime;
    }
    std::ifstream status{"/proc/" + std::to_string(pid) + "/status"};
    std::string key;
    while (status >> key) {
        long value = 0;
        // Labels and values alike pass through `key`; a number is parsed only after these two
        // labels. With 40 voluntary and 2 forced switches the sum is 42.
        if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
            status >> value;
            times.switches += value;
        }
    }
    return times;
}

// First kills the main app `kills` times under one guard, then gives a new guard an app that dies
// on every start. Returns 0 only when neither part recorded a violation.
int soak(int kills, unsigned seed) {
    std::cout << "soak: " << kills << " SIGKILLs of the main app at random moments, seed " << seed
              << ", a marker of this boot in force" << std::endl;
    GuardWorld world{worldOptions()};
    Observer& observer = world.observer();
    std::mt19937 random{seed};
    // Both ends are included, so each kill comes 0 to 25 ms after the app is ready. The seed
    // repeats the delays, not the scheduling of the processes.
    std::uniform_int_distribution<int> delay{0, 25};
    int violations = 0;
    // Counts and reports without stopping, so one run can show several violations.
    const auto violation = [&](const std::string& what) {
        ++violations;
        std::cout << "  VIOLATION: " << what << std::endl;
    };

    // Pids started by this function; a start from any other pid is later counted as the guard's
    // relaunch.
    std::set<pid_t> ours;
    // Our own starts of the main app, their reports taken in before any mark is set.
    const auto startOwn = [&](const std::vector<std::string>& environment = {}) {
        const std::size_t before = observer.events().size();
        const pid_t pid = world.startMainApp(environment);
        ours.insert(pid);
        observer.waitFor(Kind::started, before, 5000);
        return pid;
    };
    pid_t app = startOwn();
    world.tellMainApp("Lock");
    ChildProcess guard = world.startGuard();
    // Set after the first own start and the guard's start, so the totals below cover the kills
    // alone.
    const std::size_t begin = observer.events().size();
    std::size_t relaunches = 0;
    for (int i = 0; i < kills; ++i) {
        // Zero means the last kill was not followed by a relaunch, as is expected from the second
        // kill on, so a new victim is started here.
        if (app == 0) {
            app = startOwn();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        const std::size_t mark = observer.events().size();
        world.killMainApp(app);
        app = 0;
        const auto lock = observer.waitFor(Kind::sessionLock, mark, 5000);
        if (!lock) {
            violation("kill " + std::to_string(i + 1) + " gave no lock request");
            continue;
        }
        // Only the first death may relaunch: the cooldown outlasts the soak.
        const bool mayRelaunch = relaunches == 0;
        if (mayRelaunch) {
            // A relaunch that does not come is not reported here: `relaunches` stays 0, the next
            // kill may still bring it, and the total after the loop decides.
            if (const auto started = observer.waitFor(Kind::started, mark, 5000)) {
                ++relaunches;
                app = started->pid;
                const auto appeared = observer.waitFor(Kind::appeared, mark, 0);
                // The screen must be asked to lock before the app returns, so the two event times
                // are compared.
                if (appeared && appeared->at < lock->at) {
                    violation("relaunch before the lock request at kill " + std::to_string(i + 1));
                }
                if (!started->resumed) {
                    violation("the relaunched main app found no marker to resume");
                }
            }
        } else {
            observer.pump(1);
        }
        world.reapAdopted();
    }
    // Gives late events time to arrive, such as a second relaunch, before anything is counted.
    observer.pump(500);
    const std::size_t deaths = observer.count(Kind::vanished, begin);
    const std::size_t locks = observer.count(Kind::sessionLock, begin);
    const std::size_t fallbacks = observer.count(Kind::screenSaverLock, begin);
    std::size_t guardStarts = 0;
    for (std::size_t i = begin; i < observer.events().size(); ++i) {
        const auto& event = observer.events()[i];
        // With 200 kills and one relaunch, 199 starts are recorded: kills 3 to 200 each needed an
        // own start, which makes 198, and the one left is the guard's.
        guardStarts += event.kind == Kind::started && !ours.count(event.pid) ? 1U : 0U;
    }
    std::cout << "  kills " << kills << ", deaths seen " << deaths << ", lock requests " << locks
              << ", screen-saver fallbacks " << fallbacks << ", relaunches " << guardStarts
              << std::endl;
    // Every kill needs one death and one lock request, so 200 kills must give 200 of both.
    // Screen-saver fallbacks are printed but not judged.
    if (deaths != static_cast<std::size_t>(kills) || locks != deaths) {
        violation("deaths and lock requests differ");
    }
    if (guardStarts != 1) {
        violation("expected exactly one relaunch within the cooldown");
    }
    if (!guard.running()) {
        violation("the guard ended");
    }

    // A main app that dies on every start: one relaunch, then locks only, and no busy loop.
    std::cout << "soak: a main app that dies on every start" << std::endl;
    // This guard has used up its relaunch. It is stopped before the app is killed, so that it does
    // not react to that death.
    guard.stop();
    // An app may still be running here: after a soak of one kill, the relaunched one is.
    if (const auto pid = world.mainAppPid()) {
        world.killMainApp(*pid);
        observer.pump(50);
    }
    // No marker while the new guard starts (else it would lock and relaunch at once); the main
    // app writes it again once it runs.
    torva::LockMarkerStore{world.dataHome() / "Kavra" / "state.json"}.clear();
    // The variable is given to the guard, for the app it launches; `startOwn` passes none, so the
    // first app stays up until it is killed.
    ChildProcess looping = world.startGuard({"KAVRA_STANDIN_CRASH_ON_START=1"});
    app = startOwn();
    world.tellMainApp("Lock");
    // Set after the own start, so the single start expected below is the guard's.
    const std::size_t loopBegin = observer.events().size();
    world.killMainApp(app);
    observer.waitFor(Kind::started, loopBegin, 5000);
    observer.pump(1000);
    // The first second lets the crash and its lock request pass; the two readings then bracket a
    // second in which nothing should happen.
    const ProcessTimes before = processTimes(looping.pid());
    observer.pump(1000);
    const ProcessTimes after = processTimes(looping.pid());
    world.reapAdopted();
    const std::size_t loopStarts = observer.count(Kind::started, loopBegin);
    const std::size_t loopDeaths = observer.count(Kind::vanished, loopBegin);
    const std::size_t loopLocks = observer.count(Kind::sessionLock, loopBegin);
    std::cout << "  deaths " << loopDeaths << ", lock requests " << loopLocks << ", relaunches "
              << loopStarts << ", guard CPU ticks " << after.cpuTicks
              << ", guard context switches in the last second "
              << (after.switches - before.switches) << std::endl;
    // Two deaths are the kill here and the relaunched app's own crash. Each needs a lock request,
    // but only the first may bring a start.
    if (loopStarts != 1 || loopDeaths != 2 || loopLocks != 2) {
        violation("the crash loop was not stopped by the cooldown");
    }
    // A guard that woke even once would have to switch out again to sleep, which raises the count.
    // `running()` is needed because a dead guard would also show no change.
    if (after.switches != before.switches || !looping.running()) {
        violation("the guard is not idle after the crash loop");
    }
    std::cout << (violations == 0 ? "soak: passed" : "soak: FAILED") << std::endl;
    return violations == 0 ? 0 : 1;
}

}  // namespace

// Exit codes: 0 for a pass, 1 for a failed run or an exception, which includes a KILLS or SEED
// that is not a number, and 2 for an unknown mode.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "demo";
    try {
        if (mode == "demo") {
            return demo();
        }
        if (mode == "soak") {
            const int kills = argc > 2 ? std::stoi(argv[2]) : 200;
            // A seed drawn at random is printed by `soak`, so its delays can be asked for again.
            const unsigned seed =
                argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : std::random_device{}();
            return soak(kills, seed);
        }
    } catch (const std::exception& error) {
        std::cerr << "KavraDemo: " << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: KavraDemo [demo | soak [KILLS] [SEED]]\n";
    return 2;
}
