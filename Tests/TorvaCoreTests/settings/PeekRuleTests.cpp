#include <TorvaCore/settings/PeekRule.hpp>

#include <gtest/gtest.h>

namespace torva {
namespace {

// Peeking needs the flag. A first value of 0.25 is enough and 0.2 is not, and 0.5 fails against a
// smaller second value of 0.3.
TEST(PeekRule, Active) {
    EXPECT_TRUE(PeekRule::active(true, 0.25, 0.25));
    EXPECT_FALSE(PeekRule::active(true, 0.2, 10));
    EXPECT_FALSE(PeekRule::active(true, 0.5, 0.3));
    EXPECT_FALSE(PeekRule::active(false, 1, 10));
    EXPECT_TRUE(PeekRule::active(true, 2, 10));
}

}  // namespace
}  // namespace torva
