// The fingerprint reader backend against a stand-in fingerprint service (python3-dbusmock on a
// private system bus) that keeps the real service's rules for claims and scans and logs every
// call to its reader. What the backend was told is read back through the backend's own
// connection: the service answers a connection's calls in order, so the answer comes after
// everything that connection sent before, and after everything the service sent it meanwhile.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/BusLink.hpp>
#include <TorvaSystem/linux/LinuxBackends.hpp>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Support/FingerprintStandIn.hpp>
#include <Support/SessionWorld.hpp>
#include <Support/TempFolder.hpp>

namespace torva::test {
namespace {

using Report = FingerprintPort::Report;
using Calls = std::vector<std::string>;

std::string user() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : "";
}

Calls concat(Calls calls, const Calls& more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

/// The calls that take a reader from nothing to a scan.
Calls started() {
    return {"ListEnrolledFingers(" + user() + ")", "Claim(" + user() + ")", "VerifyStart(any)"};
}
const Calls letGo{"VerifyStop()", "Release()"};

// The backend on a system-bus connection of its own, and the reports of its watch.
struct Verifier {
    MainLoop loop;
    std::shared_ptr<sdbus::BusLink> link =
        std::make_shared<sdbus::BusLink>(loop, sdbus::BusLink::Kind::system);
    std::unique_ptr<FingerprintPort> port = makeFingerprintPort(link, loop);
    std::vector<Report> reports;
    std::unique_ptr<FingerprintPort::Subscription> watch;

    void start() {
        reports.clear();
        watch = port->verify([this](Report report) { reports.push_back(report); });
    }
    bool waitForReports(std::size_t count) {
        return runUntil(loop, [&] { return reports.size() >= count; });
    }
    // A barrier: the reader's calls once the stand-in has had everything this connection sent,
    // with everything it was sent before that answer handled.
    Calls settle(FingerprintStandIn& standIn) {
        Calls calls = standIn.calls(link->get());
        loop.dispatchPending();
        return calls;
    }
};

Calls since(const Calls& calls, std::size_t from) {
    return Calls(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())),
                 calls.end());
}

TEST(LinuxFingerprintTest, ReadyOnceTheReaderIsClaimedAndVerifying) {
    TempFolder folder;
    FingerprintStandIn standIn{folder.path()};
    Verifier verifier;
    verifier.start();
    EXPECT_TRUE(verifier.reports.empty()) << "reported from inside verify";
    ASSERT_TRUE(verifier.waitForReports(1));
    EXPECT_EQ(verifier.settle(standIn), started());
    EXPECT_EQ(verifier.reports, std::vector{Report::ready});
    EXPECT_TRUE(standIn.claimed());
    EXPECT_TRUE(standIn.verifying());
}

TEST(LinuxFingerprintTest, AMatchIsReportedOnceAndTheReaderReleased) {
    TempFolder folder;
    FingerprintStandIn standIn{folder.path()};
    Verifier verifier;
    verifier.start();
    ASSERT_TRUE(verifier.waitForReports(1));
    standIn.verifyStatus("verify-match", true);
    ASSERT_TRUE(verifier.waitForReports(2));
    EXPECT_EQ(verifier.reports, (std::vector{Report::ready, Report::matched}));
    EXPECT_EQ(verifier.settle(standIn), concat(started(), letGo));
    EXPECT_FALSE(standIn.claimed());

    // Nothing after the match: later statuses are not heard, and nothing more is owed.
    standIn.verifyStatus("verify-match", true);
    standIn.verifyStatus("verify-disconnected", true);
    verifier.watch.reset();
    EXPECT_EQ(verifier.settle(standIn), concat(started(), letGo));
    EXPECT_EQ(verifier.reports, (std::vector{Report::ready, Report::matched}));

    // A watch its owner ends from inside the report.
    std::vector<Report> reports;
    verifier.watch = verifier.port->verify([&](Report report) {
        reports.push_back(report);
        if (report == Report::matched) {
            verifier.watch.reset();
        }
    });
    ASSERT_TRUE(runUntil(verifier.loop, [&] { return reports.size() == 1; }));
    standIn.verifyStatus("verify-match", true);
    ASSERT_TRUE(runUntil(verifier.loop, [&] { return reports.size() == 2; }));
    EXPECT_EQ(reports, (std::vector{Report::ready, Report::matched}));
    EXPECT_EQ(verifier.watch, nullptr);
    EXPECT_EQ(verifier.settle(standIn), concat(concat(started(), letGo), concat(started(), letGo)));
}

