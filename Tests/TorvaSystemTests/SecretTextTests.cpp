// A typed password's memory: bounded, edited a character at a time, locked against swapping and
// kept out of core dumps for as long as it lives, also beside other texts that come and go.

#include <gtest/gtest.h>
#include <TorvaSystem/SecretText.hpp>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace torva {
namespace {

// Uses EXPECT because an ASSERT returns without a value and can't stand in a function that has to
// return one.
SecretText made(std::string_view text) {
    SecretText secret;
    EXPECT_TRUE(secret.append(text));
    return secret;
}

// An append is all or nothing: a text that doesn't fit whole is refused, and what was there before
// stays unchanged.
TEST(SecretTextTest, AppendStopsAtTheBoundAndAddsNothingPastIt) {
    struct Case {
        const char* name;
        std::size_t before;
        std::string_view added;
        bool taken;
        std::size_t after;
    };
    const std::string full(SecretText::maxBytes, 'x');
    const std::string tooMuch(SecretText::maxBytes + 1, 'y');
    const std::string_view nothing;  // data() is a null pointer
    // With two bytes of room "ab" fits exactly. "abc" is refused as a whole, so not even its first
    // two bytes may appear. Adding nothing succeeds even when the text is full.
    const Case cases[] = {
        {"a word into an empty text", 0, "word", true, 4},
        {"nothing at all", 3, nothing, true, 3},
        {"nothing into a full text", SecretText::maxBytes, nothing, true, SecretText::maxBytes},
        {"up to the bound exactly", SecretText::maxBytes - 2, "ab", true, SecretText::maxBytes},
        {"one byte past the bound", SecretText::maxBytes - 2, "abc", false,
         SecretText::maxBytes - 2},
        {"anything into a full text", SecretText::maxBytes, "a", false, SecretText::maxBytes},
        {"more than the bound at once", 0, tooMuch, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecretText secret = made(std::string_view{full}.substr(0, c.before));
        EXPECT_EQ(secret.append(c.added), c.taken);
        EXPECT_EQ(secret.size(), c.after);
        EXPECT_EQ(secret.reveal(),
                  full.substr(0, c.before) + (c.taken ? std::string{c.added} : ""));
    }
}

// The character count and the erasing must follow the same rule, also for bytes that aren't valid
// UTF-8, or the dots shown for a password would not match what a key press removes.
TEST(SecretTextTest, EachEraseTakesOneCharacterAsCounted) {
    struct Case {
        const char* name;
        std::string_view text;
        std::size_t characters;
        std::string_view afterOneErase;
    };
    // "a\xC3\xA9" is three bytes but two characters, so one erase takes the last two bytes. A
    // sequence cut short still goes as one. Five stray continuation bytes after "a" count as five,
    // which makes six in all: they belong to no lead byte, so an erase must not sweep them away
    // together.
    const Case cases[] = {
        {"plain letters", "abc", 3, "ab"},
        {"a two-byte letter last", "a\xC3\xA9", 2, "a"},
        {"a three-byte sign last", "a\xE2\x82\xAC", 2, "a"},
        {"a four-byte picture last", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, "\xF0\x9F\x98\x80"},
        {"a lead byte whose sequence was cut short", "a\xE2\x82", 2, "a"},
        {"a stray continuation byte goes alone", "ab\x80", 3, "ab"},
        {"a run of stray continuation bytes goes one by one", "a\x80\x80\x80\x80\x80", 6,
         "a\x80\x80\x80\x80"},
        {"stray continuation bytes at the start", "\x80\x80", 2, "\x80"},
        {"a lead byte before a plain letter", "\xC3z", 2, "\xC3"},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecretText secret = made(c.text);
        EXPECT_EQ(secret.characters(), c.characters);
        EXPECT_EQ(secret.eraseLast(), !c.text.empty());
        EXPECT_EQ(secret.reveal(), c.afterOneErase);
        // One dot per character: as many erases as characters empty it, never fewer.
        std::size_t erases = c.text.empty() ? 0 : 1;
        // The count already includes the erase made above, so this loop adds only the remaining
        // ones. eraseLast returns false on an empty text, which ends it.
        while (secret.eraseLast()) {
            ++erases;
        }
        EXPECT_EQ(erases, c.characters);
        EXPECT_TRUE(secret.empty());
    }
}

// Covers the move constructor and the move assignment. The standard doesn't promise an empty
// source after a move in general, so this type has to see to it, and the source must take new text
// afterwards.
TEST(SecretTextTest, MovingHandsTheTextOverAndLeavesAnEmptyUsableText) {
    SecretText from = made("first");
    SecretText to{std::move(from)};
    EXPECT_EQ(to.reveal(), "first");
    EXPECT_TRUE(from.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_TRUE(from.append("again"));
    EXPECT_EQ(from.reveal(), "again");

    SecretText other = made("second");
    // The target already holds "first" here, so the assignment must replace the old text and not
    // add to it.
    to = std::move(other);
    EXPECT_EQ(to.reveal(), "second");
    EXPECT_TRUE(other.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(other.append("more"));
    EXPECT_EQ(other.reveal(), "more");

    to.clear();
    EXPECT_TRUE(to.empty());
    EXPECT_TRUE(to.append("after clear"));
    EXPECT_EQ(to.reveal(), "after clear");
}

/// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
std::string mappingFlags(const void* address) {
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps{"/proc/self/smaps"};
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream header{line};
        // A header such as "7f00-7f10 r--p" has its first space before any colon, while in a field
        // line such as "VmFlags: rd" the colon comes first. Device numbers also hold a colon, but
        // only later in the header.
        if (line.find(' ') < line.find(':')) {
            // "start-end perms ..." lines have no colon before the first space.
            if (header >> std::hex >> start >> dash >> end && dash == '-') {
                // The end address is the first one past the mapping, so it is left out of the
                // comparison.
                inside = start <= where && where < end;
                continue;
            }
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

// Locking works on whole pages and doesn't count how often a page was locked: a single munlock
// frees it for every text on it. Texts that share a page therefore can't each unlock their own
// part on the way out.
TEST(SecretTextTest, StaysLockedAndOutOfCoreDumpsWhileOthersComeAndGo) {
    // Texts made one after another sit close together; ending every other one must not unlock
    // the memory of those that live on.
    std::vector<std::unique_ptr<SecretText>> texts;
    for (int i = 0; i < 16; ++i) {
        texts.push_back(std::make_unique<SecretText>());
        ASSERT_TRUE(texts.back()->append("pw" + std::to_string(i)));
    }
    // A low limit on locked memory is a property of the machine and not a failure of the class, so
    // the test is skipped.
    if (!texts.front()->isLocked()) {
        GTEST_SKIP() << "memory cannot be locked here (RLIMIT_MEMLOCK)";
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's mlock does nothing and says it succeeded";
#endif
#endif
    // Ends the texts with even numbers and leaves the eight odd ones, each of which had a
    // neighbour that is now gone.
    for (std::size_t i = 0; i < texts.size(); i += 2) {
        texts[i].reset();
    }
    for (std::size_t i = 1; i < texts.size(); i += 2) {
        SCOPED_TRACE(i);
        // The flags are looked up by the address of the text's own bytes, so the check covers the
        // memory that holds the password.
        const std::string flags = mappingFlags(texts[i]->reveal().data());
        ASSERT_FALSE(flags.empty());
        EXPECT_NE(flags.find(" lo"), std::string::npos) << flags;  // locked
        EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;  // left out of core dumps
        // The text is compared too, so ending a neighbour may not have wiped or reused bytes that
        // belong to a living one.
        EXPECT_EQ(texts[i]->reveal(), "pw" + std::to_string(i));
    }
}

}  // namespace
}  // namespace torva
