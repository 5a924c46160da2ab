// The hot corner's barriers and the peek keys against a real X server (Xvfb with openbox), moved
// and typed through XTest as a real device would be: relative motion, the way a mouse moves.
//
// "Nothing happened" is a barrier: after the input's round trip on the test's client, a round
// trip on the backend's own connection, whose reply comes after every event the server sent it
// before; then the events read are handled.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Link.hpp>

#include <gtest/gtest.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

using Corner = DesktopInputPort::Corner;
using CornerEvent = DesktopInputPort::CornerEvent;
using PeekKeys = DesktopInputPort::PeekKeys;

constexpr int width = 1280;
constexpr int height = 800;

// Keys of Xvfb's default keymap.
constexpr xcb_keycode_t altL = 64;
constexpr xcb_keycode_t altR = 108;
constexpr xcb_keycode_t shiftL = 50;
constexpr xcb_keycode_t keyA = 38;
constexpr xcb_keycode_t keyS = 39;

class X11DesktopInputTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new harness::XServer({.windowManager = true, .width = width, .height = height});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void TearDown() override {
        // No key stays down for the next test.
        client.release({altL, altR, shiftL, keyA, keyS});
    }

    /// The backend's connection has handled everything the server sent it until now, and the
    /// server has carried out what the backend asked for in turn (a selection changed).
    void settle() {
        client.sync();
        X11Connection* x = link->get();
        ASSERT_NE(x, nullptr);
        roundTrip(x->get());
        x->dispatchQueued();
        roundTrip(x->get());
    }

    /// A relative motion, as a mouse makes it.
    void push(std::int16_t dx, std::int16_t dy) {
        xcb_test_fake_input(client.get(), XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, dx, dy,
                            0);
        settle();
    }

    /// Where the pointer is, in root coordinates.
    std::pair<int, int> pointer() {
        const x11::Reply<xcb_query_pointer_reply_t> reply{xcb_query_pointer_reply(
            client.get(), xcb_query_pointer(client.get(), client.root()), nullptr)};
        return reply != nullptr ? std::pair<int, int>{reply->root_x, reply->root_y}
                                : std::pair<int, int>{-1, -1};
    }

    /// The test's client takes the pointer, as a drag or an open menu does.
    bool grabPointer() {
        const x11::Reply<xcb_grab_pointer_reply_t> reply{xcb_grab_pointer_reply(
            client.get(),
            xcb_grab_pointer(client.get(), 0, client.root(), XCB_EVENT_MASK_POINTER_MOTION,
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                             XCB_CURRENT_TIME),
            nullptr)};
        return reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
    }

    void ungrabPointer() {
        xcb_ungrab_pointer(client.get(), XCB_CURRENT_TIME);
        client.sync();
    }

    /// Whether the backend's connection selects raw key presses on the root for any device.
    bool selectsRawPresses() {
        xcb_connection_t* c = link->get()->get();
        const x11::Reply<xcb_input_xi_get_selected_events_reply_t> reply{
            xcb_input_xi_get_selected_events_reply(
                c, xcb_input_xi_get_selected_events(c, link->get()->root()), nullptr)};
        bool selected = false;
        for (auto masks = xcb_input_xi_get_selected_events_masks_iterator(reply.get());
             reply != nullptr && masks.rem > 0; xcb_input_event_mask_next(&masks)) {
            selected = selected ||
                       (masks.data->mask_len > 0 && (xcb_input_event_mask_mask(masks.data)[0] &
                                                     XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS) != 0);
        }
        return selected;
    }

    static harness::XServer* server_;
    MainLoop loop;
    std::shared_ptr<X11Link> link = std::make_shared<X11Link>(loop, server_->display());
    std::unique_ptr<DesktopInputPort> input = makeDesktopInputPort(link);
    XTestClient client{server_->display()};
};

harness::XServer* X11DesktopInputTest::server_ = nullptr;

struct CornerCase {
    Corner corner;
    /// The corner's pixel, and the direction out of the screen there.
    std::int16_t x;
    std::int16_t y;
    std::int16_t outX;
    std::int16_t outY;
};

