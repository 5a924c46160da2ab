// The main loop over real descriptors, timers, child processes and threads.

#include <gtest/gtest.h>
#include <TorvaSystem/MainLoop.hpp>

#include <poll.h>
#include <sys/wait.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace torva {
namespace {

using namespace std::chrono_literals;

// Owns both ends and closes them when it goes. A test declares it before the watch on its
// descriptor, so the watch is destroyed first and never outlives the descriptor it watches.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        ::close(read);
        ::close(write);
    }
};

// The steps cause each other. The 1 ms timer writes a byte, the byte makes the pipe readable and
// wakes the watch, and the 20 ms timer then ends the loop with 7, the value run returns.
TEST(MainLoopTest, DescriptorTimersAndExitRunInOrderOnTheOwnersThread) {
    MainLoop loop;
    Pipe pipe;
    std::vector<std::string> seen;
    // The returned source has to be kept in a variable: destroying it cancels the callback, as the
    // test of cancelled sources below relies on.
    auto watch = loop.watchFd(pipe.read, MainLoop::readable, [&](std::uint32_t) {
        char byte = 0;
        ASSERT_EQ(::read(pipe.read, &byte, 1), 1);
        seen.push_back(std::string{"read "} + byte);
    });
    auto late = loop.after(20ms, [&] {
        seen.push_back("late");
        loop.exit(7);
    });
    auto early = loop.after(1ms, [&] {
        seen.push_back("early");
        ASSERT_EQ(::write(pipe.write, "x", 1), 1);
    });
    EXPECT_EQ(loop.run(), 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"early", "read x", "late"}));
}

// Covers both ways to stop a source: an explicit cancel, after which the object still answers
// active(), and the destruction of the object itself.
TEST(MainLoopTest, ACancelledSourceNeverRuns) {
    MainLoop loop;
    bool cancelledRan = false;
    auto cancelled = loop.after(1ms, [&] { cancelledRan = true; });
    cancelled.cancel();
    // Holding the source by pointer lets the test destroy it before the loop runs, rather than at
    // the end of the scope.
    auto destroyed =
        std::make_unique<MainLoop::Source>(loop.after(1ms, [&] { cancelledRan = true; }));
    destroyed.reset();
    // Fires after both would have: a barrier, not a wait for nothing.
    auto barrier = loop.after(5ms, [&] { loop.exit(); });
    loop.run();
    EXPECT_FALSE(cancelledRan);
    EXPECT_FALSE(cancelled.active());
}

// The poster queues 0 to 99 and then asks for the exit. All 100 actions must have run before run
// returns 3, so an exit from another thread may not overtake actions posted before it.
TEST(MainLoopTest, PostedActionsFromOtherThreadsRunInOrderOnTheLoopsThread) {
    MainLoop loop;
    const auto owner = std::this_thread::get_id();
    // Neither order nor allOnOwner needs a lock, because the posted actions that change them run
    // on the loop's thread, which is also the one that reads them afterwards.
    std::vector<int> order;
    bool allOnOwner = true;
    std::thread poster{[&] {
        for (int i = 0; i < 100; ++i) {
            loop.post([&, i] {
                allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
                order.push_back(i);
            });
        }
        loop.exit(3);
    }};
    EXPECT_EQ(loop.run(), 3);
    // Joined before the ASSERT below, which may leave the test early: destroying a thread that is
    // still joinable would end the whole program.
    poster.join();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(allOnOwner);
    EXPECT_TRUE(loop.isOwnerThread());
}

TEST(MainLoopTest, AChildsExitIsReportedAndReaped) {
    MainLoop loop;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child is a copy of the test program, so it leaves through _exit, which runs no exit
    // handlers and flushes no output buffers inherited from the parent.
    if (child == 0) {
        ::_exit(42);
    }
    // With -1 the low seven bits are all set, so WIFEXITED is false and the check below fails if
    // the callback never ran.
    int status = -1;
    auto watch = loop.watchChild(child, [&](int s) {
        status = s;
        loop.exit();
    });
    loop.run();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    // An exited child that nobody had waited for would give its pid here. The answer -1 means
    // there is no such child left, and WNOHANG keeps the check from blocking.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1) << "already reaped";
}

// The loop is never run here. A posted action and a timer must both make fd() readable, since that
// is all an embedder can wait on.
TEST(MainLoopTest, EmbeddedThroughItsOneDescriptor) {
    MainLoop loop;
    int fired = 0;
    auto timer = loop.after(2ms, [&] { ++fired; });
    loop.post([&] { ++fired; });
    // A foreign loop that knows only fd(): poll it, then dispatch what is ready.
    for (int round = 0; round < 100 && fired < 2; ++round) {
        pollfd descriptor{loop.fd(), POLLIN, 0};
        ASSERT_GE(::poll(&descriptor, 1, 1000), 0);
        EXPECT_TRUE(loop.dispatchPending());
    }
    EXPECT_EQ(fired, 2);
    // After the exit request dispatchPending may still return true for a while. Once it has
    // returned false it must keep doing so, which the extra call checks.
    loop.exit();
    while (loop.dispatchPending()) {
    }
    EXPECT_FALSE(loop.dispatchPending());
}

TEST(MainLoopTest, AnEmbedderNeverStallsOnWorkThatBecameReadyDuringADispatch) {
    // Sources that are ready without their descriptor saying so (messages a bus connection has
    // already read, events queued by another library) are dispatched before dispatchPending
    // returns; otherwise an embedder waiting on fd() would sleep with work pending.
    MainLoop loop;
    bool deferredRan = false;
    sd_event_source* deferred = nullptr;
    // The post is what makes fd() readable. The deferred source is added only while that post is
    // being dispatched, so a single dispatchPending call has to run both.
    loop.post([&] {
        ASSERT_GE(sd_event_add_defer(
                      loop.native(), &deferred,
                      [](sd_event_source*, void* userdata) {
                          *static_cast<bool*>(userdata) = true;
                          return 0;
                      },
                      &deferredRan),
                  0);
    });
    pollfd descriptor{loop.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&descriptor, 1, 1000), 1);
    EXPECT_TRUE(loop.dispatchPending());
    EXPECT_TRUE(deferredRan);
    // sd_event_add_defer handed the test a reference of its own to the source, and it is given
    // back here while the loop still exists.
    sd_event_source_disable_unref(deferred);
}

TEST(MainLoopTest, ACallbackThatThrowsEndsRunWithItsException) {
    MainLoop loop;
    auto timer = loop.after(1ms, [] { throw std::runtime_error("callback failed"); });
    // The inner catch checks the message and throws again, so that EXPECT_THROW can check the type
    // as well.
    EXPECT_THROW(
        {
            try {
                loop.run();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "callback failed");
                throw;
            }
        },
        std::runtime_error);
}

// The id is above the highest one Linux gives out, so no process can have it. The failure must
// show when the watch is made, not later as a callback that never comes.
TEST(MainLoopTest, WatchingAProcessThatIsNotOursFails) {
    MainLoop loop;
    EXPECT_THROW((void)loop.watchChild(999'999'999, [](int) {}), std::system_error);
}

}  // namespace
}  // namespace torva
