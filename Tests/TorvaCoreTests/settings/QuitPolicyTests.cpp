/*
 * Checks how an optional numeric code becomes a reason for quitting, and when that reason lets the
 * app quit. The two steps are tested apart: reason maps the code, and mayQuit weighs the reason
 * against a count and a flag.
 */
#include <TorvaCore/settings/QuitPolicy.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace torva {
namespace {

TEST(QuitPolicy, ReasonsAndRefusals) {
    using Reason = QuitPolicy::Reason;
    struct Case {
        std::optional<std::uint32_t> code;
        Reason expected;
    };
    // An absent code, zero and the unlisted-looking last code all give user, so an ordinary quit
    // is the fallback.
    const std::vector<Case> cases{
        {std::nullopt, Reason::user},   {0, Reason::user},
        {0x6C6F676F, Reason::logOut},   {0x726C676F, Reason::logOut},
        {0x72657374, Reason::restart},  {0x72727374, Reason::restart},
        {0x73687574, Reason::shutDown}, {0x7273646E, Reason::shutDown},
        {0x71756974, Reason::user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.value_or(0xFFFFFFFF));
        EXPECT_EQ(QuitPolicy::reason(c.code), c.expected);
    }
    EXPECT_FALSE(QuitPolicy::mayQuit(1, false, Reason::user));
    EXPECT_FALSE(QuitPolicy::mayQuit(0, true, Reason::user));
    EXPECT_TRUE(QuitPolicy::mayQuit(0, false, Reason::user));
    // These reasons pass even with 3 and true, either of which is enough to refuse a user's quit.
    for (const auto reason : {Reason::logOut, Reason::restart, Reason::shutDown}) {
        EXPECT_TRUE(QuitPolicy::mayQuit(3, true, reason));
    }
}

}  // namespace
}  // namespace torva