const CornerCase corners[] = {
    {Corner::topLeft, 0, 0, -1, -1},
    {Corner::topRight, width - 1, 0, 1, -1},
    {Corner::bottomLeft, 0, height - 1, -1, 1},
    {Corner::bottomRight, width - 1, height - 1, 1, 1},
};

TEST_F(X11DesktopInputTest, PushingIntoEachCornerReachesItAndMovingOffLeavesIt) {
    for (const CornerCase& c : corners) {
        SCOPED_TRACE(::testing::Message() << "corner " << static_cast<int>(c.corner));
        std::vector<CornerEvent> events;
        const auto watch =
            input->watchCorner(c.corner, [&](CornerEvent event) { events.push_back(event); });
        client.motion(static_cast<std::int16_t>(width / 2), static_cast<std::int16_t>(height / 2));
        settle();
        EXPECT_TRUE(events.empty());

        // Arriving by a jump of the pointer is no push; pushing on is.
        client.motion(c.x, c.y);
        settle();
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(input->pointerInCorner(c.corner));
        push(static_cast<std::int16_t>(5 * c.outX), static_cast<std::int16_t>(5 * c.outY));
        EXPECT_EQ(events, std::vector{CornerEvent::reached});

        // Pushing again while there, also along one edge only, reaches nothing more.
        push(static_cast<std::int16_t>(3 * c.outX), 0);
        push(0, static_cast<std::int16_t>(3 * c.outY));
        EXPECT_EQ(events, std::vector{CornerEvent::reached});

        // The barriers change no motion: the pointer moves back into the screen freely.
        push(static_cast<std::int16_t>(-10 * c.outX), static_cast<std::int16_t>(-10 * c.outY));
        EXPECT_EQ(events, (std::vector{CornerEvent::reached, CornerEvent::left}));
        const auto at = pointer();
        EXPECT_EQ(at.first, c.x - 10 * c.outX);
        EXPECT_EQ(at.second, c.y - 10 * c.outY);
        EXPECT_FALSE(input->pointerInCorner(c.corner));
    }
}

TEST_F(X11DesktopInputTest, OtherCornersEdgesAndGrabbedPointersReachNothing) {
    std::vector<CornerEvent> events;
    const auto watch =
        input->watchCorner(Corner::topLeft, [&](CornerEvent event) { events.push_back(event); });

    // The other corners, and the middle of the top edge, pushed into.
    for (const CornerCase& c : corners) {
        if (c.corner == Corner::topLeft) {
            continue;
        }
        client.motion(c.x, c.y);
        push(static_cast<std::int16_t>(5 * c.outX), static_cast<std::int16_t>(5 * c.outY));
    }
    client.motion(static_cast<std::int16_t>(width / 2), 0);
    push(0, -5);
    EXPECT_EQ(pointer(), (std::pair<int, int>{width / 2, 0}));
    // Along the top edge into the corner: the pointer goes on to the corner unhindered.
    client.motion(40, 0);
    push(-30, 0);
    EXPECT_EQ(pointer(), (std::pair<int, int>{10, 0}));
    EXPECT_TRUE(events.empty());

    // A drag (another client grabs the pointer) into the corner reaches nothing.
    ASSERT_TRUE(grabPointer());
    client.motion(0, 0);
    push(-5, -5);
    ungrabPointer();
    settle();
    EXPECT_TRUE(events.empty());

    push(-5, -5);
    EXPECT_EQ(events, std::vector{CornerEvent::reached});
}

TEST_F(X11DesktopInputTest, AReadOfThePositionFindsAPointerGoneAndAPushReachesAgain) {
    std::vector<CornerEvent> events;
    const auto watch =
        input->watchCorner(Corner::topLeft, [&](CornerEvent event) { events.push_back(event); });
    client.motion(0, 0);
    push(-5, -5);
    ASSERT_EQ(events, std::vector{CornerEvent::reached});

    // One pixel off: near the barriers, where the server reports no leave.
    push(1, 0);
    EXPECT_FALSE(input->pointerInCorner(Corner::topLeft));
    EXPECT_FALSE(input->pointerInCorner(Corner::bottomRight));
    push(-1, 0);
    push(-3, -3);
    EXPECT_EQ(events, (std::vector{CornerEvent::reached, CornerEvent::reached}));
}

