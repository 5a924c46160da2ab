// The idle alarm against a real X server (Xvfb): the server's own idle counter, input made through
// XTest as a real device's would be.
//
// "Nothing happened" is proven with a second watch of a longer time on the same connection: the
// server sends its notice after any the shorter one would have had, and the connection hands them
// on in order, so once the longer one has reported, the shorter one's chance has passed.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/X11Link.hpp>

#include <gtest/gtest.h>
#include <systemd/sd-event.h>

#include <chrono>
#include <functional>
#include <memory>

#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

using namespace std::chrono_literals;

class X11IdleAlarmTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new harness::XServer({.windowManager = false}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    /// Runs the loop until `done` holds; false after ten seconds.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            sd_event_run(loop.native(), 100'000);
        }
        return true;
    }

    /// Input, so that a new idle spell starts now.
    void input() {
        client.motion(static_cast<std::int16_t>(10 + moves_ % 100), 10);
        ++moves_;
    }

    static harness::XServer* server_;
    MainLoop loop;
    std::shared_ptr<X11Link> link = std::make_shared<X11Link>(loop, server_->display());
    std::unique_ptr<IdleAlarmPort> idle = makeIdleAlarmPort(link);
    XTestClient client{server_->display()};

  private:
    int moves_ = 0;
};

harness::XServer* X11IdleAlarmTest::server_ = nullptr;

TEST_F(X11IdleAlarmTest, ReportsOncePerSpellAndAgainAfterInput) {
    input();
    int shortReports = 0;
    int longReports = 0;
    const auto shortWatch = idle->watch(300ms, [&] { ++shortReports; });
    const auto longWatch = idle->watch(700ms, [&] { ++longReports; });
    ASSERT_TRUE(runUntil([&] { return longReports == 1; }));
    EXPECT_EQ(shortReports, 1);

    // A watch started well into a spell longer than its time reports at once.
    int lateReports = 0;
    const auto lateWatch = idle->watch(200ms, [&] { ++lateReports; });
    ASSERT_TRUE(runUntil([&] { return lateReports == 1; }));

    input();
    ASSERT_TRUE(runUntil([&] { return longReports == 2; }));
    EXPECT_EQ(shortReports, 2);
    EXPECT_EQ(lateReports, 2);
}

TEST_F(X11IdleAlarmTest, AnEndedWatchReportsNothing) {
    struct Case {
        const char* name;
        // Whether the watch ends inside its own first report (else before it could report).
        bool endsInsideItsReport;
        int reports;
    };
    for (const Case& c : {Case{"ended before its time", false, 0},
                          Case{"ended inside its first report", true, 1}}) {
        SCOPED_TRACE(c.name);
        input();
        int reports = 0;
        int witnessReports = 0;
        std::unique_ptr<IdleAlarmPort::Subscription> watch;
        watch = idle->watch(300ms, [&] {
            ++reports;
            if (c.endsInsideItsReport) {
                watch.reset();
            }
        });
        const auto witness = idle->watch(700ms, [&] { ++witnessReports; });
        if (!c.endsInsideItsReport) {
            watch.reset();
        }
        ASSERT_TRUE(runUntil([&] { return witnessReports == 1; }));
        input();
        ASSERT_TRUE(runUntil([&] { return witnessReports == 2; }));
        EXPECT_EQ(reports, c.reports);
    }
}

TEST(X11IdleAlarmWithoutServerTest, AWatchWithoutADisplayFailsNothingAndReportsNothing) {
    MainLoop loop;
    const auto idle = makeIdleAlarmPort(std::make_shared<X11Link>(loop, ":199"));
    int reports = 0;
    const auto watch = idle->watch(1ms, [&] { ++reports; });
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(loop.dispatchPending());
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace torva::test
