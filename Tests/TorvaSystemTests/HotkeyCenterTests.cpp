// HotkeyCenter over the fake hot-key port: numbering, the handler, refusals and release.

#include <TorvaSystem/HotkeyCenter.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeDesktop.hpp"

namespace torva::test {
namespace {

using Modifiers = Shortcut::Modifiers;

// Each test gets a new fixture, so the port's counts start afresh. A center made inside a test
// body is destroyed before these members, which it needs for its own release.
struct HotkeyCenterTest : ::testing::Test {
    MainLoop loop;
    FakeHotkeys port;
};

TEST(HotkeyCenterModifiers, CarbonBits) {
    struct Case {
        Modifiers modifiers;
        std::uint32_t bits;
    };
    // Combined modifiers are the sum of their bits: command and option give 0x100 + 0x800 = 0x900,
    // and all four give 0x1B00. The last two rows hold raw values with unknown bits: 16 has no
    // known bit and gives 0, while -1 has every bit set and still gives just the four known ones.
    const Case cases[] = {
        {Modifiers{}, 0},
        {Modifiers::command, 0x100},
        {Modifiers::shift, 0x200},
        {Modifiers::option, 0x800},
        {Modifiers::control, 0x1000},
        {Modifiers{Modifiers::command, Modifiers::option}, 0x900},
        {Modifiers{Modifiers::command, Modifiers::option, Modifiers::control, Modifiers::shift},
         0x1B00},
        {Modifiers(16), 0},
        {Modifiers(-1), 0x1B00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifiers.rawValue());
        EXPECT_EQ(HotkeyCenter::carbonModifiers(c.modifiers), c.bits);
    }
}

TEST_F(HotkeyCenterTest, NumbersCountAttemptsAndTheHandlerIsInstalledOnce) {
    HotkeyCenter center{port, loop};
    EXPECT_EQ(center.registerHotkey(Shortcut::lockMac, [] {}), 1U);
    // The refused attempt uses up number 2, so the registration after it gets 3.
    port.refuseNext = 1;
    EXPECT_EQ(center.registerHotkey(Shortcut::lockApp, [] {}), std::nullopt);
    EXPECT_EQ(center.registerHotkey(Shortcut{11, "B", Modifiers::control}, [] {}), 3U);
    EXPECT_EQ(port.installs, 1);
    ASSERT_EQ(port.attempts.size(), 3U);
    EXPECT_EQ(port.attempts[0].keyCode, 37U);
    EXPECT_EQ(port.attempts[0].modifiers, 0x100U);
    EXPECT_EQ(port.attempts[1].modifiers, 0x900U);
    EXPECT_EQ(port.attempts[1].number, 2U);
    EXPECT_EQ(port.attempts[2].number, 3U);
    // Three attempts less the one refused.
    EXPECT_EQ(port.live.size(), 2U);
    EXPECT_FALSE(center.isRegistered(2));
}

TEST_F(HotkeyCenterTest, AFailedInstallIsTriedAgainAtTheNextRegistration) {
    HotkeyCenter center{port, loop};
    port.failInstall = true;
    // Without a handler no press could reach the action: refused, its number used up, the
    // platform not asked.
    EXPECT_EQ(center.registerHotkey(Shortcut::lockMac, [] {}), std::nullopt);
    EXPECT_TRUE(port.attempts.empty());
    port.failInstall = false;
    EXPECT_EQ(center.registerHotkey(Shortcut::lockApp, [] {}), 2U);
    EXPECT_EQ(center.registerHotkey(Shortcut{11, "B", Modifiers::control}, [] {}), 3U);
    // One failed install and one retry; the third registration finds the handler in place and adds
    // none.
    EXPECT_EQ(port.installs, 2);
    EXPECT_EQ(port.live.size(), 2U);
}

TEST_F(HotkeyCenterTest, ASecondCenterOnAPortInUseIsRefusedAndNeverRunsTheFirstsActions) {
    std::vector<std::string> ran;
    // Held by pointer so that the test can end this center midway and free the port for the third.
    auto first = std::make_unique<HotkeyCenter>(port, loop);
    ASSERT_EQ(first->registerHotkey(Shortcut::lockMac, [&] { ran.push_back("first"); }), 1U);
    {
        HotkeyCenter second{port, loop};
        EXPECT_EQ(second.registerHotkey(Shortcut::lockApp, [&] { ran.push_back("second"); }),
                  std::nullopt);
        EXPECT_EQ(port.live.size(), 1U);
        port.press(1);
        EXPECT_EQ(ran, std::vector<std::string>{"first"});
    }
    // The refused center's end leaves the first one working.
    port.press(1);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "first"}));
    first.reset();
    HotkeyCenter third{port, loop};
    // Numbering belongs to the center, not the port, so a new center starts at 1 again.
    EXPECT_EQ(third.registerHotkey(Shortcut::lockApp, [&] { ran.push_back("third"); }), 1U);
    port.press(1);
    EXPECT_EQ(ran.back(), "third");
}

