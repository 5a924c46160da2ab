/*
 * Runs kavractl --version and expects the KAVRA_VERSION this test was built with, status 0 and
 * nothing on stderr.
 */
#include <gtest/gtest.h>

#include "RunProcess.hpp"

namespace torva {
namespace {

TEST(KavractlVersion, PrintsTheProjectVersionAndExitsZero) {
    const auto result = test::runKavractl({"--version"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "kavractl " KAVRA_VERSION "\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace torva
