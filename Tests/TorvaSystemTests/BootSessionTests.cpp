/*
 * Checks what BootSession::current makes of a boot identifier, first from a fake port handing it
 * fixed raw text, then from the real backend on the running kernel.
 */
#include <gtest/gtest.h>
#include <TorvaSystem/BootSession.hpp>

#include <Support/StandaloneBackends.hpp>
#include "FakeBootSession.hpp"

namespace torva {
namespace {

TEST(BootSession, MakesTheIdentifierOfWhatTheKernelGives) {
    struct Case {
        const char* name;
        // No value stands for a failed read; it must end as "unknown", just as empty text does.
        std::optional<std::string> raw;
        std::string expected;
    };
    const Case cases[] = {
        {"with its newline", "0e3f6c1a-6b2d\n", "0e3f6c1a-6b2d"},
        {"without a newline", "0e3f6c1a-6b2d", "0e3f6c1a-6b2d"},
        {"cut at a NUL", std::string("abc\0def", 7), "abc"},
        {"unreadable", std::nullopt, "unknown"},
        {"empty", "", "unknown"},
        {"only a newline", "\n", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BootSession::current(test::FakeBootSession{c.raw}), c.expected);
    }
}

TEST(BootSession, TheRealBackendReadsTheKernelsBootIdentifier) {
    const std::string id = BootSession::current(*makeBootSessionPort());
    // A UUID in text form is 32 hex digits and 4 hyphens, 36 characters without the newline.
    EXPECT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id, BootSession::current(*makeBootSessionPort()));
    EXPECT_EQ(id.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace torva
