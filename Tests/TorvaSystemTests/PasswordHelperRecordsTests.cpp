// The records of the password check's helper: their frame, the reader of the helper's output
// (which is outside input: any bytes, in pieces of any size) and the cleaning of PAM's texts.

#include <gtest/gtest.h>
#include <TorvaSystem/PasswordHelperRecords.hpp>

#include <string>
#include <vector>

namespace torva {
namespace {

namespace Records = PasswordHelperRecords;
using Records::Record;

// Checks the record format in both directions: the header bytes that are written, the reader that
// turns a byte stream back into records, and the cleaning of the texts they carry. Well-formed
// input is framed with the header function under test, whose exact bytes a separate test pins
// down, while oversized or cut-off records get a header built by hand. The reader is driven by
// feeding a piece and then taking records until none is left. Its broken and mid-record states are
// looked at only after the last piece.
std::string frame(char type, const std::string& payload) {
    const auto header = Records::header(type, payload.size());
    return std::string(header.begin(), header.end()) + payload;
}

/// A header announcing `length` bytes, whatever follows.
std::string headerOnly(char type, std::uint32_t length) {
    // Written out byte by byte, highest first, so that it can announce a length with no payload to
    // match. Each cast keeps the low eight bits of the shifted value: a length of 4 gives 0, 0, 0,
    // 4.
    return {type, static_cast<char>(length >> 24U), static_cast<char>(length >> 16U),
            static_cast<char>(length >> 8U), static_cast<char>(length)};
}

TEST(PasswordHelperRecords, TheHeaderIsTheTypeAndABigEndianLength) {
    // The explicit size of 7 (one type byte, four length bytes, two of payload) is needed because
    // the literal contains zero bytes and would otherwise end after the "I".
    EXPECT_EQ(frame('I', "hi"), std::string("I\0\0\0\2hi", 7));
    // Four different byte values, so that any swap in the byte order shows.
    const Records::Header bytes = Records::header('A', 0x01020304);
    EXPECT_EQ(bytes, (Records::Header{'A', 1, 2, 3, 4}));
    EXPECT_EQ(Records::announcedLength(bytes), 0x01020304U);
    EXPECT_EQ(Records::announcedLength(Records::header('P', Records::maxPayload)),
              Records::maxPayload);
}

TEST(PasswordHelperRecords, TheReaderTakesWholeRecordsInAnyPieces) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<Record> records;
        // True as soon as a header has an unknown type or a length over the limit: the oversized
        // cases supply no payload byte at all and are still expected to be broken.
        bool broken;
        // True only when the output stops inside a header or a payload; broken output does not
        // count as mid-record.
        bool midRecord;
    };
    const std::string longest(Records::maxPayload, 'x');
    const Case cases[] = {
        {"nothing", "", {}, false, false},
        {"every type the helper sends",
         frame('I', "Place your finger on the reader") + frame('E', "Wrong code") +
             frame('H', "PIN: ") + frame('V', "One-time code: ") + frame('U', "No service."),
         {{'I', "Place your finger on the reader"},
          {'E', "Wrong code"},
          {'H', "PIN: "},
          {'V', "One-time code: "},
          {'U', "No service."}},
         false,
         false},
        {"an empty payload and the longest",
         frame('I', "") + frame('I', longest),
         {{'I', ""}, {'I', longest}},
         false,
         false},
        {"a header cut short",
         frame('I', "a") + std::string("I\0\0", 3),
         {{'I', "a"}},
         false,
         true},
        {"a payload cut short",
         frame('I', "a") + headerOnly('E', 4) + "ab",
         {{'I', "a"}},
         false,
         true},
        {"a payload over the limit, never waited for",
         frame('I', "a") + headerOnly('I', Records::maxPayload + 1),
         {{'I', "a"}},
         true,
         false},
        {"a length of four gigabytes", headerOnly('V', 0xFFFFFFFFU), {}, true, false},
        {"a type the helper never sends, and what follows it",
         frame('I', "a") + frame('Z', "b") + frame('I', "c"),
         {{'I', "a"}},
         true,
         false},
        {"the caller's own types", frame('P', "s3cret"), {}, true, false},
        {"plain text where records belong", "accepted\n", {}, true, false},
    };
    for (const auto& c : cases) {
        // Pieces of one byte split every header and payload at each possible place. The last size
        // delivers the whole output at once, and its + 1 keeps the step above zero when the output
        // is empty.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7},
                                        std::size_t{512}, c.output.size() + 1}) {
            SCOPED_TRACE(std::string{c.name} + ", in pieces of " + std::to_string(piece));
            Records::OutputReader reader;
            std::vector<Record> records;
            for (std::size_t at = 0; at < c.output.size(); at += piece) {
                reader.feed(std::string_view{c.output}.substr(at, piece));
                // One piece may complete several records or none, so the reader is emptied after
                // each feed.
                while (auto record = reader.next()) {
                    records.push_back(*record);
                }
            }
            EXPECT_EQ(records, c.records);
            EXPECT_EQ(reader.broken(), c.broken);
            EXPECT_EQ(reader.midRecord(), c.midRecord);
            // In the cut-short cases the next bytes would be taken as the rest of the unfinished
            // record. After "E", length 4 and "ab", for example, the first two bytes of the new
            // frame would complete the payload.
            if (!c.midRecord) {
                // A record after the end comes out, unless the output broke before it.
                reader.feed(frame('I', "later"));
                const auto later = reader.next();
                if (c.broken) {
                    // Being broken is final: even a well-formed record fed afterwards must not
                    // come out.
                    EXPECT_FALSE(later.has_value());
                } else {
                    EXPECT_EQ(later, (Record{'I', "later"}));
                }
            }
        }
    }
}