// One watch through a run of results: none ends verifying, a finger that did not match starts a
// new scan, and a match still counts afterwards.
TEST(LinuxFingerprintTest, ResultsThatLeaveTheScanGoingReportNothing) {
    TempFolder folder;
    FingerprintStandIn standIn{folder.path()};
    Verifier verifier;
    verifier.start();
    ASSERT_TRUE(verifier.waitForReports(1));
    struct Step {
        const char* result;
        bool done;
        Calls calls;  // the reader's calls that follow
    };
    const Calls newScan{"VerifyStop()", "VerifyStart(any)"};
    const std::vector<Step> steps{
        {"verify-no-match", true, newScan},        {"verify-no-match", false, {}},
        {"verify-retry-scan", false, {}},          {"verify-swipe-too-short", false, {}},
        {"verify-finger-not-centered", false, {}}, {"verify-remove-and-retry", false, {}},
        {"verify-a-result-to-come", false, {}},    {"verify-no-match", true, newScan},
    };
    Calls expected = started();
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string{step.result} + (step.done ? ", done" : ""));
        expected = concat(expected, step.calls);
        standIn.verifyStatus(step.result, step.done);
        if (!step.calls.empty()) {
            ASSERT_TRUE(runUntil(verifier.loop, [&] {
                return standIn.calls().size() == expected.size() && standIn.verifying();
            }));
        }
        EXPECT_EQ(verifier.settle(standIn), expected);
        EXPECT_EQ(verifier.reports, std::vector{Report::ready});
        EXPECT_TRUE(standIn.verifying());
    }
    standIn.verifyStatus("verify-match", true);
    ASSERT_TRUE(verifier.waitForReports(2));
    EXPECT_EQ(verifier.reports, (std::vector{Report::ready, Report::matched}));
    EXPECT_EQ(verifier.settle(standIn), concat(expected, letGo));
}

TEST(LinuxFingerprintTest, ResultsThatEndVerifyingReportGoneAndReleaseTheReader) {
    TempFolder folder;
    FingerprintStandIn standIn{folder.path()};
    Verifier verifier;
    struct Case {
        const char* result;
        bool done;
    };
    const std::vector<Case> cases{
        {"verify-disconnected", false},  {"verify-disconnected", true},
        {"verify-unknown-error", false}, {"verify-unknown-error", true},
        {"verify-retry-scan", true},     {"verify-a-result-to-come", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.result} + (c.done ? ", done" : ""));
        const std::size_t before = standIn.calls().size();
        verifier.start();
        ASSERT_TRUE(verifier.waitForReports(1));
        standIn.verifyStatus(c.result, c.done);
        ASSERT_TRUE(verifier.waitForReports(2));
        EXPECT_EQ(verifier.reports, (std::vector{Report::ready, Report::gone}));
        verifier.watch.reset();
        EXPECT_EQ(since(verifier.settle(standIn), before), concat(started(), letGo));
        EXPECT_FALSE(standIn.claimed());
        EXPECT_FALSE(standIn.verifying());
    }
}