TEST_F(X11DesktopInputTest, AnEndedWatchTakesItsBarriersAlong) {
    std::vector<CornerEvent> first;
    auto watch =
        input->watchCorner(Corner::topLeft, [&](CornerEvent event) { first.push_back(event); });
    watch.reset();
    std::vector<CornerEvent> second;
    const auto other =
        input->watchCorner(Corner::topRight, [&](CornerEvent event) { second.push_back(event); });
    client.motion(0, 0);
    push(-5, -5);
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());
}

TEST_F(X11DesktopInputTest, ThePeekModifierAloneAndWithOthers) {
    std::vector<PeekKeys> changes;
    int otherKeys = 0;
    const auto watch =
        input->watchPeekKeys([&](PeekKeys keys) { changes.push_back(keys); }, [&] { ++otherKeys; });
    settle();
    struct Step {
        bool press;
        xcb_keycode_t key;
        std::vector<PeekKeys> changes;
        int otherKeys;
    };
    const std::vector<Step> steps{
        {true, altL, {{true, false}}, 0},
        // The second Alt key is the peek modifier's own.
        {true, altR, {}, 0},
        {false, altR, {}, 0},
        {true, shiftL, {{true, true}}, 1},
        {false, shiftL, {{true, false}}, 0},
        {false, altL, {{false, false}}, 0},
        // Shift held before Alt: no other key went down while Alt was held.
        {true, shiftL, {{false, true}}, 0},
        {true, altL, {{true, true}}, 0},
        {false, shiftL, {{true, false}}, 0},
        {false, altL, {{false, false}}, 0},
        {true, keyA, {}, 0},
        {false, keyA, {}, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << (step.press ? "press " : "release ") << int{step.key});
        changes.clear();
        otherKeys = 0;
        if (step.press) {
            client.press({step.key});
        } else {
            client.release({step.key});
        }
        settle();
        EXPECT_EQ(changes, step.changes);
        EXPECT_EQ(otherKeys > 0, step.otherKeys > 0);
    }
}

TEST_F(X11DesktopInputTest, KeyPressesAreHeardOnlyWhileThePeekModifierIsHeld) {
    int otherKeys = 0;
    const auto watch = input->watchPeekKeys([](PeekKeys) {}, [&] { ++otherKeys; });
    settle();
    EXPECT_FALSE(selectsRawPresses());
    client.type({keyA, keyS});
    settle();
    EXPECT_EQ(otherKeys, 0);

    client.press({altL});
    settle();
    EXPECT_TRUE(selectsRawPresses());
    client.type({keyA});
    settle();
    const int afterOne = otherKeys;
    EXPECT_GE(afterOne, 1);
    client.release({altL});
    settle();
    EXPECT_FALSE(selectsRawPresses());
    client.type({keyS});
    settle();
    EXPECT_EQ(otherKeys, afterOne);
}

TEST_F(X11DesktopInputTest, ThePeekKeysAreHeardUnderAnotherClientsKeyboardGrab) {
    std::vector<PeekKeys> changes;
    int otherKeys = 0;
    const auto watch =
        input->watchPeekKeys([&](PeekKeys keys) { changes.push_back(keys); }, [&] { ++otherKeys; });
    ASSERT_TRUE(client.grabKeyboard(client.root()));
    client.press({altL});
    settle();
    EXPECT_TRUE(selectsRawPresses());
    client.type({keyA});
    client.release({altL});
    settle();
    client.ungrabKeyboard();
    EXPECT_EQ(changes, (std::vector<PeekKeys>{{true, false}, {false, false}}));
    EXPECT_GE(otherKeys, 1);
}

TEST_F(X11DesktopInputTest, KeysHeldWhenTheWatchStartsAreNoChange) {
    client.press({altL});
    std::vector<PeekKeys> changes;
    const auto watch = input->watchPeekKeys([&](PeekKeys keys) { changes.push_back(keys); }, [] {});
    settle();
    EXPECT_TRUE(changes.empty());
    client.release({altL});
    settle();
    EXPECT_EQ(changes, (std::vector<PeekKeys>{{false, false}}));
}

}  // namespace
}  // namespace torva::test