TEST(PasswordHelperRecords, TextsAreCleanedAndBounded) {
    struct Case {
        const char* name;
        std::string raw;
        // Counted in bytes, not characters: "ab" and a euro sign take 2 + 3 = 5 bytes, so with a
        // limit of 4 the whole sign is dropped and "ab" is left.
        std::size_t limit;
        std::string text;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\x7F"
    // followed directly by "b" would be read as a single escape.
    const Case cases[] = {
        {"plain text", "Place your finger on the reader", 512, "Place your finger on the reader"},
        {"a prompt's trailing space", "One-time code: ", 512, "One-time code:"},
        {"lines and tabs, one space per run", "Your password expires\r\n\tin 3 days.", 512,
         "Your password expires in 3 days."},
        {"a terminal's escape sequence", "a\x1B[2Jb\x07", 512, "a [2Jb"},
        {"DEL and a C1 control",
         "a\x7F"
         "b\xC2\x9B"
         "c",
         512, "a b c"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         512, "a b c"},
        {"a direction override, left out",
         "abc\xE2\x80\xAE"
         "def",
         512, "abcdef"},
        {"ill-formed UTF-8",
         "a\xFF"
         "b\xC3",
         512,
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"a zero byte", std::string{"a\0b", 3}, 512, "a b"},
        {"only controls", "\n\t\x1B", 512, ""},
        {"letters beyond ASCII",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         512,
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"cut to whole characters", "ab\xE2\x82\xAC", 4, "ab"},
        {"cut just after a space", "ab cd", 3, "ab"},
        {"the limit exactly", "abcd", 4, "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = Records::readableText(c.raw, c.limit);
        EXPECT_EQ(text, c.text);
        // Cleaning can lengthen a text, so the limit has to hold for the result: each ill-formed
        // byte in the table becomes a three-byte replacement character, which turns 4 bytes into
        // 8.
        EXPECT_LE(text.size(), c.limit);
        // A cut must not leave anything a second pass would remove. "ab cd" cut at 3 bytes ends in
        // a space, which has to go as well, giving "ab".
        EXPECT_EQ(Records::readableText(text, c.limit), text) << "cleaning twice changes it";
    }
}

}  // namespace
}  // namespace torva
