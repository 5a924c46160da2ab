// PointerState over the fake ports: what is made of the pointer's and the displays' answers.

#include <TorvaSystem/PointerState.hpp>

#include <gtest/gtest.h>

#include "FakeDesktop.hpp"

namespace torva::test {
namespace {

TEST(PointerStateTest, ButtonAndLocationInWindowServerSpace) {
    FakePointer pointer;
    FakeDisplays displays;
    EXPECT_FALSE(PointerState::buttonDown(pointer));
    EXPECT_EQ(PointerState::location(pointer, displays), (Point{0, 0}));

    pointer.answer = PointerSample{{1500, 400}, 2};
    displays.answer =
        std::vector<Monitor>{{{0, 0, 1024, 768}, false}, {{1024, 100, 800, 600}, true}};
    EXPECT_FALSE(PointerState::buttonDown(pointer));
    EXPECT_EQ(PointerState::location(pointer, displays), (Point{476, 300}));
    pointer.answer->pressedButtons = 3;
    EXPECT_TRUE(PointerState::buttonDown(pointer));
    displays.answer = std::nullopt;
    EXPECT_EQ(PointerState::location(pointer, displays), (Point{1500, 400}));
}

}  // namespace
}  // namespace torva::test