// Gone, once, from the loop, and nothing left claimed.
TEST(LinuxFingerprintTest, GoneWhenVerifyingCannotStart) {
    using Options = FingerprintStandIn::Options;
    const std::string listed = "ListEnrolledFingers(" + user() + ")";
    const std::string claim = "Claim(" + user() + ")";
    struct Case {
        const char* name;
        Options options;
        std::function<void(FingerprintStandIn&)> prepare;
        // The reader's calls; none when nothing serves the reader.
        std::optional<Calls> calls;
    };
    const std::vector<Case> cases{
        {"no bus", {.running = false}, [](FingerprintStandIn& s) { s.stopBus(); }, {}},
        {"no service", {.running = false}, {}, {}},
        {"no reader", {.device = false}, {}, Calls{}},
        {"a reader path of another form",
         {},
         [](FingerprintStandIn& s) {
             s.redefineManager("GetDefaultDevice", "", "s",
                               "ret = '/net/reactivated/Fprint/Device/0'");
         },
         Calls{}},
        {"no finger enrolled", {.enrolled = false}, {}, Calls{listed}},
        {"an empty list of fingers",
         {},
         [](FingerprintStandIn& s) {
             s.redefine("ListEnrolledFingers", "s", "as", "ret = dbus.Array([], signature='s')");
         },
         Calls{listed}},
        {"fingers of another form",
         {},
         [](FingerprintStandIn& s) {
             s.redefine("ListEnrolledFingers", "s", "s", "ret = 'right-index-finger'");
         },
         Calls{listed}},
        {"the claim refused",
         {},
         [](FingerprintStandIn& s) {
             s.redefine("Claim", "s", "", FingerprintStandIn::raising("AlreadyInUse"));
         },
         Calls{listed, claim}},
        {"the scan refused",
         {},
         [](FingerprintStandIn& s) {
             s.redefine("VerifyStart", "s", "", FingerprintStandIn::raising("PermissionDenied"));
         },
         Calls{listed, claim, "VerifyStart(any)", "Release()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        FingerprintStandIn standIn{folder.path(), c.options};
        if (c.prepare) {
            c.prepare(standIn);
        }
        Verifier verifier;
        verifier.start();
        EXPECT_TRUE(verifier.reports.empty()) << "reported from inside verify";
        ASSERT_TRUE(verifier.waitForReports(1));
        if (c.calls) {
            EXPECT_EQ(verifier.settle(standIn), *c.calls);
            EXPECT_FALSE(standIn.claimed());
            EXPECT_FALSE(standIn.verifying());
        } else {
            verifier.loop.dispatchPending();
        }
        EXPECT_EQ(verifier.reports, std::vector{Report::gone});
    }
}

// Whenever the watch ends, what it asked for is given back: destroyed with each call still out,
// the reader ends up neither claimed nor scanning, and nothing is reported after.
TEST(LinuxFingerprintTest, DestroyingTheWatchLetsTheReaderGoAtEveryStage) {
    TempFolder folder;
    FingerprintStandIn standIn{folder.path()};
    Verifier verifier;
    const Calls all = started();
    for (std::size_t logged = 0; logged <= all.size(); ++logged) {
        SCOPED_TRACE(std::to_string(logged) + " calls logged");
        const std::size_t before = standIn.calls().size();
        verifier.start();
        ASSERT_TRUE(
            runUntil(verifier.loop, [&] { return standIn.calls().size() >= before + logged; }));
        const std::size_t heard = verifier.reports.size();
        verifier.watch.reset();
        const Calls calls = since(verifier.settle(standIn), before);
        EXPECT_EQ(verifier.reports.size(), heard);
        EXPECT_FALSE(standIn.claimed());
        EXPECT_FALSE(standIn.verifying());
        ASSERT_GE(calls.size(), logged);
        const auto first = static_cast<std::ptrdiff_t>(logged);
        EXPECT_EQ(Calls(calls.begin(), calls.begin() + first),
                  Calls(all.begin(), all.begin() + first));
        if (logged == 0) {
            EXPECT_EQ(calls, Calls{}) << "the service's first answer came after the watch ended";
        }
    }
    // Once verifying.
    const std::size_t before = standIn.calls().size();
    verifier.start();
    ASSERT_TRUE(verifier.waitForReports(1));
    verifier.watch.reset();
    EXPECT_EQ(since(verifier.settle(standIn), before), concat(started(), letGo));
    EXPECT_FALSE(standIn.claimed());
    EXPECT_EQ(verifier.reports, std::vector{Report::ready});
}

// Look-alikes of the service's signals: another peer's (broadcast, or addressed to the backend's
// connection), the service's own about another reader, and a NameOwnerChanged that the bus did
// not send. None changes anything; the service's own match still counts afterwards.
TEST(LinuxFingerprintTest, OnlyTheServiceItselfIsHeardAndOnlyAboutTheClaimedReader) {
    TempFolder folder;
    FingerprintStandIn standIn{folder.path()};
    Verifier verifier;
    verifier.start();
    ASSERT_TRUE(verifier.waitForReports(1));
    harness::BusConnection forger{standIn.address()};
    const std::string backend = [&] {
        const char* name = nullptr;
        sd_bus_get_unique_name(verifier.link->get(), &name);
        return std::string{name != nullptr ? name : ""};
    }();
    ASSERT_FALSE(backend.empty());
    const std::string owner = [&] {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        checkCall(
            sd_bus_call_method(standIn.client(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                               FingerprintStandIn::service),
            error, "GetNameOwner");
        const char* name = nullptr;
        sd_bus_message_read(reply, "s", &name);
        std::string owned{name != nullptr ? name : ""};
        sd_bus_message_unref(reply);
        return owned;
    }();
    const auto match = [](sd_bus_message* m) { sd_bus_message_append(m, "sb", "verify-match", 1); };
    const auto vanished = [&](sd_bus_message* m) {
        sd_bus_message_append(m, "sss", FingerprintStandIn::service, owner.c_str(), "");
    };
    sendLookAlike(forger.get(), FingerprintStandIn::devicePath, FingerprintStandIn::deviceInterface,
                  "VerifyStatus", match);
    sendLookAlike(forger.get(), FingerprintStandIn::devicePath, FingerprintStandIn::deviceInterface,
                  "VerifyStatus", match, backend);
    standIn.verifyStatus("verify-match", true, "/net/reactivated/Fprint/Device/1");
    sendLookAlike(forger.get(), "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                  vanished, backend);
    // The bus has routed the forger's signals once it answers the forger; the backend's
    // connection has them before the stand-in's answer to it.
    sd_bus_error error{};
    checkCall(sd_bus_call_method(forger.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", &error, nullptr, ""),
              error, "GetId");
    EXPECT_EQ(verifier.settle(standIn), started());
    EXPECT_EQ(verifier.reports, std::vector{Report::ready});
    EXPECT_TRUE(standIn.claimed());

    standIn.verifyStatus("verify-match", true);
    ASSERT_TRUE(verifier.waitForReports(2));
    EXPECT_EQ(verifier.reports, (std::vector{Report::ready, Report::matched}));
}

TEST(LinuxFingerprintTest, GoneWhenTheServiceOrTheBusGoesAway) {
    struct Case {
        const char* name;
        std::function<void(FingerprintStandIn&)> end;
    };
    const std::vector<Case> cases{
        {"the service ends", [](FingerprintStandIn& s) { s.stop(); }},
        {"the bus ends", [](FingerprintStandIn& s) { s.stopBus(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        FingerprintStandIn standIn{folder.path()};
        Verifier verifier;
        verifier.start();
        ASSERT_TRUE(verifier.waitForReports(1));
        c.end(standIn);
        ASSERT_TRUE(verifier.waitForReports(2));
        verifier.loop.dispatchPending();
        EXPECT_EQ(verifier.reports, (std::vector{Report::ready, Report::gone}));
    }
}

}  // namespace
}  // namespace torva::test