TEST_F(HotkeyCenterTest, PressesRunTheActionOfTheirNumberOnly) {
    HotkeyCenter center{port, loop};
    std::vector<int> ran;
    const auto first = center.registerHotkey(Shortcut::lockMac, [&] { ran.push_back(1); });
    const auto second = center.registerHotkey(Shortcut::lockApp, [&] { ran.push_back(2); });
    ASSERT_TRUE(first && second);
    // Pressed in the opposite order to registration, so the expected {2, 1} shows that the number
    // picks the action, not its position.
    port.press(*second);
    port.press(*first);
    port.press(0);   // a failed read of the pressed key's number
    port.press(77);  // never issued
    EXPECT_EQ(ran, (std::vector<int>{2, 1}));

    center.unregisterHotkey(*first);
    port.press(*first);
    EXPECT_EQ(ran, (std::vector<int>{2, 1}));
    // Releasing one key leaves the handler installed, as the second key still depends on it.
    EXPECT_TRUE(port.hasHandler());
}

TEST_F(HotkeyCenterTest, UnregisterReleasesOnceAndIgnoresUnknownNumbers) {
    HotkeyCenter center{port, loop};
    const auto number = center.registerHotkey(Shortcut::lockMac, [] {});
    ASSERT_TRUE(number);
    // Read the port's handle now: after the release the live map is empty and the handle could not
    // be found there.
    const auto registration = port.live.begin()->first;
    center.unregisterHotkey(*number);
    center.unregisterHotkey(*number);
    center.unregisterHotkey(42);
    // Three calls, one release: the repeated number and the unknown 42 never reach the port.
    EXPECT_EQ(port.unregistered, (std::vector<HotkeyPort::Registration>{registration}));
    EXPECT_TRUE(port.live.empty());
}

TEST_F(HotkeyCenterTest, AnActionMayUnregisterItself) {
    HotkeyCenter center{port, loop};
    int runs = 0;
    // Declared before the action because the lambda captures it by reference. It is filled once
    // registerHotkey returns, which is before any press reads it.
    std::optional<std::uint32_t> number;
    number = center.registerHotkey(Shortcut::lockMac, [&] {
        ++runs;
        // This drops the registration while its own action is still running, so the center must
        // cope with losing the entry in the middle of a press.
        center.unregisterHotkey(*number);
    });
    port.press(*number);
    port.press(*number);
    EXPECT_EQ(runs, 1);
}

TEST_F(HotkeyCenterTest, ReleasingTheCenterRemovesItsHotKeysAndHandler) {
    {
        HotkeyCenter center{port, loop};
        center.registerHotkey(Shortcut::lockMac, [] {});
        center.registerHotkey(Shortcut::lockApp, [] {});
        const auto gone = center.registerHotkey(Shortcut{11, "B", Modifiers::control}, [] {});
        center.unregisterHotkey(*gone);
    }
    EXPECT_TRUE(port.live.empty());
    // One released by hand and two by the destructor; a key already released is not released a
    // second time.
    EXPECT_EQ(port.unregistered.size(), 3U);
    EXPECT_EQ(port.removals, 1);
    EXPECT_FALSE(port.hasHandler());
}

TEST_F(HotkeyCenterTest, NumbersEndAt4294967294WithoutReuse) {
    // The third argument sets the first number to issue, here 4294967293, so the end of the range
    // is two registrations away.
    HotkeyCenter center{port, loop, HotkeyCenter::lastNumber - 1};
    EXPECT_EQ(center.registerHotkey(Shortcut::lockMac, [] {}), 4294967293U);
    EXPECT_EQ(center.registerHotkey(Shortcut::lockApp, [] {}), 4294967294U);
    // Past the last number the center refuses instead of wrapping round to 0, and it keeps
    // refusing.
    EXPECT_EQ(center.registerHotkey(Shortcut{11, "B", Modifiers::control}, [] {}), std::nullopt);
    EXPECT_EQ(center.registerHotkey(Shortcut{11, "B", Modifiers::control}, [] {}), std::nullopt);
    // The two refusals at the end of the range were made without asking the port.
    EXPECT_EQ(port.attempts.size(), 2U);
}

TEST_F(HotkeyCenterTest, APressReportedOnAnotherThreadRunsOnTheOwnersLoop) {
    HotkeyCenter center{port, loop};
    std::thread::id ranOn;
    const auto number = center.registerHotkey(Shortcut::lockMac, [&] {
        ranOn = std::this_thread::get_id();
        // Ends the loop from inside the action, so run() below returns 0 once the press has been
        // handled.
        loop.exit(0);
    });
    std::thread other{[&] { port.press(*number); }};
    // Joining first means the press has been fully reported before ranOn is read, so the empty id
    // below shows a deferred action and not a slow thread.
    other.join();
    EXPECT_EQ(ranOn, std::thread::id{});  // not yet: it waits for the loop
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace torva::test
